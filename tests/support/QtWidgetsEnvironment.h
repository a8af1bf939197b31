#pragma once
// For tests of widgets and windows: one QApplication on the offscreen
// platform (unless QT_QPA_PLATFORM says otherwise) for the whole test
// program. Include it in exactly one file of a test program.

#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>
#include <cstdlib>

namespace vt {

class QtWidgetsEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "vantic-test";
    static char *argv[] = {name, nullptr};
    FApp = new QApplication(argc, argv);
    // Qt switches numbers to the user's locale; the engine reads "29.97".
    std::setlocale(LC_NUMERIC, "C");
  }
  void TearDown() override {
    delete FApp;
    FApp = nullptr;
  }

private:
  QApplication *FApp = nullptr;
};

[[maybe_unused]] inline auto *const gQtWidgetsEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtWidgetsEnvironment);

} // namespace vt
