#pragma once
// For tests of widgets and windows: one QApplication on the offscreen
// platform (unless QT_QPA_PLATFORM says otherwise) for the whole test
// program. Include it in exactly one file of a test program.

#include "QtAppEnvironment.h"

#include <QApplication>

namespace vt {

[[maybe_unused]] inline auto *const gQtWidgetsEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<QApplication>);

} // namespace vt
