#include "component/FFmpegTask.h"

#include "core/FFmpegLogger.h"
#include "core/MainThread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Depth of task runs and end notifications on the calling thread.
thread_local int tlsTaskContext = 0;

struct TTaskContextGuard {
  TTaskContextGuard() { ++tlsTaskContext; }
  ~TTaskContextGuard() { --tlsTaskContext; }
  TTaskContextGuard(const TTaskContextGuard &) = delete;
  TTaskContextGuard &operator=(const TTaskContextGuard &) = delete;
};

constexpr std::chrono::milliseconds kWaitPoll{20};

int NiceOffset(TThreadPriority priority) {
  switch (priority) {
  case TThreadPriority::tpIdle:
  case TThreadPriority::tpLowest:
    return 10;
  case TThreadPriority::tpLower:
    return 5;
  case TThreadPriority::tpNormal:
    return 0;
  case TThreadPriority::tpHigher:
    return -5;
  case TThreadPriority::tpHighest:
    return -10;
  case TThreadPriority::tpTimeCritical:
    return -20;
  }
  return 0;
}

void JoinOrDetach(std::thread &thread) {
  if (!thread.joinable())
    return;
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach(); // a thread cannot join itself; it is about to end anyway
  else
    thread.join();
}

// Worker threads whose run has ended, still to be joined. A thread that is
// not joined keeps its stack, so a long batch would keep one per ended
// task: every start joins those that ended before, the last are joined
// when their task is freed or when the process ends.
class TEndedThreads {
public:
  ~TEndedThreads() { JoinAll(); }
  void Add(std::thread thread) {
    std::lock_guard lock(FMutex);
    FThreads.push_back(std::move(thread));
  }
  // Joins every ended thread but the calling one.
  void JoinAll() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(FMutex);
      threads.swap(FThreads);
    }
    for (auto &thread : threads) {
      if (thread.get_id() == std::this_thread::get_id())
        Add(std::move(thread)); // not itself: the next call takes it
      else if (thread.joinable())
        thread.join();
    }
  }

private:
  std::mutex FMutex;
  std::vector<std::thread> FThreads;
};

TEndedThreads &EndedThreads() {
  static TEndedThreads threads;
  return threads;
}

} // namespace

std::recursive_mutex &PreviewLock() {
  static std::recursive_mutex lock;
  return lock;
}

void ApplyThreadPriority(TThreadPriority priority) {
  const pid_t tid = gettid();
  sched_param param{};
  param.sched_priority = 0;
  // A new thread inherits its creator's policy and nice value (the creator
  // may be the worker of the previous task), so both are always set.
  const int policy = priority == TThreadPriority::tpIdle ? SCHED_IDLE : SCHED_OTHER;
  if (sched_getscheduler(tid) != policy)
    sched_setscheduler(tid, policy, &param); // refusal ignored
  errno = 0;
  int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())); // the main thread's nice value
  if (errno != 0)
    base = 0;
  const int nice = std::clamp(base + NiceOffset(priority), -20, 19);
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice); // EPERM (raising without privilege) ignored
}

TFFmpegTaskBase::TFFmpegTaskBase() = default;

TFFmpegTaskBase::~TFFmpegTaskBase() {
  StopAndWait();
}

bool TFFmpegTaskBase::InTaskContext() {
  return tlsTaskContext > 0;
}

uint8_t TFFmpegTaskBase::PreviewFlags() const {
  std::lock_guard lock(PreviewLock());
  return FPreviewFlags;
}

void TFFmpegTaskBase::SetPreviewFlag(uint8_t bit, bool on) {
  std::lock_guard lock(PreviewLock());
  const uint8_t old = FPreviewFlags;
  FPreviewFlags = on ? static_cast<uint8_t>(old | bit) : static_cast<uint8_t>(old & ~bit);
  if ((old & PREVIEW_WINDOW) && !(FPreviewFlags & PREVIEW_WINDOW))
    FreePreviewer();
}

std::string TFFmpegTaskBase::ExceptionMsg() const {
  std::lock_guard lock(FStateMutex);
  return FExceptionMsg;
}

double TFFmpegTaskBase::RunSeconds() const {
  std::lock_guard lock(FStateMutex);
  const auto end = FRunning ? std::chrono::steady_clock::now() : FRunEnd;
  return std::chrono::duration<double>(end - FRunStart).count();
}

std::string TFFmpegTaskBase::WrittenOutputName() const {
  std::lock_guard lock(FStateMutex);
  return FWrittenOutputName;
}

void TFFmpegTaskBase::SetWrittenOutputName(const std::string &name) {
  std::lock_guard lock(FStateMutex);
  FWrittenOutputName = name;
}

void TFFmpegTaskBase::SetException(const std::string &msg) {
  std::lock_guard lock(FStateMutex);
  FExceptionMsg = msg;
  FException = true;
}

void TFFmpegTaskBase::BeginActivity(TActivity kind, std::thread::id runner) {
  FActivity = kind;
  FActivityThread = runner;
}

void TFFmpegTaskBase::EndActivity() {
  // Notify under the lock: a waiter may free the task right after.
  std::lock_guard lock(FStateMutex);
  FActivity = TActivity::None;
  FActivityThread = {};
  FStateCond.notify_all();
}

void TFFmpegTaskBase::WaitActivity() {
  std::unique_lock lock(FStateMutex);
  if (FActivity == TActivity::None || FActivityThread == std::this_thread::get_id())
    return;
  const auto idle = [this] { return FActivity == TActivity::None; };
  if (!MainThread::IsMainThread()) {
    FStateCond.wait(lock, idle);
    return;
  }
  // The run may be waiting for the main thread (an event handed over with
  // CallInMainThread): run those calls while polling.
  while (!idle()) {
    lock.unlock();
    MainThread::ProcessPendingCalls();
    lock.lock();
    FStateCond.wait_for(lock, kWaitPoll, idle);
  }
}

bool TFFmpegTaskBase::Start(bool threaded, TThreadPriority priority) {
  {
    std::lock_guard lock(FStateMutex);
    if (FRunning || FTerminated || FEndPending)
      return false; // a task runs at most once
  }
  const char *refusal = nullptr;
  if (OutputFileCount() <= 0)
    refusal = "At least one output file must be specified";
  else if (InputFileCount() <= 0)
    refusal = "At least one input file must be specified";

  std::unique_lock lock(FStateMutex);
  if (FRunning || FTerminated || FEndPending)
    return false;
  if (refusal) {
    FEndPending = true;
    BeginActivity(TActivity::Notification, std::this_thread::get_id());
    lock.unlock();
    RefusedStart(refusal);
    EndActivity();
    return false;
  }

  FRunning = true;
  FRunStart = FRunEnd = std::chrono::steady_clock::now();
  FStopRequest = false;
  FFinished = false;
  FPaused = false;
  FThreaded = threaded;
  if (!threaded) {
    BeginActivity(TActivity::Run, std::this_thread::get_id());
    lock.unlock();
    Run();
    EndActivity();
    return true;
  }
  // All bookkeeping happens before the worker exists: a Terminate(wait)
  // from now on waits for this run. The worker cannot end the activity
  // before this lock is released.
  FActivity = TActivity::Run;
  EndedThreads().JoinAll();
  FWorker = std::thread([this, priority] {
    ApplyThreadPriority(priority);
    Run();
    {
      // Its own handle goes to the ended threads before the task may be
      // freed (EndActivity), which then has nothing to join.
      std::lock_guard own(FStateMutex);
      if (FWorker.get_id() == std::this_thread::get_id())
        EndedThreads().Add(std::move(FWorker));
    }
    EndActivity();
  });
  FActivityThread = FWorker.get_id();
  return true;
}

void TFFmpegTaskBase::RefusedStart(const char *reason) {
  TTaskContextGuard context;
  try {
    CleanupTask();
  } catch (...) {
  }
  FFLogger().Log(this, llQuiet, reason);
  SetException(reason);
  try {
    EndNotification();
  } catch (const std::exception &e) {
    FFLogger().Log(this, llQuiet, e.what());
  } catch (...) {
  }
}

void TFFmpegTaskBase::Run() {
  TTaskContextGuard context;
  FFinished = false;
  const auto step = [this](void (TFFmpegTaskBase::*fn)()) {
    try {
      (this->*fn)();
    } catch (const std::exception &e) {
      FFLogger().Log(this, llQuiet, e.what());
      SetException(e.what());
    } catch (...) {
      FFLogger().Log(this, llQuiet, "Unknown exception");
      SetException("Unknown exception");
    }
  };
  step(&TFFmpegTaskBase::Transcode);
  step(&TFFmpegTaskBase::CleanupRunLists);
  step(&TFFmpegTaskBase::CleanupTask);
  step(&TFFmpegTaskBase::EndNotification);
}

void TFFmpegTaskBase::EndNotification() {
  {
    std::lock_guard lock(FStateMutex);
    if (FRunning)
      FRunEnd = std::chrono::steady_clock::now();
    FRunning = false;
    FTerminated = true;
    FEndPending = false;
    FPaused = false;
  }
  if (OnTerminate)
    OnTerminate(this);
}

void TFFmpegTaskBase::Terminate(bool wait) {
  {
    std::lock_guard lock(FStateMutex);
    if (FRunning) {
      FStopRequest = true;
      FPaused = false;
      FStateCond.notify_all(); // opens the pause gate
    } else if (!FTerminated && !FEndPending) {
      // Never started: its end notification still has to be made, off the
      // calling thread like a run would.
      FEndPending = true;
      FActivity = TActivity::Notification;
      FTerminateHelper = std::thread([this] {
        {
          TTaskContextGuard context;
          try {
            EndNotification();
          } catch (const std::exception &e) {
            FFLogger().Log(this, llQuiet, e.what());
          } catch (...) {
          }
        }
        EndActivity();
      });
      FActivityThread = FTerminateHelper.get_id();
    }
  }
  if (wait)
    WaitActivity();
}

void TFFmpegTaskBase::Pause() {
  std::lock_guard lock(FStateMutex);
  if (FRunning && FThreaded && !FStopRequest)
    FPaused = true;
}

void TFFmpegTaskBase::Resume() {
  std::lock_guard lock(FStateMutex);
  if (FPaused) {
    FPaused = false;
    FStateCond.notify_all();
  }
}

bool TFFmpegTaskBase::CheckPause() {
  std::unique_lock lock(FStateMutex);
  FStateCond.wait(lock, [this] { return !FPaused || FStopRequest; });
  return FStopRequest;
}

void TFFmpegTaskBase::StopAndWait() {
  {
    std::lock_guard lock(FStateMutex);
    if (!FRunning && !FTerminated && !FEndPending)
      FTerminated = true; // freed before it ever ran: nothing to report
  }
  Terminate(true);
  std::thread worker, helper;
  bool ranThreaded = false;
  {
    std::lock_guard lock(FStateMutex);
    worker = std::move(FWorker);
    helper = std::move(FTerminateHelper);
    ranThreaded = FThreaded;
  }
  JoinOrDetach(worker);
  JoinOrDetach(helper);
  // A run that ended handed its thread over: it must be gone before the
  // task is.
  if (ranThreaded)
    EndedThreads().JoinAll();
}
