#pragma once
// For window tests with real engine threads (a player, a conversion): waiting
// for a condition while the Qt events and the engine's main-thread calls run,
// as they do in the program's event loop.

#include "core/MainThread.h"

#include <QApplication>

#include <chrono>
#include <functional>

namespace vt {

// Runs Qt's events and the engine's queued main-thread calls until pred
// holds; false when timeout passes first. WaitUntil([] { return false; }, t)
// keeps everything running for t.
inline bool WaitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    MainThread::ProcessPendingCalls();
  }
  return true;
}

} // namespace vt
