#pragma once
// A manual-reset event on a condition variable.

#include <chrono>
#include <condition_variable>
#include <mutex>

class TSyncEvent {
public:
  explicit TSyncEvent(bool signalled = false) : FSignalled(signalled) {}

  // Notifies while holding the mutex: a waiter may free the event as soon as
  // it sees it set, so nothing may touch the event after the unlock.
  void Set() {
    std::lock_guard lock(FMutex);
    FSignalled = true;
    FCond.notify_all();
  }
  void Reset() {
    std::lock_guard lock(FMutex);
    FSignalled = false;
  }
  bool IsSet() const {
    std::lock_guard lock(FMutex);
    return FSignalled;
  }
  void Wait() {
    std::unique_lock lock(FMutex);
    FCond.wait(lock, [this] { return FSignalled; });
  }
  // True when the event was set within the timeout.
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(FMutex);
    return FCond.wait_for(lock, timeout, [this] { return FSignalled; });
  }

private:
  mutable std::mutex FMutex;
  std::condition_variable FCond;
  bool FSignalled;
};
