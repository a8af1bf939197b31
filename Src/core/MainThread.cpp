/*
 * Hands calls from any thread to one main thread through a single process-wide queue under one
 * mutex. Enqueue appends a call, wakes threads waiting in WaitAndProcess, then runs the wake-up
 * hook. The main thread drains the queue with ProcessPendingCalls or WaitAndProcess. A synchronous
 * call carries a shared TCallState, which RunOne fills so that the waiting caller can return or
 * rethrow.
 */
#include "core/MainThread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace MainThread {
namespace {

struct TPendingCall {
  std::function<void()> Fn;
  // Set for synchronous calls: the caller waits on it.
  std::shared_ptr<struct TCallState> State;
};

struct TCallState {
  std::mutex Mutex;
  std::condition_variable Done;
  bool Finished = false;
  std::exception_ptr Error;
};

struct TQueue {
  std::mutex Mutex;
  std::condition_variable Arrived;
  std::deque<TPendingCall> Calls;
  std::function<void()> WakeUp;
  std::thread::id MainId = std::this_thread::get_id();
};

TQueue &Queue() {
  static TQueue queue;
  return queue;
}

// Touch the queue during static initialisation so that the initial thread
// becomes the main thread.
[[maybe_unused]] const bool kInitialised = (Queue(), true);

void Enqueue(TPendingCall call) {
  TQueue &q = Queue();
  std::function<void()> wake;
  {
    std::lock_guard lock(q.Mutex);
    q.Calls.push_back(std::move(call));
    // The hook is copied under the lock and called after the lock is released, so a hook that
    // queues a call or replaces the hook cannot block on this non-recursive mutex.
    wake = q.WakeUp;
  }
  q.Arrived.notify_all();
  if (wake)
    wake();
}

void RunOne(TPendingCall &call) {
  std::exception_ptr error;
  try {
    call.Fn();
  } catch (...) {
    error = std::current_exception();
  }
  if (call.State) {
    std::lock_guard lock(call.State->Mutex);
    call.State->Error = error;
    call.State->Finished = true;
    call.State->Done.notify_all();
  }
  // An exception of an asynchronous call has nobody to go to: dropped.
}

} // namespace

void SetMainThread() {
  std::lock_guard lock(Queue().Mutex);
  Queue().MainId = std::this_thread::get_id();
}

bool IsMainThread() {
  std::lock_guard lock(Queue().Mutex);
  return Queue().MainId == std::this_thread::get_id();
}

void CallInMainThread(const std::function<void()> &fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  // The state is shared so that it outlives the queue entry, which the main thread drops after
  // finishing it.
  auto state = std::make_shared<TCallState>();
  Enqueue({fn, state});
  std::unique_lock lock(state->Mutex);
  state->Done.wait(lock, [&] { return state->Finished; });
  if (state->Error)
    std::rethrow_exception(state->Error);
}

void PostToMainThread(std::function<void()> fn) {
  Enqueue({std::move(fn), nullptr});
}

int ProcessPendingCalls() {
  TQueue &q = Queue();
  std::deque<TPendingCall> calls;
  {
    std::lock_guard lock(q.Mutex);
    // The swap empties the queue under the lock, and the calls then run without it. A call queued
    // while they run waits for the next drain.
    calls.swap(q.Calls);
  }
  for (auto &call : calls)
    RunOne(call);
  return static_cast<int>(calls.size());
}

int WaitAndProcess(std::chrono::milliseconds timeout) {
  TQueue &q = Queue();
  {
    std::unique_lock lock(q.Mutex);
    // This returns as soon as any call is queued; after a timeout with nothing queued, the drain
    // returns 0.
    q.Arrived.wait_for(lock, timeout, [&] { return !q.Calls.empty(); });
  }
  return ProcessPendingCalls();
}

void SetWakeUpHook(std::function<void()> hook) {
  std::lock_guard lock(Queue().Mutex);
  Queue().WakeUp = std::move(hook);
}

} // namespace MainThread
