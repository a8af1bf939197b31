#pragma once
// One conversion run: every ticked row of the file list becomes a task of
// the conversion component (records from the option builder), the tasks run
// on worker threads (one at a time, or several at once), and the outcome of
// every row is collected. The main window's progress window and the command-line tool
// both drive a run through this class, so both convert in the same way.
//
// Threads: construct, Prepare, Start, Pause, Resume, Cancel and read the
// results on the main thread. The events below are raised on the main
// thread; the component's terminate reports, which arrive on its own
// thread, are handed over through MainThread's queue, so the caller's loop
// must drain it (a Qt event loop with the wake-up hook, or WaitAndProcess).
// The frame hook runs on the worker thread and reads a copy of each row's
// record taken in Prepare.

#include "FilesRecord.h"
#include "OptionBuilder.h"
#include "component/FFmpegTypes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TFFmpegVCL;
class TFileListModel;
class TGlobalObject;
class TFrameRenderer;

enum class TRowOutcome {
  Pending,   // not ended yet
  Converted, // finished, output complete
  Problems,  // finished, but the output is much shorter than the source or decoding reported errors
  Failed,    // could not be added, or the task failed
  Stopped,   // cancelled by the user
  Skipped    // the source could not be opened at start
};
const char *RowOutcomeText(TRowOutcome outcome);

struct TRunRowResult {
  int Row = -1;       // list index
  int TaskIndex = -1; // -1 when no task was made
  std::string Source;
  std::string Destination;
  TRowOutcome Outcome = TRowOutcome::Pending;
  std::string Message;         // why it failed, was skipped, or had problems
  int64_t SourceDuration = -1; // microseconds, of the converted part
  int64_t StartTime = 0;       // microseconds of the source skipped at its start (trim)
  int64_t ReachedTime = 0;     // microseconds reached by the last progress report
  int64_t OutputSize = -1;     // bytes, once ended
  int32_t DecodeErrors = 0;    // decode errors the task counted (damaged source)
  double Seconds = 0;          // wall time of the task
};

class TConversionRun {
public:
  TConversionRun(const TGlobalObject &global, TFFmpegVCL &component, TFileListModel &list);
  ~TConversionRun();
  TConversionRun(const TConversionRun &) = delete;
  TConversionRun &operator=(const TConversionRun &) = delete;

  // Preview pictures through OnPreview (every 100 ms at most).
  bool WantPreview = true;
  // Sources opened at once while the tasks are added (the component's
  // OpenInputsAhead); 1 opens one after the other.
  int AheadThreads = 1;
  // Frame-size question of the builder (see TOptionBuilder).
  TQuestion OnFrameSizeQuestion;
  // Opens a source at start and reads its facts (by default with the
  // component's own probe).
  TSourceProbe SourceProbe;
  // Progress of the running row: percent (0..100, -1 when the length is not
  // known) and the report.
  std::function<void(int row, int percent, const TProgressInfo &info)> OnProgress;
  std::function<void(const TPreviewInfo &info)> OnPreview;
  // A row ended (converted, failed, stopped). Its progress cell already
  // shows it: "100%" when converted, "Failed" with the reason as its tip.
  std::function<void(const TRunRowResult &result)> OnRowDone;
  // The whole run ended; the component's tasks are cleared.
  std::function<void()> OnAllDone;

  // Clears the component's tasks and adds one task per ticked row, in list
  // order. Rows whose source cannot be opened or whose records the
  // component refuses are marked Skipped/Failed with the reason and left
  // out (their progress cell reads "Skipped", the reason as its tip); the
  // other ticked rows' progress cells are emptied. Returns the number of
  // tasks. Throws EConvertError when a settings
  // or definition value is broken (nothing is started then).
  int Prepare();
  // Starts the tasks on worker threads, jobs of them at once (at least
  // one; the window converts one at a time). Each row's events name its
  // row; OnRowDone comes in the order the rows end, Results keep list order.
  void Start(int jobs = 1);
  void Pause();
  void Resume();
  // Stops every task and waits for them (the stopped rows report Stopped).
  void Cancel();
  bool Running() const { return FRunning; }
  bool Cancelled() const { return FCancelled; }

  // The rows of this run, in list order (ticked rows only).
  const std::vector<TRunRowResult> &Results() const { return FResults; }
  // The task-to-row map: entry k is the list index of the row task k
  // converts (rows left out at Prepare have no task).
  std::vector<int> TaskToRow() const;
  // True when every ticked row was converted (with or without problems).
  bool AllConverted() const;

  // ---- texts of the progress window ----
  // Time x 100 div TotalDuration, clamped to 0..100; -1 without a length.
  static int Percent(int64_t time, int64_t totalDuration);
  // The source path as the progress window shows it: the whole path when
  // shorter than 51 characters, else its first 44 characters, ".." and its
  // extension. Characters, not bytes: a UTF-8 name is never cut inside a
  // character.
  static std::string FileLabel(const std::string &path);

private:
  int ResultIndexOfTask(int taskIndex) const;
  void HandleTerminate(const TTerminateInfo &info);
  void Detach();

  const TGlobalObject &FGlobal;
  TFFmpegVCL &FComponent;
  TFileListModel &FList;
  std::vector<TRunRowResult> FResults;
  // Entry k: the record copy the hook of task k draws from.
  std::vector<std::unique_ptr<TlvFilesRecord>> FTaskRecords;
  std::vector<int> FTaskToResult;
  std::unique_ptr<TFrameRenderer> FRenderer;
  bool FRunning = false;
  bool FCancelled = false;
  bool FKeepFileTime = false;   // settings/KeepFileTime as read by Prepare
  std::shared_ptr<bool> FAlive; // guards queued main-thread calls after destruction
};
