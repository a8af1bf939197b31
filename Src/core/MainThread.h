#pragma once
// The main-thread hand-over: worker threads queue calls that the main thread
// runs. A Qt application drains the queue from its event loop (through the
// wake-up hook); command-line programs and tests drain it in their own wait
// loops with ProcessPendingCalls or WaitAndProcess.
//
// The main thread is the thread that first touched this unit during static
// initialisation (the process's initial thread); SetMainThread changes it.

#include <chrono>
#include <functional>

namespace MainThread {

// Marks the calling thread as the main thread.
void SetMainThread();
bool IsMainThread();

// Runs fn in the main thread and waits until it has run. On the main thread
// it runs at once. Exceptions thrown by fn are rethrown in the caller.
void CallInMainThread(const std::function<void()> &fn);

// Queues fn for the main thread without waiting. Any thread.
void PostToMainThread(std::function<void()> fn);

// Runs every queued call. Main thread only; returns the number run.
int ProcessPendingCalls();

// Waits up to timeout for a queued call, then runs what is queued.
// Main thread only; returns the number run.
int WaitAndProcess(std::chrono::milliseconds timeout);

// Called (from any thread) whenever a call is queued, so that an event loop
// can schedule a drain. Pass an empty function to remove it.
void SetWakeUpHook(std::function<void()> hook);

} // namespace MainThread
