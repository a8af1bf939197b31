#pragma once
// The Qt application object a test program needs, made once for the whole
// program on the offscreen platform (unless QT_QPA_PLATFORM says otherwise)
// and with numbers read in the C locale as the engine expects ("29.97");
// Qt switches them to the user's locale when the application is made. The
// environments of the support headers (QtWidgetsEnvironment.h,
// QtTextEnvironment.h, GuiTestApp.h) are made of it.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

namespace vt {

// TApp: QGuiApplication, QApplication or a class of the program derived from
// one; it takes (int &argc, char **argv).
template <class TApp> class QtAppEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "vantic-test";
    static char *argv[] = {name, nullptr};
    FApp = new TApp(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
  }
  void TearDown() override {
    delete FApp;
    FApp = nullptr;
  }

private:
  TApp *FApp = nullptr;
};

} // namespace vt
