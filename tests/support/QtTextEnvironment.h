#pragma once
// For tests that draw text watermarks: a QGuiApplication on the offscreen
// platform for the whole test program, with the Qt text renderer installed.
// Include it in exactly one file of a test program that links Qt.

#include "QtAppEnvironment.h"
#include "WatermarkTextQt.h"

#include <QGuiApplication>

namespace vt {

class QtTextEnvironment : public QtAppEnvironment<QGuiApplication> {
public:
  void SetUp() override {
    QtAppEnvironment::SetUp();
    InstallWatermarkTextRenderer(&QtWatermarkTextRenderer());
  }
  void TearDown() override {
    InstallWatermarkTextRenderer(nullptr);
    QtAppEnvironment::TearDown();
  }
};

[[maybe_unused]] inline auto *const gQtTextEnvironment = ::testing::AddGlobalTestEnvironment(new QtTextEnvironment);

} // namespace vt
