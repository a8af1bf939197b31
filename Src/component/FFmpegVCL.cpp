#include "component/FFmpegVCL.h"

#include "component/OptionText.h"

#include "core/FFmpegLoader.h"
#include "core/FFmpegLogger.h"
#include "core/MainThread.h"
#include "probe/AVProbe.h"
#include "transcode/FFmpeg.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>
#include <utility>

namespace {

// Depth of terminate dispatches on the calling thread. A Stop(wait) from an
// inline terminate handler must not wait for helper threads that need the
// terminate lock this thread holds.
thread_local int tlsTerminateDispatch = 0;

struct TDispatchScope {
  TDispatchScope() { ++tlsTerminateDispatch; }
  ~TDispatchScope() { --tlsTerminateDispatch; }
  TDispatchScope(const TDispatchScope &) = delete;
  TDispatchScope &operator=(const TDispatchScope &) = delete;
};

std::string FormatInt(const char *fmt, int value) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

// The steps of AddTask that need nothing of the component but its factory
// and verbosity: a new task, prepared, given its verbosity and input record,
// its input opened and probed. nullptr with the reason in error on failure.
// Any thread: the task is nobody else's yet.
std::unique_ptr<TFFmpegTaskBase> MakeInputTask(const TTaskFactory &factory, int32_t verbose,
                                               const std::string &fileName, const TInputOptions *options,
                                               std::string &error, const TFFmpeg::TSourceFacts *learned = nullptr) {
  try {
    std::unique_ptr<TFFmpegTaskBase> task = factory ? factory() : std::make_unique<TFFmpeg>();
    if (!task)
      throw EFFmpegError("Cannot create the task");
    task->PrepareTask();
    task->SetVerbose(verbose);
    auto *transcoder = dynamic_cast<TFFmpeg *>(task.get());
    if (options) {
      const int inputIndex = task->InputFileCount();
      if (transcoder && inputIndex >= 0 && inputIndex < TFFmpeg::MAX_FILES)
        transcoder->InputRecords[static_cast<size_t>(inputIndex)] = std::make_unique<TInputOptions>(*options);
      task->ApplyInputRecord(*options);
    }
    if (learned && transcoder) {
      if (transcoder->OpenInputFileAsLearned(fileName, *learned))
        return task;
      // Not as learned: a task of its own opens it the usual way.
      return MakeInputTask(factory, verbose, fileName, options, error);
    }
    if (!task->OpenInputFile(fileName)) {
      error = task->LastErrMsg();
      return nullptr;
    }
    return task;
  } catch (const std::exception &e) {
    error = e.what();
    return nullptr;
  }
}

// A source the workers may learn before its task opens it: one that its
// input options open as the probe does. Leaving a kind of stream out ("vn",
// "an", "sn") happens after the stream-information read; any other extended
// option, or a program choice, may change what the read finds.
bool LearnableSource(const TInputOptions *options) {
  if (!options)
    return true;
  if (options->ProgramId >= 0)
    return false;
  const auto lines = SplitOptionText(options->ExtOptions);
  return std::all_of(lines.begin(), lines.end(), [](const TOptionLine &line) {
    return line.Key.empty() || line.Key == "vn" || line.Key == "an" || line.Key == "sn";
  });
}

} // namespace

// ---------------------------------------------------------------------------
// The inputs announced by OpenInputsAhead: worker threads take them in list
// order and make their tasks (MakeInputTask), staying at most a window of
// tasks ahead of the AddTask calls that take them, so that only a few files
// are open at once.

class TInputsAhead {
public:
  TInputsAhead(std::vector<TInputAhead> inputs, int threads, TTaskFactory factory, int32_t verbose)
      : FFactory(std::move(factory)), FVerbose(verbose), FWindow(2 * static_cast<size_t>(threads)) {
    FEntries.reserve(inputs.size());
    for (auto &input : inputs)
      FEntries.push_back(TEntry{std::move(input), nullptr, {}, false});
    const size_t count = std::min(static_cast<size_t>(threads), FEntries.size());
    for (size_t i = 0; i < count; ++i)
      FWorkers.emplace_back([this] { Work(); });
  }

  // Stops and joins the workers (an open under way ends first); the tasks
  // not taken are freed with the entries, on the calling thread.
  ~TInputsAhead() {
    {
      std::lock_guard lock(FMutex);
      FStopping = true;
    }
    FCond.notify_all();
    FWorkers.clear();
  }

  TInputsAhead(const TInputsAhead &) = delete;
  TInputsAhead &operator=(const TInputsAhead &) = delete;

  // When the next announced input is this one (same name, options and
  // verbosity): waits until it is made and hands over its task, or nullptr
  // with the reason in error. false (nothing taken) otherwise.
  bool Take(const std::string &fileName, const TInputOptions *options, int32_t verbose,
            std::unique_ptr<TFFmpegTaskBase> &task, std::string &error) {
    std::unique_lock lock(FMutex);
    if (FNextTake >= FEntries.size())
      return false;
    TEntry &entry = FEntries[FNextTake];
    const TInputAhead &input = entry.Input;
    if (verbose != FVerbose || input.FileName != fileName || input.Options.has_value() != (options != nullptr) ||
        (options && *input.Options != *options))
      return false;
    FCond.wait(lock, [&entry] { return entry.Done; });
    task = std::move(entry.Task);
    error = std::move(entry.Error);
    ++FNextTake;
    lock.unlock();
    FCond.notify_all();
    return true;
  }

private:
  struct TEntry {
    TInputAhead Input; // not changed after construction
    std::unique_ptr<TFFmpegTaskBase> Task;
    std::string Error;
    bool Done = false;
  };

  void Work() {
    std::unique_lock lock(FMutex);
    for (;;) {
      FCond.wait(lock, [this] { return FStopping || FNextOpen >= FEntries.size() || FNextOpen < FNextTake + FWindow; });
      if (FStopping || FNextOpen >= FEntries.size())
        return;
      TEntry &entry = FEntries[FNextOpen++];
      lock.unlock();
      std::string error;
      std::unique_ptr<TFFmpegTaskBase> task;
      const TInputOptions *options = entry.Input.Options ? &*entry.Input.Options : nullptr;
      try {
        // Most of the stream-information read is the demuxer telling codecs
        // (up to 32 packets of a WAV's PCM), which needs no codec lock: the
        // probe reads the source first, side by side with the other
        // workers, and the task's own read under the lock then tells them
        // from the first packet and checks them against the probe's.
        TFFmpeg::TSourceFacts learned;
        const bool known =
            LearnableSource(options) &&
            TFFmpeg::LearnSource(entry.Input.FileName, options ? options->ForceFormat : std::string(), learned);
        task = MakeInputTask(FFactory, FVerbose, entry.Input.FileName, options, error, known ? &learned : nullptr);
      } catch (...) {
        error = "Cannot create the task";
      }
      lock.lock();
      entry.Task = std::move(task);
      entry.Error = std::move(error);
      entry.Done = true;
      FCond.notify_all();
    }
  }

  const TTaskFactory FFactory;
  const int32_t FVerbose;
  const size_t FWindow; // tasks made and not taken, at most
  std::mutex FMutex;
  std::condition_variable FCond;
  std::vector<TEntry> FEntries; // its size does not change
  size_t FNextOpen = 0;         // the next entry a worker takes
  size_t FNextTake = 0;         // the next entry AddTask takes
  bool FStopping = false;
  std::vector<std::jthread> FWorkers; // last: joined before the rest goes
};

// ---------------------------------------------------------------------------
// The terminate-event thread: raises the terminate reports of a threaded run
// off the worker threads, in the order they were made. One per component, so
// the all-done report can never overtake the report of the last task.

class TDoTerminateThread {
public:
  using TDeliver = std::function<void(const TTerminateInfo &)>;

  explicit TDoTerminateThread(TDeliver deliver) : FDeliver(std::move(deliver)) {
    FThread = std::thread([this] { Execute(); });
  }

  // Delivers what is still queued, then ends. On the main thread, pending
  // main-thread calls run meanwhile (a handler may hand work over).
  ~TDoTerminateThread() {
    std::unique_lock lock(FMutex);
    FStopping = true;
    FCond.notify_all();
    const auto done = [this] { return FDone; };
    if (MainThread::IsMainThread()) {
      while (!done()) {
        lock.unlock();
        MainThread::ProcessPendingCalls();
        lock.lock();
        FCond.wait_for(lock, std::chrono::milliseconds(20), done);
      }
    } else {
      FCond.wait(lock, done);
    }
    lock.unlock();
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach();
    else
      FThread.join();
  }

  // A private copy of the record travels with the report.
  void Post(const TTerminateInfo &info) {
    std::lock_guard lock(FMutex);
    FQueue.push_back(info);
    FCond.notify_all();
  }

private:
  void Execute() {
    std::unique_lock lock(FMutex);
    for (;;) {
      FCond.wait(lock, [this] { return !FQueue.empty() || FStopping; });
      if (FQueue.empty())
        break;
      TTerminateInfo info = std::move(FQueue.front());
      FQueue.pop_front();
      lock.unlock();
      try {
        FDeliver(info);
      } catch (const std::exception &e) {
        FFLogger().Log(nullptr, llQuiet, e.what());
      } catch (...) {
      }
      lock.lock();
    }
    FDone = true;
    FCond.notify_all();
  }

  TDeliver FDeliver;
  std::mutex FMutex;
  std::condition_variable FCond;
  std::deque<TTerminateInfo> FQueue;
  bool FStopping = false;
  bool FDone = false;
  std::thread FThread;
};

// Marks an operation that holds task pointers outside the list lock; tasks
// taken out of the list meanwhile are freed when the last such operation
// ends.
class TBusyScope {
public:
  explicit TBusyScope(TCustomFFmpegVCL &owner) : FOwner(owner) { ++FOwner.FBusy; }
  ~TBusyScope() {
    --FOwner.FBusy;
    FOwner.FreeDiscardedIfSafe();
  }
  TBusyScope(const TBusyScope &) = delete;
  TBusyScope &operator=(const TBusyScope &) = delete;

private:
  TCustomFFmpegVCL &FOwner;
};

// ---------------------------------------------------------------------------
// TFFmpegList

TFFmpegList::~TFFmpegList() {
  Clear();
}

int TFFmpegList::Add(std::unique_ptr<TFFmpegTaskBase> task) {
  std::lock_guard lock(FMutex);
  FItems.push_back(std::move(task));
  return static_cast<int>(FItems.size()) - 1;
}

int TFFmpegList::Count() const {
  std::lock_guard lock(FMutex);
  return static_cast<int>(FItems.size());
}

TFFmpegTaskBase *TFFmpegList::Item(int index) const {
  std::lock_guard lock(FMutex);
  if (index < 0 || index >= static_cast<int>(FItems.size()))
    return nullptr;
  return FItems[static_cast<size_t>(index)].get();
}

int TFFmpegList::IndexOf(const TFFmpegTaskBase *task) const {
  std::lock_guard lock(FMutex);
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == task)
      return static_cast<int>(i);
  return -1;
}

std::unique_ptr<TFFmpegTaskBase> TFFmpegList::Extract(int index) {
  std::lock_guard lock(FMutex);
  if (index < 0 || index >= static_cast<int>(FItems.size()))
    return nullptr;
  auto task = std::move(FItems[static_cast<size_t>(index)]);
  FItems.erase(FItems.begin() + index);
  return task;
}

std::vector<std::unique_ptr<TFFmpegTaskBase>> TFFmpegList::ExtractAll() {
  std::lock_guard lock(FMutex);
  return std::exchange(FItems, {});
}

std::vector<TFFmpegTaskBase *> TFFmpegList::Snapshot() const {
  std::lock_guard lock(FMutex);
  std::vector<TFFmpegTaskBase *> tasks;
  tasks.reserve(FItems.size());
  for (const auto &t : FItems)
    tasks.push_back(t.get());
  return tasks;
}

void TFFmpegList::Clear() {
  // Free outside the lock: a freed task waits for its run, which may look
  // itself up in the list.
  auto tasks = ExtractAll();
  tasks.clear();
}

// ---------------------------------------------------------------------------
// TCustomFFmpegVCL

TCustomFFmpegVCL::TCustomFFmpegVCL() : FAVProbe(std::make_unique<TAVProbe>()) {}

TCustomFFmpegVCL::~TCustomFFmpegVCL() {
  Shutdown();
}

void TCustomFFmpegVCL::Shutdown() {
  // Stop first, with the draining wait, so that no worker is left waiting
  // for the main thread or holding an event lock; then free the tasks, then
  // the terminate-event thread (delivering what it still holds), and only
  // then the locks (members, destroyed last).
  DropInputsAhead();
  Stop(true);
  std::vector<std::unique_ptr<TFFmpegTaskBase>> discarded;
  {
    std::lock_guard lock(FDiscardMutex);
    discarded.swap(FDiscarded);
  }
  discarded.clear(); // outside the lock: a freed task may still report
  FTasks.Clear();
  std::unique_ptr<TDoTerminateThread> eventThread;
  {
    std::lock_guard lock(FTerminateLock);
    eventThread = std::move(FTerminateThread);
  }
  eventThread.reset();
}

bool TCustomFFmpegVCL::LoadAVLib(const std::string &libPath) {
  FFLoader().SetLibPath(libPath);
  if (FFLoader().LoadLibs(CONVERTER_LIBS))
    return true;
  SetLastErrMsg(FFLoader().LastErrMsg());
  return false;
}

void TCustomFFmpegVCL::RefuseWhileWorking(const char *operation) const {
  if (!FWorking)
    return;
  char buf[128];
  std::snprintf(buf, sizeof buf, "Cannot %s while working.", operation);
  throw EFFmpegMisuse(buf);
}

TFFmpegTaskBase *TCustomFFmpegVCL::TaskAt(int taskIndex) const {
  TFFmpegTaskBase *task = FTasks.Item(taskIndex);
  if (!task)
    throw EFFmpegMisuse(FormatInt("List index out of bounds (%d)", taskIndex));
  return task;
}

std::string TCustomFFmpegVCL::LastErrMsg() const {
  std::lock_guard lock(FFieldMutex);
  return FLastErrMsg;
}

void TCustomFFmpegVCL::SetLastErrMsg(const std::string &text) {
  std::lock_guard lock(FFieldMutex);
  FLastErrMsg = text;
}

TTaskFactory TCustomFFmpegVCL::TaskFactory() const {
  std::lock_guard lock(FFieldMutex);
  return FTaskFactory;
}

void TCustomFFmpegVCL::SetTaskFactory(TTaskFactory factory) {
  DropInputsAhead();
  std::lock_guard lock(FFieldMutex);
  FTaskFactory = std::move(factory);
}

int TCustomFFmpegVCL::AddTask(const std::string &fileName, TInputOptions *options) {
  RefuseWhileWorking("AddTask");
  FreeDiscardedIfSafe();
  // The task set up before has been given what it needs: it waits without
  // its files from now on.
  ReleaseLiveTask();
  if (options && options->FileName.empty())
    options->FileName = fileName;

  std::unique_ptr<TFFmpegTaskBase> task;
  std::string error;
  bool madeAhead = false;
  if (FAhead) {
    madeAhead = FAhead->Take(fileName, options, FVerboseLevel, task, error);
    if (!madeAhead)
      DropInputsAhead(); // not what was announced: the rest is not either
  }
  if (!madeAhead)
    task = MakeInputTask(TaskFactory(), FVerboseLevel, fileName, options, error);
  if (!task) {
    SetLastErrMsg(error);
    return -1;
  }

  try {
    task->SetPreviewFlag(PREVIEW_WINDOW, FPreview);
    task->SetPreviewFlag(PREVIEW_BITMAP, FPreviewBitmap);
    task->OnPreviewBitmap = [this](TFFmpegTaskBase *t, TBitmap24 *bitmap, int32_t frameNumber, int64_t pts) {
      DoPreviewBitmap(t, bitmap, frameNumber, pts);
    };
    if (auto *transcoder = dynamic_cast<TFFmpeg *>(task.get()))
      AttachInputProbes(*transcoder);

    task->OnProgress = [this](TFFmpegTaskBase *t, const TProgressInfo &info) { DoProgress(t, info); };
    task->OnTerminate = [this](TFFmpegTaskBase *t) { DoTerminate(t); };
    FLiveTask = task.get();
    return FTasks.Add(std::move(task));
  } catch (const std::exception &e) {
    SetLastErrMsg(e.what());
    return -1;
  }
}

void TCustomFFmpegVCL::OpenInputsAhead(std::vector<TInputAhead> inputs, int threads) {
  RefuseWhileWorking("OpenInputsAhead");
  DropInputsAhead();
  if (threads < 2 || inputs.size() < 2)
    return;
  // As AddTask will have it when it compares.
  for (auto &input : inputs)
    if (input.Options && input.Options->FileName.empty())
      input.Options->FileName = input.FileName;
  FAhead = std::make_unique<TInputsAhead>(std::move(inputs), threads, TaskFactory(), FVerboseLevel);
}

void TCustomFFmpegVCL::DropInputsAhead() {
  FAhead.reset();
}

void TCustomFFmpegVCL::AttachInputProbes(TFFmpeg &transcoder) {
  // The probe of an input reports on the task's opened input without
  // opening the file again; the task owns both and frees the probe first.
  for (int i = 0; i < transcoder.InputFileCount() && i < TFFmpeg::MAX_FILES; ++i) {
    auto &slot = transcoder.InputProbes[static_cast<size_t>(i)];
    if (slot && slot->FormatContext() == transcoder.InputContext(i))
      continue;
    auto probe = std::make_unique<TAVProbe>();
    probe->AttachContext(transcoder.InputContext(i));
    slot = std::move(probe);
  }
}

void TCustomFFmpegVCL::ReleaseLiveTask() {
  TFFmpegTaskBase *live = std::exchange(FLiveTask, nullptr);
  if (live && FTasks.IndexOf(live) >= 0)
    live->ReleaseFiles();
}

bool TCustomFFmpegVCL::SetOutputFile(int taskIndex, const std::string &fileName, TOutputOptions *options) {
  RefuseWhileWorking("SetOutputFile");
  TFFmpegTaskBase *task = TaskAt(taskIndex);
  if (task != FLiveTask) {
    // Only one waiting task holds its files: the one being set up.
    ReleaseLiveTask();
    if (task->FilesReleased()) {
      if (!task->ReopenFiles()) {
        SetLastErrMsg(task->LastErrMsg());
        return false;
      }
      if (auto *transcoder = dynamic_cast<TFFmpeg *>(task))
        AttachInputProbes(*transcoder);
    }
    FLiveTask = task;
  }

  const int outputIndex = task->OutputFileCount();
  if (outputIndex >= task->FileLimit) {
    SetLastErrMsg(FormatInt("max output files %d reached", task->FileLimit));
    return false;
  }
  auto *transcoder = dynamic_cast<TFFmpeg *>(task);
  const bool haveSlot = transcoder && outputIndex >= 0 && outputIndex < TFFmpeg::MAX_FILES;
  const auto clearSlot = [&] {
    if (haveSlot)
      transcoder->OutputRecords[static_cast<size_t>(outputIndex)].reset();
  };

  try {
    bool join = false;
    if (options) {
      if (options->FileName.empty())
        options->FileName = fileName;
      if (haveSlot)
        transcoder->OutputRecords[static_cast<size_t>(outputIndex)] = std::make_unique<TOutputOptions>(*options);
      task->ApplyOutputRecord(*options);
      if (options->CustomHook)
        task->OnCustomHook = [this](TFFmpegTaskBase *t, TBitmap24 *bitmap, int32_t frameNumber, int64_t pts,
                                    bool &update,
                                    bool &stop) { DoCustomHook(t, bitmap, frameNumber, pts, update, stop); };
      join = options->Join;
    } else {
      clearSlot();
    }

    if (task->OpenOutputFile(fileName, join) < 0) {
      SetLastErrMsg(task->LastErrMsg());
      clearSlot();
      return false;
    }
    if (options)
      task->ApplyAdditionalStreams(*options);
    return true;
  } catch (const std::exception &e) {
    SetLastErrMsg(e.what());
    // No output was added: the record copy has no file to belong to.
    if (task->OutputFileCount() == outputIndex)
      clearSlot();
    return false;
  }
}

void TCustomFFmpegVCL::RemoveTask(int taskIndex) {
  RefuseWhileWorking("RemoveTask");
  if (TaskAt(taskIndex) == FLiveTask)
    FLiveTask = nullptr;
  std::vector<std::unique_ptr<TFFmpegTaskBase>> removed;
  removed.push_back(FTasks.Extract(taskIndex));
  Discard(std::move(removed));
}

void TCustomFFmpegVCL::ClearTasks() {
  if (FWorking && !FAllDone)
    throw EFFmpegMisuse("Cannot ClearTasks while working.");
  {
    std::lock_guard lock(FTerminateLock);
    FFinishedCount = 0;
    FRemainingCount = 0;
    FNextTaskIndex = -1;
    FAllDone = false;
    FThreaded = false;
    FWorking = false;
  }
  SetLastErrMsg("");
  DropInputsAhead();
  FLiveTask = nullptr;
  Discard(FTasks.ExtractAll());
}

void TCustomFFmpegVCL::Discard(std::vector<std::unique_ptr<TFFmpegTaskBase>> tasks) {
  {
    std::lock_guard lock(FDiscardMutex);
    for (auto &t : tasks)
      FDiscarded.push_back(std::move(t));
  }
  FreeDiscardedIfSafe();
}

void TCustomFFmpegVCL::FreeDiscardedIfSafe() {
  // A task must not be freed under a thread that is inside its run or end
  // notification (an inline terminate handler that clears the list), nor
  // while Stop or StartTask walk the tasks.
  if (FBusy > 0 || TFFmpegTaskBase::InTaskContext())
    return;
  std::vector<std::unique_ptr<TFFmpegTaskBase>> tasks;
  {
    std::lock_guard lock(FDiscardMutex);
    tasks.swap(FDiscarded);
  }
  tasks.clear(); // each task stops and waits for its run
}

void TCustomFFmpegVCL::StartTask(int threadCount) {
  RefuseWhileWorking("StartTask");
  DropInputsAhead();
  TBusyScope busy(*this);
  // Every task waits without its files until its own start.
  ReleaseLiveTask();
  const bool threaded = threadCount > 0;
  {
    std::lock_guard lock(FTerminateLock);
    FFinishedCount = 0;
    FNextTaskIndex = 0;
    FRemainingCount = FTasks.Count();
    FAllDone = false;
    FThreaded = threaded;
    FWorking = true;
  }
  int left = threadCount;
  for (;;) {
    TFFmpegTaskBase *task;
    {
      // Claimed under the terminate lock, so a task that ends at once and
      // starts the next one from its own thread cannot take the same index.
      std::lock_guard lock(FTerminateLock);
      task = ClaimNextTask();
    }
    if (!task)
      break;
    // Started outside the lock: an inline run must not keep Stop, called
    // from another thread, from reaching its tasks.
    task->Start(threaded, FThreadPriority);
    if (threaded && --left <= 0)
      break;
  }
}

TFFmpegTaskBase *TCustomFFmpegVCL::ClaimNextTask() {
  bool skipped = false;
  while (FRemainingCount > 0) {
    --FRemainingCount;
    TFFmpegTaskBase *task = FTasks.Item(FNextTaskIndex++);
    if (task && !task->IsTerminated()) {
      task->ProgressInterval = static_cast<int64_t>(FProgressInterval) * 1000;
      return task;
    }
    // Stopped before this run started: its terminate report was made then
    // and it will not run again. Count it, or the run would never end.
    ++FFinishedCount;
    skipped = true;
  }
  if (skipped && !FAllDone && FFinishedCount >= FTasks.Count())
    AllDoneReport();
  return nullptr;
}

void TCustomFFmpegVCL::Pause() {
  for (TFFmpegTaskBase *task : FTasks.Snapshot())
    task->Pause();
}

void TCustomFFmpegVCL::Resume() {
  for (TFFmpegTaskBase *task : FTasks.Snapshot())
    task->Resume();
}

void TCustomFFmpegVCL::Stop(bool wait) {
  TBusyScope busy(*this);
  {
    std::lock_guard lock(FTerminateLock);
    FRemainingCount = 0;
  }
  const bool mayWait = wait && tlsTerminateDispatch == 0;
  for (TFFmpegTaskBase *task : FTasks.Snapshot())
    task->Terminate(mayWait);
}

int TCustomFFmpegVCL::TaskCount() const {
  return FTasks.Count();
}

TFFmpegTaskBase *TCustomFFmpegVCL::Task(int taskIndex) const {
  return FTasks.Item(taskIndex);
}

TAVProbe *TCustomFFmpegVCL::InputProbe(int taskIndex, int fileIndex) const {
  auto *transcoder = dynamic_cast<TFFmpeg *>(FTasks.Item(taskIndex));
  if (!transcoder || fileIndex < 0 || fileIndex >= TFFmpeg::MAX_FILES)
    return nullptr;
  return transcoder->InputProbe(fileIndex);
}

// ---- Properties ----

std::string TCustomFFmpegVCL::About() const {
  std::lock_guard lock(FFieldMutex);
  return FAbout;
}

void TCustomFFmpegVCL::SetAbout(const std::string &text) {
  std::lock_guard lock(FFieldMutex);
  FAbout = text;
}

void TCustomFFmpegVCL::SetPreview(bool value) {
  for (TFFmpegTaskBase *task : FTasks.Snapshot())
    task->SetPreviewFlag(PREVIEW_WINDOW, value);
  FPreview = value;
}

void TCustomFFmpegVCL::SetPreviewBitmap(bool value) {
  for (TFFmpegTaskBase *task : FTasks.Snapshot())
    task->SetPreviewFlag(PREVIEW_BITMAP, value);
  FPreviewBitmap = value;
}

void TCustomFFmpegVCL::SetProgressInterval(int32_t ms) {
  FProgressInterval = ms <= 100 ? 100 : ms;
}

TCustomHookEvent TCustomFFmpegVCL::OnCustomHook() const {
  std::lock_guard lock(FFieldMutex);
  return FOnCustomHook;
}
void TCustomFFmpegVCL::SetOnCustomHook(TCustomHookEvent handler) {
  std::lock_guard lock(FFieldMutex);
  FOnCustomHook = std::move(handler);
}
TPreviewBitmapEvent TCustomFFmpegVCL::OnPreviewBitmap() const {
  std::lock_guard lock(FFieldMutex);
  return FOnPreviewBitmap;
}
void TCustomFFmpegVCL::SetOnPreviewBitmap(TPreviewBitmapEvent handler) {
  std::lock_guard lock(FFieldMutex);
  FOnPreviewBitmap = std::move(handler);
}
TProgressEvent TCustomFFmpegVCL::OnProgress() const {
  std::lock_guard lock(FFieldMutex);
  return FOnProgress;
}
void TCustomFFmpegVCL::SetOnProgress(TProgressEvent handler) {
  std::lock_guard lock(FFieldMutex);
  FOnProgress = std::move(handler);
}
TTerminateEvent TCustomFFmpegVCL::OnTerminate() const {
  std::lock_guard lock(FFieldMutex);
  return FOnTerminate;
}
void TCustomFFmpegVCL::SetOnTerminate(TTerminateEvent handler) {
  std::lock_guard lock(FFieldMutex);
  FOnTerminate = std::move(handler);
}

// ---- Event dispatch ----

void TCustomFFmpegVCL::DoCustomHook(TFFmpegTaskBase *task, TBitmap24 *bitmap, int32_t frameNumber, int64_t pts,
                                    bool &update, bool &stop) {
  const TCustomHookEvent handler = OnCustomHook();
  if (!handler)
    return;
  std::lock_guard lock(FHookLock);
  FHookInfo.TaskIndex = FTasks.IndexOf(task);
  FHookInfo.Bitmap = bitmap;
  FHookInfo.FrameNumber = frameNumber;
  FHookInfo.PTS = pts;
  FHookInfo.Update = update;
  FHookInfo.StopHook = stop;
  if (bitmap) {
    std::lock_guard canvas(bitmap->CanvasLock());
    handler(this, &FHookInfo);
  } else {
    handler(this, &FHookInfo);
  }
  update = FHookInfo.Update;
  stop = FHookInfo.StopHook;
}

void TCustomFFmpegVCL::DoPreviewBitmap(TFFmpegTaskBase *task, TBitmap24 *bitmap, int32_t frameNumber, int64_t pts) {
  const TPreviewBitmapEvent handler = OnPreviewBitmap();
  if (!handler)
    return;
  std::lock_guard lock(FPreviewLock);
  FPreviewInfo.TaskIndex = FTasks.IndexOf(task);
  FPreviewInfo.Bitmap = bitmap;
  FPreviewInfo.FrameNumber = frameNumber;
  FPreviewInfo.PTS = pts;
  if (FTriggerEventInMainThread && !MainThread::IsMainThread())
    MainThread::CallInMainThread([&] { handler(this, FPreviewInfo); });
  else
    handler(this, FPreviewInfo);
}

void TCustomFFmpegVCL::DoProgress(TFFmpegTaskBase *task, const TProgressInfo &info) {
  const TProgressEvent handler = OnProgress();
  if (!handler)
    return;
  std::lock_guard lock(FProgressLock);
  FProgressInfo = info;
  FProgressInfo.TaskIndex = FTasks.IndexOf(task);
  if (FTriggerEventInMainThread && !MainThread::IsMainThread())
    MainThread::CallInMainThread([&] { handler(this, &FProgressInfo); });
  else
    handler(this, &FProgressInfo);
}

void TCustomFFmpegVCL::DoTerminate(TFFmpegTaskBase *task) {
  std::lock_guard lock(FTerminateLock);
  TDispatchScope dispatch;
  if (!task) {
    AllDoneReport();
    return;
  }
  const int index = FTasks.IndexOf(task);
  if (index < 0)
    return; // taken out of the list (cleared): the report has no place any more
  if (const TTerminateEvent handler = OnTerminate()) {
    FTerminateInfo.TaskIndex = index;
    FTerminateInfo.Finished = task->Finished();
    FTerminateInfo.Exception = task->ExceptionRaised();
    FTerminateInfo.ExceptionMsg = task->ExceptionMsg();
    FTerminateInfo.DecodeErrors = task->DecodeErrorCount();
    FTerminateInfo.OutputFileName = task->WrittenOutputName();
    RaiseTerminate(handler, FTerminateInfo);
  }
  ++FFinishedCount;
  if (FRemainingCount > 0) {
    if (FThreaded) {
      if (TFFmpegTaskBase *next = ClaimNextTask())
        next->Start(true, FThreadPriority);
    }
  } else if (FFinishedCount >= FTasks.Count()) {
    AllDoneReport();
  }
}

void TCustomFFmpegVCL::RaiseTerminate(const TTerminateEvent &handler, const TTerminateInfo &info) {
  if (FThreaded) {
    if (!FTerminateThread)
      FTerminateThread = std::make_unique<TDoTerminateThread>([this](const TTerminateInfo &report) {
        // The handler current at delivery time: one detached meanwhile is
        // not called any more.
        if (const TTerminateEvent current = OnTerminate())
          current(this, report);
      });
    FTerminateThread->Post(info);
    return;
  }
  // A handler's exception must not skip the counting that follows.
  try {
    handler(this, info);
  } catch (const std::exception &e) {
    FFLogger().Log(this, llQuiet, e.what());
  } catch (...) {
  }
}

void TCustomFFmpegVCL::AllDoneReport() {
  // AllDone first: the handler of this report may call ClearTasks.
  FAllDone = true;
  if (const TTerminateEvent handler = OnTerminate()) {
    FTerminateInfo.TaskIndex = -1;
    FTerminateInfo.Finished = true;
    FTerminateInfo.Exception = false;
    FTerminateInfo.ExceptionMsg.clear();
    FTerminateInfo.DecodeErrors = 0;
    FTerminateInfo.OutputFileName.clear();
    RaiseTerminate(handler, FTerminateInfo);
  }
}
