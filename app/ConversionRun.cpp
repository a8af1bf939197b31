#include "ConversionRun.h"

#include "AppSettings.h"
#include "FileList.h"
#include "FrameRender.h"
#include "GlobalUnit.h"
#include "ProbeAdapters.h"
#include "component/FFmpegVCL.h"
#include "core/FFmpegLogger.h"
#include "core/MainThread.h"
#include "core/OutputFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace {

// A finished output shorter than this share of the source's length is
// reported as converted with problems (a truncated or damaged source).
constexpr double kShortOutputShare = 0.9;
// ...unless the gap is under this many microseconds (rounding, a last
// partial frame).
constexpr int64_t kShortOutputSlack = 1'500'000;

// Gives dest the modification time of source (its access time stays); the
// system's reason when that cannot be done.
std::string CopyModificationTime(const std::string &source, const std::string &dest) {
  struct stat sb {};
  if (::stat(source.c_str(), &sb) != 0)
    return std::strerror(errno);
  const struct timespec times[2] = {{0, UTIME_OMIT}, sb.st_mtim};
  if (::utimensat(AT_FDCWD, dest.c_str(), times, 0) != 0)
    return std::strerror(errno);
  return {};
}

int64_t FileSize(const std::string &path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

} // namespace

const char *RowOutcomeText(TRowOutcome outcome) {
  switch (outcome) {
  case TRowOutcome::Pending:
    return "pending";
  case TRowOutcome::Converted:
    return "converted";
  case TRowOutcome::Problems:
    return "converted with problems";
  case TRowOutcome::Failed:
    return "failed";
  case TRowOutcome::Stopped:
    return "stopped";
  case TRowOutcome::Skipped:
    return "skipped";
  }
  return "";
}

TConversionRun::TConversionRun(const TGlobalObject &global, TFFmpegVCL &component, TFileListModel &list)
    : FGlobal(global), FComponent(component), FList(list), FRenderer(std::make_unique<TFrameRenderer>()),
      FAlive(std::make_shared<bool>(true)) {
  SourceProbe = MakeSourceProbe(component);
}

TConversionRun::~TConversionRun() {
  *FAlive = false;
  if (FRunning)
    Cancel();
  Detach();
}

void TConversionRun::Detach() {
  FComponent.SetOnCustomHook(nullptr);
  FComponent.SetOnProgress(nullptr);
  FComponent.SetOnPreviewBitmap(nullptr);
  FComponent.SetOnTerminate(nullptr);
}

int TConversionRun::Percent(int64_t time, int64_t totalDuration) {
  if (totalDuration <= 0)
    return -1;
  const int64_t p = time * 100 / totalDuration;
  return static_cast<int>(std::clamp<int64_t>(p, 0, 100));
}

std::string TConversionRun::FileLabel(const std::string &path) {
  // Byte offsets of the characters' starts (continuation bytes 10xxxxxx
  // belong to the character before them).
  std::vector<size_t> starts;
  for (size_t i = 0; i < path.size(); ++i)
    if ((static_cast<unsigned char>(path[i]) & 0xC0) != 0x80)
      starts.push_back(i);
  if (starts.size() < 51)
    return path;
  const auto name = std::filesystem::path(path).filename().string();
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  return path.substr(0, starts[44]) + ".." + ext;
}

std::vector<int> TConversionRun::TaskToRow() const {
  std::vector<int> rows;
  rows.reserve(FTaskToResult.size());
  for (const int r : FTaskToResult)
    rows.push_back(FResults[static_cast<size_t>(r)].Row);
  return rows;
}

bool TConversionRun::AllConverted() const {
  return std::all_of(FResults.begin(), FResults.end(), [](const TRunRowResult &r) {
    return r.Outcome == TRowOutcome::Converted || r.Outcome == TRowOutcome::Problems;
  });
}

int TConversionRun::ResultIndexOfTask(int taskIndex) const {
  if (taskIndex < 0 || taskIndex >= static_cast<int>(FTaskToResult.size()))
    return -1;
  return FTaskToResult[static_cast<size_t>(taskIndex)];
}

int TConversionRun::Prepare() {
  FComponent.ClearTasks();
  FResults.clear();
  FTaskRecords.clear();
  FTaskToResult.clear();
  FCancelled = false;
  FKeepFileTime = TAppSettings(FGlobal).KeepFileTime();
  // settings/priority: 0 idle, 1 normal, 2 lower, 3 lowest; anything else
  // leaves the component's priority as it is.
  switch (TAppSettings(FGlobal).RunPriority().value_or(-1)) {
  case 0:
    FComponent.SetThreadPriority(TThreadPriority::tpIdle);
    break;
  case 1:
    FComponent.SetThreadPriority(TThreadPriority::tpNormal);
    break;
  case 2:
    FComponent.SetThreadPriority(TThreadPriority::tpLower);
    break;
  case 3:
    FComponent.SetThreadPriority(TThreadPriority::tpLowest);
    break;
  default:
    break;
  }
  // The window shows preview pictures (bitmaps, never the engine's own
  // window); a front end without a picture area turns them off.
  FComponent.SetPreview(WantPreview);
  FComponent.SetPreviewBitmap(WantPreview);

  TOptionBuilder builder(FGlobal);
  builder.OnFrameSizeQuestion = OnFrameSizeQuestion;

  // The rows go in groups: the records of a group's rows first (the builder
  // may ask its questions), then their tasks, whose inputs open side by side
  // ahead of the additions when AheadThreads allows. (Groups, so that a list
  // of thousands never holds every row's records at once.)
  constexpr size_t kRowsAtOnce = 64;
  struct TReadyRow {
    size_t Result; // index into FResults
    TRowOptions Options;
    // The destination stays handed out until the row's task holds it, so
    // that the later rows get names of their own.
    TOutputNameReservation Name;
  };
  std::vector<TReadyRow> ready;
  const auto addReadyRows = [&] {
    if (AheadThreads > 1) {
      std::vector<TInputAhead> inputs;
      inputs.reserve(ready.size());
      for (const auto &r : ready)
        inputs.push_back({r.Options.Input.FileName, r.Options.Input});
      FComponent.OpenInputsAhead(std::move(inputs), AheadThreads);
    }
    for (auto &[index, options, name] : ready) {
      TRunRowResult &result = FResults[index];
      const int task = FComponent.AddTask(options.Input.FileName, &options.Input);
      if (task < 0) {
        result.Outcome = TRowOutcome::Failed;
        result.Message = FComponent.LastErrMsg();
        continue;
      }
      if (!FComponent.SetOutputFile(task, options.Destination, &options.Output)) {
        // Keep task indexes and rows in step: a task without output would
        // only fail at start.
        result.Outcome = TRowOutcome::Failed;
        result.Message = FComponent.LastErrMsg();
        FComponent.RemoveTask(task);
        continue;
      }
      result.TaskIndex = task;
      FTaskToResult.push_back(static_cast<int>(index));
      FTaskRecords.push_back(std::make_unique<TlvFilesRecord>(*FList.Row(result.Row).Record));
    }
    ready.clear();
  };
  for (int row = 0; row < FList.Count(); ++row) {
    if (ready.size() >= kRowsAtOnce)
      addReadyRows();
    TFileListRow &item = FList.Row(row);
    if (!item.Checked || !item.Record)
      continue;
    TRunRowResult result;
    result.Row = row;
    result.Source = item.Caption;
    FList.SetProgressText(row, "");

    TRowOptions options;
    std::string error;
    // EConvertError (a broken settings or definition value) ends the whole
    // start and reaches the caller.
    if (!builder.AssembleRow(*item.Record, SourceProbe, options, error)) {
      // A source that opens but cannot become the chosen format fails with
      // the reason; one that cannot be opened now is skipped.
      result.Outcome = options.Rejected ? TRowOutcome::Failed : TRowOutcome::Skipped;
      result.Message = error;
      FResults.push_back(result);
      continue;
    }
    result.Destination = options.Destination;
    FList.SetDestination(row, options.Destination);
    // The part of the source this row converts: from the trim start, for
    // the trim length when one is set, but never past the end of the source
    // as the list probed it. (A set length also becomes the task's
    // TotalDuration, so the progress reports cannot tell the source's end.)
    result.StartTime = options.Input.StartTime > 0 ? options.Input.StartTime : 0;
    result.SourceDuration = options.Output.Duration > 0 ? options.Output.Duration : -1;
    const int64_t rest = item.Record->Duration > 0 ? int64_t{item.Record->Duration} * 1000000 - result.StartTime : -1;
    if (rest > 0 && (result.SourceDuration <= 0 || result.SourceDuration > rest))
      result.SourceDuration = rest;
    TOutputNameReservation name(options.Destination);
    ready.push_back({FResults.size(), std::move(options), std::move(name)});
    FResults.push_back(result);
  }

  addReadyRows();
  for (const auto &r : FResults)
    if (r.TaskIndex < 0)
      FList.SetProgressText(r.Row, "Skipped", r.Message);
  return FComponent.TaskCount();
}

void TConversionRun::Start(int jobs) {
  if (FComponent.TaskCount() == 0) {
    if (OnAllDone)
      OnAllDone();
    return;
  }
  std::weak_ptr<bool> alive = FAlive;
  FComponent.SetOnCustomHook([this](TCustomFFmpegVCL *, PHookInfo hook) {
    const int k = hook->TaskIndex;
    if (k >= 0 && k < static_cast<int>(FTaskRecords.size()))
      FRenderer->Render(*hook, *FTaskRecords[static_cast<size_t>(k)]);
  });
  FComponent.SetOnProgress([this](TCustomFFmpegVCL *, PProgressInfo info) {
    const int r = ResultIndexOfTask(info->TaskIndex);
    if (r < 0)
      return;
    TRunRowResult &result = FResults[static_cast<size_t>(r)];
    result.ReachedTime = info->Time;
    // Without a length from the list or the trim, TotalDuration is the
    // source's own; the row converts what follows the trim start.
    if (info->TotalDuration > 0 && result.SourceDuration <= 0)
      result.SourceDuration = std::max<int64_t>(0, info->TotalDuration - result.StartTime);
    const int percent = Percent(info->Time, info->TotalDuration);
    if (percent >= 0)
      FList.SetProgressText(result.Row, std::to_string(percent) + "%");
    if (OnProgress)
      OnProgress(result.Row, percent, *info);
  });
  FComponent.SetOnPreviewBitmap([this](TCustomFFmpegVCL *, const TPreviewInfo &info) {
    if (OnPreview)
      OnPreview(info);
  });
  FComponent.SetOnTerminate([this, alive](TCustomFFmpegVCL *, const TTerminateInfo &info) {
    // Arrives on the component's terminate thread: hand it to the main thread.
    MainThread::PostToMainThread([this, alive, info] {
      if (auto a = alive.lock(); a && *a)
        HandleTerminate(info);
    });
  });
  FRunning = true;
  FComponent.StartTask(std::max(1, jobs));
}

void TConversionRun::HandleTerminate(const TTerminateInfo &info) {
  if (info.TaskIndex < 0) {
    FRunning = false;
    Detach();
    FComponent.ClearTasks();
    if (OnAllDone)
      OnAllDone();
    return;
  }
  const int r = ResultIndexOfTask(info.TaskIndex);
  if (r < 0)
    return;
  TRunRowResult &result = FResults[static_cast<size_t>(r)];
  if (const TFFmpegTaskBase *task = FComponent.Task(info.TaskIndex))
    result.Seconds = task->RunSeconds();
  if (info.Finished) {
    result.Outcome = TRowOutcome::Converted;
    // A file that appeared under the destination while the row converted
    // was left alone: the output took the next free name.
    if (!info.OutputFileName.empty() && info.OutputFileName != result.Destination) {
      result.Destination = info.OutputFileName;
      FList.SetDestination(result.Row, result.Destination);
    }
    result.OutputSize = FileSize(result.Destination);
    if (FKeepFileTime && static_cast<size_t>(info.TaskIndex) < FTaskRecords.size()) {
      const std::string why =
          CopyModificationTime(FTaskRecords[static_cast<size_t>(info.TaskIndex)]->SourcePath, result.Destination);
      if (!why.empty())
        FFLogger().Log(nullptr, llWarning, result.Destination + ": cannot keep the source's file time: " + why);
    }
    FList.SetProgressText(result.Row, "100%");
    std::vector<std::string> problems;
    if (result.SourceDuration > 0 && result.ReachedTime > 0 &&
        result.ReachedTime < static_cast<int64_t>(result.SourceDuration * kShortOutputShare) &&
        result.SourceDuration - result.ReachedTime > kShortOutputSlack)
      problems.push_back("the output is shorter than the source (" + std::to_string(result.ReachedTime / 1000000) +
                         " of " + std::to_string(result.SourceDuration / 1000000) +
                         " seconds): the source may be damaged or cut short");
    result.DecodeErrors = info.DecodeErrors;
    if (result.DecodeErrors > 0)
      problems.push_back(std::to_string(result.DecodeErrors) + " decode error" + (result.DecodeErrors == 1 ? "" : "s") +
                         " in the source: the output may be damaged");
    if (!problems.empty()) {
      result.Outcome = TRowOutcome::Problems;
      for (const auto &p : problems)
        result.Message += (result.Message.empty() ? "" : "; ") + p;
      // Into the engine log as well, where the window and a log file see it.
      FFLogger().Log(nullptr, llWarning, result.Source + ": converted with problems: " + result.Message);
      FList.SetProgressText(result.Row, "100%", "Converted with problems: " + result.Message);
    }
  } else if (info.Exception) {
    result.Outcome = TRowOutcome::Failed;
    result.Message = info.ExceptionMsg;
    FList.SetProgressText(result.Row, "Failed", result.Message);
  } else {
    result.Outcome = TRowOutcome::Stopped;
    result.Message = "stopped";
  }
  if (OnRowDone)
    OnRowDone(result);
}

void TConversionRun::Pause() {
  FComponent.Pause();
}
void TConversionRun::Resume() {
  FComponent.Resume();
}

void TConversionRun::Cancel() {
  FCancelled = true;
  FComponent.Stop(true);
}
