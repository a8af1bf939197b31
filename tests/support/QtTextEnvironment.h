#pragma once
// For tests that draw text watermarks: a QGuiApplication on the offscreen
// platform for the whole test program, with the Qt text renderer installed.
// Include it in exactly one file of a test program that links Qt.

#include "WatermarkTextQt.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>

namespace vt {

class QtTextEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "vantic-test";
    static char *argv[] = {name, nullptr};
    FApp = new QGuiApplication(argc, argv);
    InstallWatermarkTextRenderer(&QtWatermarkTextRenderer());
  }
  void TearDown() override {
    InstallWatermarkTextRenderer(nullptr);
    delete FApp;
    FApp = nullptr;
  }

private:
  QGuiApplication *FApp = nullptr;
};

[[maybe_unused]] inline auto *const gQtTextEnvironment = ::testing::AddGlobalTestEnvironment(new QtTextEnvironment);

} // namespace vt
