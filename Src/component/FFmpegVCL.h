#pragma once
// The conversion component: the one object through which the application
// converts media. It loads the libraries, owns a list of tasks (one
// transcoder per source file), starts them on worker threads or inline, and
// raises four events: a per-frame drawing hook, a preview picture, progress
// and termination.
//
// Threads: every operation is meant for the main thread, except that the
// terminate handler may call ClearTasks (and Stop) on the thread it runs on.
// OpenInputsAhead makes tasks on worker threads of its own (see there).
// OnProgress and OnPreviewBitmap run on the main thread when
// TriggerEventInMainThread is set (the worker waits; the main thread must
// drain MainThread's queue), otherwise on the worker (OnPreviewBitmap on
// the task's video output thread, when the task has one: see
// VideoPipeline.h). OnCustomHook runs on the worker; the conversions
// around it (and the application's effect passes) spread a picture's rows
// over process-wide helper threads (ParallelRows.h). The engine's own
// preview window is made and painted in the main thread, which must drain
// MainThread's queue for it too. OnTerminate of a threaded run runs on the component's own
// terminate-event thread, in report order, never on the main thread; in an
// inline run it runs on the thread that runs the tasks.

#include "component/FFmpegTask.h"
#include "component/FFmpegTypes.h"
#include "core/FFBaseComponent.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TAVProbe;
class TCustomFFmpegVCL;
class TFFmpeg;
class TDoTerminateThread;

// Event types; the sender is always the component itself.
using TCustomHookEvent = std::function<void(TCustomFFmpegVCL *sender, PHookInfo hookInfo)>;
using TPreviewBitmapEvent = std::function<void(TCustomFFmpegVCL *sender, const TPreviewInfo &previewInfo)>;
using TProgressEvent = std::function<void(TCustomFFmpegVCL *sender, PProgressInfo progressInfo)>;
using TTerminateEvent = std::function<void(TCustomFFmpegVCL *sender, const TTerminateInfo &terminateInfo)>;

// Makes the transcoder of a new task (a TFFmpeg by default).
using TTaskFactory = std::function<std::unique_ptr<TFFmpegTaskBase>()>;

// One task about to be added: AddTask's file name and options (none: AddTask
// without a record).
struct TInputAhead {
  std::string FileName;
  std::optional<TInputOptions> Options;
};

class TInputsAhead;

// The ordered task list; owns its tasks (freeing a task stops it and waits
// for its run). Its own lock makes every call safe from any thread; a
// returned pointer stays valid while the task is in the list.
class TFFmpegList {
public:
  TFFmpegList() = default;
  ~TFFmpegList();
  TFFmpegList(const TFFmpegList &) = delete;
  TFFmpegList &operator=(const TFFmpegList &) = delete;

  // Appends; returns the new task's index.
  int Add(std::unique_ptr<TFFmpegTaskBase> task);
  int Count() const;
  // nullptr when index is out of range.
  TFFmpegTaskBase *Item(int index) const;
  // -1 when the task is not in the list.
  int IndexOf(const TFFmpegTaskBase *task) const;
  // Removes and hands over one task (nullptr when out of range) or all.
  std::unique_ptr<TFFmpegTaskBase> Extract(int index);
  std::vector<std::unique_ptr<TFFmpegTaskBase>> ExtractAll();
  std::vector<TFFmpegTaskBase *> Snapshot() const;
  // Frees every task.
  void Clear();

private:
  mutable std::mutex FMutex;
  std::vector<std::unique_ptr<TFFmpegTaskBase>> FItems;
};

class TCustomFFmpegVCL : public TFFBaseComponent {
public:
  TCustomFFmpegVCL();
  // Shutdown(), then frees the probe and the locks. Main thread.
  ~TCustomFFmpegVCL() override;

  // Sets the loader's library folder and loads the converter libraries;
  // false with the loader's text in LastErrMsg.
  bool LoadAVLib(const std::string &libPath);

  // Creates a task with one input file; returns its index, or -1 with the
  // reason in LastErrMsg. An empty options->FileName is set to fileName in
  // the caller's record. Throws EFFmpegMisuse "Cannot AddTask while
  // working." during and after a run until ClearTasks.
  int AddTask(const std::string &fileName, TInputOptions *options = nullptr);
  // Announces the AddTask calls that follow, in their order, so that their
  // inputs are opened side by side on up to threads worker threads (made
  // here, joined, never detached), a few tasks ahead of the AddTask calls.
  // AddTask keeps its promises: an AddTask whose file name, options and
  // verbosity match the next announced input takes the task opened ahead
  // (waiting for it when needed) and fails, with the same text, where a
  // direct open would fail; any other AddTask drops what is left of the
  // announcement and opens by itself. The tasks opened ahead and not taken
  // yet hold their files (at most 2 x threads of them at once). A new
  // announcement, a non-matching AddTask, SetTaskFactory, ClearTasks,
  // StartTask and the destructor stop and join the workers and free the
  // tasks not taken. threads < 2 or fewer than two inputs: nothing.
  //
  // The workers touch nothing of the component but the announcement's own
  // entries (under its lock) and the tasks they make there: made with a
  // copy of the task factory, prepared, given the verbosity and the input
  // record, the input opened and probed. Everything else of AddTask
  // (preview flags, callbacks, input probes, the list) happens in AddTask.
  void OpenInputsAhead(std::vector<TInputAhead> inputs, int threads);
  // Adds one output file to a task; false with the reason in LastErrMsg
  // ("max output files %d reached", or the transcoder's text). An empty
  // options->FileName is set to fileName in the caller's record. Throws
  // EFFmpegMisuse for a task index that is not in the list, and "Cannot
  // SetOutputFile while working.".
  bool SetOutputFile(int taskIndex, const std::string &fileName, TOutputOptions *options = nullptr);
  // Frees one task. Throws EFFmpegMisuse for a bad index or while working.
  void RemoveTask(int taskIndex);
  // Frees every task and resets the run state. Refused ("Cannot ClearTasks
  // while working.") only while a run has not made its all-done report.
  // Called from inside a run's end notification (an inline terminate
  // handler), the tasks are freed once that run has returned.
  void ClearTasks();
  // Starts the run. threadCount > 0: that many tasks at once, each on its
  // own worker thread, and returns at once; each further task starts when
  // one ends. threadCount <= 0: runs every task in the calling thread and
  // returns when all ended. An empty list reports nothing.
  void StartTask(int threadCount);
  // Halts every running task at its next check between packets / lets it go on.
  void Pause();
  void Resume();
  // No further task starts; every task is stopped (a running one through
  // its stop request, a never-started one gets its end notification). With
  // wait, returns when every task has ended; on the main thread pending
  // main-thread calls run while waiting.
  void Stop(bool wait);
  int TaskCount() const;
  // The probe of one input of one task, or nullptr.
  TAVProbe *InputProbe(int taskIndex, int fileIndex) const;
  // The task at an index, or nullptr.
  TFFmpegTaskBase *Task(int taskIndex) const;

  // Text of the last failure of LoadAVLib, AddTask or SetOutputFile.
  std::string LastErrMsg() const;
  // Verbosity handed to every new task (option "v"); default 1.
  int32_t VerboseLevel() const { return FVerboseLevel; }
  void SetVerboseLevel(int32_t level) { FVerboseLevel = level; }
  // A probe for the application's own use.
  TAVProbe *AVProbe() const { return FAVProbe.get(); }
  // Replaces the task factory (tests); an empty function restores TFFmpeg.
  void SetTaskFactory(TTaskFactory factory);

  // Run state: StartTask called and ClearTasks not since / the all-done
  // report has been made / the current run uses worker threads.
  bool Working() const { return FWorking; }
  bool AllDone() const { return FAllDone; }
  bool Threaded() const { return FThreaded; }

protected:
  // Stops every task with waiting (each gets its terminate report, then the
  // all-done report), frees the tasks, delivers the reports still queued
  // for the terminate-event thread and ends it. Idempotent. A class that
  // overrides a dispatcher calls it first thing in its destructor: workers
  // call the dispatchers virtually until it returns.
  void Shutdown();

  // ---- Properties (published by TFFmpegVCL) ----
  std::string About() const;
  void SetAbout(const std::string &text);
  std::string Version() const { return "3.3"; }
  // Preview sets bit 0, PreviewBitmap bit 1 of every task's preview flags.
  bool Preview() const { return FPreview; }
  void SetPreview(bool value);
  bool PreviewBitmap() const { return FPreviewBitmap; }
  void SetPreviewBitmap(bool value);
  // Milliseconds; a value of 100 or less is stored as 100. Default 500.
  int32_t ProgressInterval() const { return FProgressInterval; }
  void SetProgressInterval(int32_t ms);
  TThreadPriority ThreadPriority() const { return FThreadPriority; }
  void SetThreadPriority(TThreadPriority priority) { FThreadPriority = priority; }
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool value) { FTriggerEventInMainThread = value; }
  // Setting a handler never waits for an event in progress.
  TCustomHookEvent OnCustomHook() const;
  void SetOnCustomHook(TCustomHookEvent handler);
  TPreviewBitmapEvent OnPreviewBitmap() const;
  void SetOnPreviewBitmap(TPreviewBitmapEvent handler);
  TProgressEvent OnProgress() const;
  void SetOnProgress(TProgressEvent handler);
  TTerminateEvent OnTerminate() const;
  void SetOnTerminate(TTerminateEvent handler);

  // ---- Event dispatchers the tasks call back (on their own threads) ----
  virtual void DoCustomHook(TFFmpegTaskBase *task, TBitmap24 *bitmap, int32_t frameNumber, int64_t pts, bool &update,
                            bool &stop);
  virtual void DoPreviewBitmap(TFFmpegTaskBase *task, TBitmap24 *bitmap, int32_t frameNumber, int64_t pts);
  virtual void DoProgress(TFFmpegTaskBase *task, const TProgressInfo &info);
  // A task ended (nullptr: make the all-done report).
  virtual void DoTerminate(TFFmpegTaskBase *task);

private:
  friend class TBusyScope;

  void RefuseWhileWorking(const char *operation) const;
  // The task being set up keeps its files until the next one is added (or
  // the run starts); then it releases them (see TFFmpegTaskBase).
  void ReleaseLiveTask();
  // Stops and joins the workers opening inputs ahead and frees the tasks
  // they made and AddTask did not take.
  void DropInputsAhead();
  // A copy of the task factory (any thread).
  TTaskFactory TaskFactory() const;
  static void AttachInputProbes(TFFmpeg &transcoder);
  TFFmpegTaskBase *TaskAt(int taskIndex) const;
  void SetLastErrMsg(const std::string &text);
  // Terminate lock held for these three.
  TFFmpegTaskBase *ClaimNextTask();
  void RaiseTerminate(const TTerminateEvent &handler, const TTerminateInfo &info);
  void AllDoneReport();
  // Tasks taken out of the list are freed only when no operation of this
  // component still holds task pointers and the caller is not inside a run.
  void Discard(std::vector<std::unique_ptr<TFFmpegTaskBase>> tasks);
  void FreeDiscardedIfSafe();

  // The four event locks; declared first so that they are destroyed last.
  std::recursive_mutex FHookLock;
  std::recursive_mutex FPreviewLock;
  std::recursive_mutex FProgressLock;
  std::recursive_mutex FTerminateLock;

  mutable std::mutex FFieldMutex; // handlers, About, LastErrMsg, factory
  std::string FAbout;
  std::string FLastErrMsg;
  std::atomic<int32_t> FVerboseLevel{1};
  std::atomic<bool> FPreview{false};
  std::atomic<bool> FPreviewBitmap{false};
  std::atomic<int32_t> FProgressInterval{500};
  std::atomic<TThreadPriority> FThreadPriority{TThreadPriority::tpNormal};
  std::atomic<bool> FTriggerEventInMainThread{true};

  // Payload records, each written only under its lock.
  THookInfo FHookInfo;
  TProgressInfo FProgressInfo;
  TTerminateInfo FTerminateInfo;
  TPreviewInfo FPreviewInfo;

  TCustomHookEvent FOnCustomHook;
  TPreviewBitmapEvent FOnPreviewBitmap;
  TProgressEvent FOnProgress;
  TTerminateEvent FOnTerminate;
  TTaskFactory FTaskFactory;

  std::unique_ptr<TAVProbe> FAVProbe;
  // The task set up last, which may still hold its files (main thread).
  TFFmpegTaskBase *FLiveTask = nullptr;
  // The inputs announced by OpenInputsAhead (main thread).
  std::unique_ptr<TInputsAhead> FAhead;

  // Run state; the counters only under the terminate lock.
  int32_t FFinishedCount = 0;
  int32_t FNextTaskIndex = -1;
  int32_t FRemainingCount = 0;
  std::atomic<bool> FAllDone{false};
  std::atomic<bool> FThreaded{false};
  std::atomic<bool> FWorking{false};

  std::atomic<int> FBusy{0};
  std::mutex FDiscardMutex;
  std::vector<std::unique_ptr<TFFmpegTaskBase>> FDiscarded;
  TFFmpegList FTasks;
  // Raises OnTerminate of threaded runs, one report after the other; made
  // on first use, under the terminate lock.
  std::unique_ptr<TDoTerminateThread> FTerminateThread;
};

// The component as the application uses it: publishes the properties.
class TFFmpegVCL : public TCustomFFmpegVCL {
public:
  TFFmpegVCL() = default;
  ~TFFmpegVCL() override { Shutdown(); }

  using TCustomFFmpegVCL::About;
  using TCustomFFmpegVCL::OnCustomHook;
  using TCustomFFmpegVCL::OnPreviewBitmap;
  using TCustomFFmpegVCL::OnProgress;
  using TCustomFFmpegVCL::OnTerminate;
  using TCustomFFmpegVCL::Preview;
  using TCustomFFmpegVCL::PreviewBitmap;
  using TCustomFFmpegVCL::ProgressInterval;
  using TCustomFFmpegVCL::SetAbout;
  using TCustomFFmpegVCL::SetOnCustomHook;
  using TCustomFFmpegVCL::SetOnPreviewBitmap;
  using TCustomFFmpegVCL::SetOnProgress;
  using TCustomFFmpegVCL::SetOnTerminate;
  using TCustomFFmpegVCL::SetPreview;
  using TCustomFFmpegVCL::SetPreviewBitmap;
  using TCustomFFmpegVCL::SetProgressInterval;
  using TCustomFFmpegVCL::SetThreadPriority;
  using TCustomFFmpegVCL::SetTriggerEventInMainThread;
  using TCustomFFmpegVCL::ThreadPriority;
  using TCustomFFmpegVCL::TriggerEventInMainThread;
  using TCustomFFmpegVCL::Version;
};
