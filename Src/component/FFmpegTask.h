#pragma once
// The task shell: one transcoder object as the conversion component sees it.
//
// TFFmpegTaskBase holds everything of a task that the component drives (the
// run on a worker thread or inline, stop, pause, the end notification, the
// preview flags and the callbacks into the component) and declares, as pure
// virtual operations, the transcoder steps the component calls in order.
// The transcoder (TCustomFFmpeg, FFmpeg.h) implements those; tests implement
// them with a stand-in.
//
// Threads: the set-up steps are called on the main thread before the task
// starts; those up to OpenInputFile of a task made ahead (the component's
// OpenInputsAhead) run on a worker thread before the task is handed to the
// main thread. Start may be called on the main thread or, when the component
// starts the next task of a threaded run, on the worker thread of the task
// that just ended. Terminate, Pause and Resume may be called from any
// thread. The run happens on the task's worker thread (threaded start) or
// inline in the caller of Start.

#include "component/FFmpegTypes.h"
#include "core/Bitmap24.h"
#include "core/FFBaseComponent.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Preview flag bits.
constexpr uint8_t PREVIEW_WINDOW = 0x01;
constexpr uint8_t PREVIEW_BITMAP = 0x02;

// Process-wide lock around preview flags and the preview hand-off.
std::recursive_mutex &PreviewLock();

// Gives the calling thread the scheduling of a priority: SCHED_IDLE for
// tpIdle, otherwise SCHED_OTHER with a nice value relative to the process's
// own (tpLowest +10, tpLower +5, tpNormal 0, tpHigher -5, tpHighest -10,
// tpTimeCritical -20, clamped to -20..19). Raising priority needs privilege;
// a refusal (EPERM) is ignored and the thread keeps what it had.
void ApplyThreadPriority(TThreadPriority priority);

class TFFmpegTaskBase : public TFFBaseComponent {
public:
  // Callbacks installed by the component before the task starts and not
  // changed afterwards. The task calls them from the thread that runs it
  // (Terminate may also make the end notification of a task that never
  // started on a helper thread).
  using THookCallback = std::function<void(TFFmpegTaskBase *task, TBitmap24 *bitmap, int32_t frameNumber, int64_t pts,
                                           bool &update, bool &stop)>;
  using TPreviewCallback =
      std::function<void(TFFmpegTaskBase *task, TBitmap24 *bitmap, int32_t frameNumber, int64_t pts)>;
  // info.TaskIndex is left for the component to fill.
  using TProgressCallback = std::function<void(TFFmpegTaskBase *task, const TProgressInfo &info)>;
  using TTerminateCallback = std::function<void(TFFmpegTaskBase *task)>;

  TFFmpegTaskBase();
  // Stops the task and waits for its run to end. Derived classes whose run
  // uses their own members must call StopAndWait() in their destructor.
  ~TFFmpegTaskBase() override;

  THookCallback OnCustomHook;
  TPreviewCallback OnPreviewBitmap;
  TProgressCallback OnProgress;
  TTerminateCallback OnTerminate;

  // ---- Transcoder steps, in the order the component calls them ----

  // If the converter libraries are loaded: clean up, reset every option to
  // its default, recreate the generic option holders. Otherwise nothing.
  virtual void PrepareTask() = 0;
  // Option "v".
  virtual void SetVerbose(int level) = 0;
  // The input record: its text in input mode, then forced format, start
  // position and program (each when set). Throws EFFmpegError on a bad option.
  virtual void ApplyInputRecord(const TInputOptions &options) = 0;
  // Opens one more input file; false with LastErrMsg on failure.
  virtual bool OpenInputFile(const std::string &fileName) = 0;
  // The output record before the output opens: stream defaults, target
  // preset, codecs and presets, text in output mode, the record's fields,
  // frame size and filters. Throws EFFmpegError on a bad option.
  virtual void ApplyOutputRecord(const TOutputOptions &options) = 0;
  // Creates the next output file; negative with LastErrMsg on failure.
  virtual int OpenOutputFile(const std::string &fileName, bool join) = 0;
  // After the output opened: the additional streams of the record's text.
  virtual void ApplyAdditionalStreams(const TOutputOptions &options) = 0;
  virtual int InputFileCount() const = 0;
  virtual int OutputFileCount() const = 0;

  // The transcode itself; throws EFFmpegError (or anything) on failure.
  // Sets Finished when it reached its end without a stop request.
  virtual void Transcode() = 0;
  // The two clean-up steps of the per-run lists, then the task clean-up.
  virtual void CleanupRunLists() {}
  virtual void CleanupTask() {}
  // Clearing preview bit 0 frees the engine-owned preview window.
  virtual void FreePreviewer() {}
  // ---- Waiting without files ----
  // A task that is set up but not started may give up its files and its
  // heavy state, keeping only what it needs to set itself up again when it
  // starts (or when a further output is set). The default keeps everything.
  // Main thread, before Start.

  // True when the task released its files (the counts above then give what
  // it will open again).
  virtual bool ReleaseFiles() { return false; }
  virtual bool FilesReleased() const { return false; }
  // Sets a released task up again; false with LastErrMsg (its source is
  // gone or changed, or the set-up fails now). A task that starts released
  // does this on its own thread first.
  virtual bool ReopenFiles() { return true; }

  // Decode errors of the run so far (damaged input; see TTerminateInfo).
  // Read from any thread; final once the task ended.
  virtual int32_t DecodeErrorCount() const { return 0; }

  const std::string &LastErrMsg() const { return FLastErrMsg; }
  // The name the first output was written under once the run committed it:
  // the name given, or the next free one when that was taken meanwhile.
  // Empty when nothing was written. Final once the task ended.
  std::string WrittenOutputName() const;

  // ---- Preview flags (under PreviewLock) ----
  uint8_t PreviewFlags() const;
  // Clearing PREVIEW_WINDOW when it was set calls FreePreviewer.
  void SetPreviewFlag(uint8_t bit, bool on);

  // ---- Run control (component side) ----

  // Starts the run. Returns false when the task does not run (already ran,
  // already stopped, or refused at start: no output or no input, logged and
  // reported at once through OnTerminate in the calling thread). Threaded:
  // the run goes to a new worker thread at the given priority and Start
  // returns at once; otherwise it runs in the calling thread before Start
  // returns.
  bool Start(bool threaded, TThreadPriority priority);
  // Running task: request a stop (also ends a pause). Never-started task:
  // make its end notification on a helper thread. Terminated task: nothing.
  // With wait, block until the run or the notification has ended; on the
  // main thread pending main-thread calls run while waiting, so that a
  // worker handing an event to the main thread can finish. A wait from the
  // thread that runs the task itself returns at once.
  void Terminate(bool wait);
  // Halts a threaded run at its next CheckPause; Resume lets it go on.
  void Pause();
  void Resume();
  // Stops a running task and waits for it; a task that never started is
  // marked terminated without an end notification. Then joins every thread
  // of the task. Destructors call it.
  void StopAndWait();

  bool IsRunning() const { return FRunning; }
  bool IsTerminated() const { return FTerminated; }
  bool IsPaused() const { return FPaused; }
  bool Finished() const { return FFinished; }
  bool ExceptionRaised() const { return FException; }
  std::string ExceptionMsg() const;
  // Wall time of the run in seconds, from its start to its end
  // notification (so far, while it runs); 0 for a task that never ran.
  double RunSeconds() const;

  int32_t FileLimit = 20;                        // files per side
  std::atomic<int64_t> ProgressInterval{500000}; // microseconds
  int64_t PreviewInterval = 100000;              // microseconds

  // ---- For the run (worker side) ----

  bool StopRequested() const { return FStopRequest; }
  // Blocks while the task is paused; returns true when a stop was requested.
  // The transcode loop calls it between packets.
  bool CheckPause();

  // True while the calling thread is running a task's run or end
  // notification (the component defers freeing tasks from such threads).
  static bool InTaskContext();

protected:
  // Set by Transcode on a clean end.
  void SetFinished(bool value) { FFinished = value; }
  void SetLastErrMsg(const std::string &msg) { FLastErrMsg = msg; }
  void SetWrittenOutputName(const std::string &name);
  void SetException(const std::string &msg);

private:
  enum class TActivity { None, Run, Notification };

  // Marks the start of a run or notification; FStateMutex held.
  void BeginActivity(TActivity kind, std::thread::id runner);
  // Marks its end and wakes waiters. The task may be freed by a waiter as
  // soon as this returns: touch no member afterwards.
  void EndActivity();
  // Waits for the current activity to end (draining the main-thread queue
  // on the main thread); returns at once on the activity's own thread.
  void WaitActivity();
  void Run();
  void EndNotification();
  void RefusedStart(const char *reason);

  std::string FLastErrMsg;
  // Guards the run state below (besides the atomics' own reads), the
  // exception message, the pause gate and the thread handles.
  mutable std::mutex FStateMutex;
  std::condition_variable FStateCond;
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FException{false};
  std::atomic<bool> FStopRequest{false};
  std::atomic<bool> FPaused{false};
  bool FThreaded = false;
  bool FEndPending = false; // an end notification without run is under way
  TActivity FActivity = TActivity::None;
  std::thread::id FActivityThread;
  std::string FExceptionMsg;
  std::string FWrittenOutputName;
  std::chrono::steady_clock::time_point FRunStart{}, FRunEnd{};
  uint8_t FPreviewFlags = 0;
  std::thread FWorker;
  std::thread FTerminateHelper;
};
