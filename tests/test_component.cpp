// The conversion component against a transcoder stand-in: task list set-up,
// refusals, runs on worker threads and inline, stop, pause, events and the
// threads they arrive on, destruction during a run.
//
// Test labels: threads

#include "component/FFmpegVCL.h"
#include "core/MainThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sched.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// How a stand-in task's transcode behaves.
enum class TMode {
  Quick, // one progress report, one hooked frame, then a clean end
  Gate,  // loops "packets" calling CheckPause until released or stopped
  Throw, // fails with an engine error
};

// Shared between a test and the stand-in tasks it makes.
struct TControl {
  std::vector<TMode> Modes; // by creation order; Quick beyond the end
  // Incremented by each TStubTask constructor; the old value picks that task's mode from Modes.
  std::atomic<int> Created{0};
  // Ends every Gate loop; TearDown sets it so that destroying the component does not wait forever
  // on gated tasks.
  std::atomic<bool> Release{false};
  // Tasks currently inside Transcode, next to the highest such count seen, which bounds how many
  // ran at once.
  std::atomic<int> Running{0};
  std::atomic<int> MaxRunning{0};
  // Counts Transcode calls and never goes down, so tests wait on it to know a task has begun.
  std::atomic<int> Started{0};
  // Gate loop iterations: growth shows a task running, and no growth shows it held by a pause.
  std::atomic<long> Packets{0};
  // Set by a Gate loop that found its own task paused.
  std::atomic<bool> SawPauseGate{false};
  // Counts FreePreviewer calls across all tasks.
  std::atomic<int> FreedPreviewers{0};

  // Guards the vectors and hook flags below, which worker threads append to or write.
  std::mutex Mutex;
  // One entry per Transcode call, in call order: the thread id, then in the next vectors the
  // progress interval the task saw and the scheduling policy and nice value of its thread.
  std::vector<pid_t> RunThreads;
  std::vector<int64_t> ProgressIntervals;
  std::vector<int> Policies;
  std::vector<int> Nices;
  // The hook's flags as the handler handed them back; they start from the values the task passes
  // in.
  bool HookUpdate = true;
  bool HookStop = false;

  // Tasks beyond the listed modes run Quick.
  TMode ModeFor(int n) const {
    return n < static_cast<int>(Modes.size()) ? Modes[static_cast<size_t>(n)] : TMode::Quick;
  }
};

class TStubTask : public TFFmpegTaskBase {
public:
  // The mode is fixed at construction from the creation count, so a test must fill Modes before it
  // adds the tasks.
  explicit TStubTask(std::shared_ptr<TControl> control)
      : FControl(std::move(control)), FMode(FControl->ModeFor(FControl->Created++)) {}
  // StopAndWait runs before the stub's own members and FControl are destroyed.
  ~TStubTask() override { StopAndWait(); }

  void PrepareTask() override {}
  void SetVerbose(int level) override { Verbose = level; }
  // A forced format of bogus throws; AddTask turns that into -1 with the text as LastErrMsg, as
  // the failure test checks.
  void ApplyInputRecord(const TInputOptions &options) override {
    if (options.ForceFormat == "bogus")
      throw EFFmpegError("Unknown input format: 'bogus'");
    InputRecord = options;
  }
  // Any name containing missing fails with a file-system style message instead of throwing.
  bool OpenInputFile(const std::string &fileName) override {
    if (fileName.find("missing") != std::string::npos) {
      SetLastErrMsg(fileName + ": No such file or directory");
      return false;
    }
    ++FInputs;
    return true;
  }
  void ApplyOutputRecord(const TOutputOptions &options) override {
    if (options.VideoCodec == "bogus")
      throw EFFmpegError("Unknown encoder 'bogus'");
  }
  // Returns the new output's index, or -1 for names containing unwritable.
  int OpenOutputFile(const std::string &fileName, bool) override {
    if (fileName.find("unwritable") != std::string::npos) {
      SetLastErrMsg(fileName + ": Permission denied");
      return -1;
    }
    return FOutputs++;
  }
  void ApplyAdditionalStreams(const TOutputOptions &) override { ++AdditionalStreamSteps; }
  int InputFileCount() const override { return FInputs; }
  int OutputFileCount() const override { return FOutputs; }
  void FreePreviewer() override { ++FControl->FreedPreviewers; }

  // Plays one run. It records its thread and settings, fires the progress, hook and preview events
  // once each when installed, then behaves by mode. Only a run without a stop request ends marked
  // finished.
  void Transcode() override {
    TControl &c = *FControl;
    // Counts the task as running for exactly its Transcode call, including a throw, and raises
    // MaxRunning by compare-and-swap because several workers may enter at once.
    struct TRunningScope {
      TControl &C;
      explicit TRunningScope(TControl &c) : C(c) {
        const int now = ++C.Running;
        int max = C.MaxRunning;
        // compare_exchange_weak reloads max on failure, so the loop ends once MaxRunning is at
        // least now.
        while (now > max && !C.MaxRunning.compare_exchange_weak(max, now)) {
        }
        ++C.Started;
      }
      ~TRunningScope() { --C.Running; }
    } running(c);
    {
      std::lock_guard lock(c.Mutex);
      c.RunThreads.push_back(gettid());
      c.ProgressIntervals.push_back(ProgressInterval);
      c.Policies.push_back(sched_getscheduler(0));
      // With a thread id, getpriority reads that thread's own nice value, since on Linux nice is
      // per thread.
      c.Nices.push_back(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
    }
    if (OnProgress) {
      TProgressInfo info;
      info.FileIndex = 0;
      info.FrameNumber = 42;
      info.TotalSize = 4096;
      info.Time = 1500000;
      OnProgress(this, info);
    }
    if (OnCustomHook) {
      TBitmap24 bitmap(16, 8);
      bool update = true, stop = false;
      // The handler may change update and stop; they are stored so tests can see what it handed
      // back.
      OnCustomHook(this, &bitmap, 7, 280000, update, stop);
      std::lock_guard lock(c.Mutex);
      c.HookUpdate = update;
      c.HookStop = stop;
    }
    if (OnPreviewBitmap) {
      TBitmap24 bitmap(8, 8);
      OnPreviewBitmap(this, &bitmap, 3, 120000);
    }
    switch (FMode) {
    case TMode::Quick:
      break;
    case TMode::Throw:
      throw EFFmpegError("Invalid data found when processing input");
    case TMode::Gate:
      while (!c.Release) {
        if (IsPaused())
          c.SawPauseGate = true;
        // Paused, CheckPause holds the loop so no packets are counted; once a stop is requested
        // the task returns without SetFinished.
        if (CheckPause())
          return; // stopped: not finished
        ++c.Packets;
        std::this_thread::sleep_for(1ms);
      }
      break;
    }
    // A Quick or released Gate run counts as finished unless a stop came in meanwhile.
    SetFinished(!StopRequested());
  }

  // Public so tests can read what the component passed in; -1 means SetVerbose was never called.
  int Verbose = -1;
  TInputOptions InputRecord;
  int AdditionalStreamSteps = 0;

private:
  std::shared_ptr<TControl> FControl;
  TMode FMode;
  int FInputs = 0;
  int FOutputs = 0;
};

// One terminate report plus the id of the thread that delivered it.
struct TReport {
  int TaskIndex;
  bool Finished;
  bool Exception;
  std::string Msg;
  pid_t Thread;
};

// Terminate reports, in arrival order.
class TRecorder {
public:
  // Handlers call this from whichever thread fires them, so every access locks.
  void Add(const TTerminateInfo &info) {
    std::lock_guard lock(FMutex);
    FReports.push_back({info.TaskIndex, info.Finished, info.Exception, info.ExceptionMsg, gettid()});
  }
  std::vector<TReport> Reports() const {
    std::lock_guard lock(FMutex);
    return FReports;
  }
  size_t Count() const {
    std::lock_guard lock(FMutex);
    return FReports.size();
  }
  // The all-done report carries index -1.
  bool HasAllDone() const {
    std::lock_guard lock(FMutex);
    return std::any_of(FReports.begin(), FReports.end(), [](const TReport &r) { return r.TaskIndex == -1; });
  }
  std::vector<int> Indexes() const {
    std::vector<int> out;
    for (const auto &r : Reports())
      out.push_back(r.TaskIndex);
    return out;
  }

private:
  mutable std::mutex FMutex;
  std::vector<TReport> FReports;
};

// Runs main-thread calls until pred holds; the limit only turns a hang into
// a failure.
template <typename Pred> bool WaitUntil(Pred pred) {
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > limit)
      return false;
    // Each pass runs queued main-thread calls, which is how main-thread events are delivered while
    // a test waits.
    MainThread::WaitAndProcess(5ms);
  }
  return true;
}

class ComponentTest : public ::testing::Test {
protected:
  // Each test gets a fresh component whose tasks are TStubTask instances sharing Control. The
  // handlers capture the shared pointers by value, so they stay valid however long the component
  // lives.
  void SetUp() override {
    Comp = std::make_unique<TFFmpegVCL>();
    Comp->SetTaskFactory([c = Control] { return std::make_unique<TStubTask>(c); });
    Comp->SetOnTerminate([r = Recorder](TCustomFFmpegVCL *, const TTerminateInfo &info) { r->Add(info); });
  }
  void TearDown() override {
    if (Comp) {
      // Gated tasks would never end on their own; releasing them lets the component's destruction
      // finish.
      Control->Release = true;
      Comp.reset();
    }
  }

  // Adds n tasks, each with an output unless listed in withoutOutput.
  void AddTasks(int n, std::set<int> withoutOutput = {}) {
    for (int i = 0; i < n; ++i) {
      // Task i must land at index i, which assumes an empty list; a failure prints the component's
      // message.
      ASSERT_EQ(Comp->AddTask("in" + std::to_string(i) + ".mp4"), i) << Comp->LastErrMsg();
      if (!withoutOutput.count(i)) {
        ASSERT_TRUE(Comp->SetOutputFile(i, "out" + std::to_string(i) + ".mp4")) << Comp->LastErrMsg();
      }
    }
  }
  // The cast holds while the factory set in SetUp is in place, since it makes only TStubTask.
  TStubTask *Stub(int i) { return static_cast<TStubTask *>(Comp->Task(i)); }
  bool WaitReports(size_t n) {
    return WaitUntil([&] { return Recorder->Count() >= n; });
  }

  std::shared_ptr<TControl> Control = std::make_shared<TControl>();
  std::shared_ptr<TRecorder> Recorder = std::make_shared<TRecorder>();
  std::unique_ptr<TFFmpegVCL> Comp;
};

// ---------------------------------------------------------------------------
// Properties

TEST_F(ComponentTest, DefaultsAndVersion) {
  EXPECT_EQ(Comp->Version(), "3.3");
  // In milliseconds here; the task receives it in microseconds, as a later test checks.
  EXPECT_EQ(Comp->ProgressInterval(), 500);
  EXPECT_EQ(Comp->ThreadPriority(), TThreadPriority::tpNormal);
  EXPECT_TRUE(Comp->TriggerEventInMainThread());
  EXPECT_FALSE(Comp->Preview());
  EXPECT_FALSE(Comp->PreviewBitmap());
  EXPECT_EQ(Comp->VerboseLevel(), 1);
  EXPECT_EQ(Comp->TaskCount(), 0);
  EXPECT_FALSE(Comp->Working());
  EXPECT_NE(Comp->AVProbe(), nullptr);
}

TEST_F(ComponentTest, ProgressIntervalIsClampedAt100) {
  // Values below 100, zero and negatives included, read back as 100; larger values are kept.
  const std::pair<int, int> cases[] = {{50, 100}, {100, 100}, {101, 101}, {0, 100}, {-20, 100}, {2000, 2000}};
  for (const auto &[written, read] : cases) {
    Comp->SetProgressInterval(written);
    EXPECT_EQ(Comp->ProgressInterval(), read) << "written " << written;
  }
}

TEST_F(ComponentTest, TaskTakesProgressIntervalInMicrosecondsWhenStarted) {
  AddTasks(1);
  Comp->SetProgressInterval(250);
  // Inline run: StartTask(0) returns after the task, so its interval can be read at once, and 250
  // ms arrives as 250000 µs.
  Comp->StartTask(0);
  std::lock_guard lock(Control->Mutex);
  ASSERT_EQ(Control->ProgressIntervals.size(), 1u);
  EXPECT_EQ(Control->ProgressIntervals[0], 250000);
}

TEST_F(ComponentTest, PreviewFlagsReachExistingAndLaterTasks) {
  AddTasks(1);
  Comp->SetPreview(true);
  // Flags set on the component reach tasks already in the list as well as tasks added later.
  EXPECT_EQ(Stub(0)->PreviewFlags(), PREVIEW_WINDOW);
  Comp->SetPreviewBitmap(true);
  EXPECT_EQ(Stub(0)->PreviewFlags(), PREVIEW_WINDOW | PREVIEW_BITMAP);
  ASSERT_EQ(Comp->AddTask("later.mp4"), 1);
  EXPECT_EQ(Stub(1)->PreviewFlags(), PREVIEW_WINDOW | PREVIEW_BITMAP);

  // Clearing the window bit frees the previewers of the tasks that had it.
  Comp->SetPreview(false);
  EXPECT_EQ(Stub(0)->PreviewFlags(), PREVIEW_BITMAP);
  EXPECT_EQ(Stub(1)->PreviewFlags(), PREVIEW_BITMAP);
  // Both tasks had the window bit, so each freed its previewer once.
  EXPECT_EQ(Control->FreedPreviewers, 2);
}

// ---------------------------------------------------------------------------
// Building the list

TEST_F(ComponentTest, AddTaskAppliesRecordAndVerbosity) {
  Comp->SetVerboseLevel(3);
  TInputOptions in;
  in.ForceFormat = "mp4";
  ASSERT_EQ(Comp->AddTask("clip.mov", &in), 0);
  EXPECT_EQ(in.FileName, "clip.mov") << "an empty file name is filled in the caller's record";
  EXPECT_EQ(Stub(0)->InputRecord.FileName, "clip.mov");
  EXPECT_EQ(Stub(0)->InputRecord.ForceFormat, "mp4");
  EXPECT_EQ(Stub(0)->Verbose, 3);

  // A non-empty file name in the record wins over the AddTask argument and is left unchanged.
  in.FileName = "kept.mov";
  ASSERT_EQ(Comp->AddTask("clip2.mov", &in), 1);
  EXPECT_EQ(in.FileName, "kept.mov");
}

TEST_F(ComponentTest, AddTaskFailuresReturnMinusOneWithReason) {
  EXPECT_EQ(Comp->AddTask("/nowhere/missing.mp4"), -1);
  EXPECT_EQ(Comp->LastErrMsg(), "/nowhere/missing.mp4: No such file or directory");

  TInputOptions in;
  in.ForceFormat = "bogus";
  EXPECT_EQ(Comp->AddTask("clip.mp4", &in), -1);
  EXPECT_EQ(Comp->LastErrMsg(), "Unknown input format: 'bogus'");
  EXPECT_EQ(Comp->TaskCount(), 0);
  EXPECT_EQ(Recorder->Count(), 0u) << "a task that failed to open reports nothing";
}

TEST_F(ComponentTest, DefaultTranscoderFailsOnMissingInput) {
  Comp->SetTaskFactory(nullptr); // back to TFFmpeg
  EXPECT_EQ(Comp->AddTask("/nowhere/missing-input.mp4"), -1);
  // Only non-emptiness is checked, because the text comes from the libraries.
  EXPECT_FALSE(Comp->LastErrMsg().empty());
  EXPECT_EQ(Comp->TaskCount(), 0);
}

TEST_F(ComponentTest, SetOutputFileOutcomes) {
  // Task 0 starts with no output, so every output below is set explicitly.
  AddTasks(1, {0});
  TOutputOptions out;
  ASSERT_TRUE(Comp->SetOutputFile(0, "a.mp4", &out));
  EXPECT_EQ(out.FileName, "a.mp4");
  // The extra-stream step runs once per successful SetOutputFile.
  EXPECT_EQ(Stub(0)->AdditionalStreamSteps, 1);
  EXPECT_FALSE(Stub(0)->OnCustomHook) << "the hook is installed only when the record asks for it";

  EXPECT_FALSE(Comp->SetOutputFile(0, "/ro/unwritable.mp4"));
  EXPECT_EQ(Comp->LastErrMsg(), "/ro/unwritable.mp4: Permission denied");

  TOutputOptions bad;
  bad.VideoCodec = "bogus";
  EXPECT_FALSE(Comp->SetOutputFile(0, "b.mp4", &bad));
  EXPECT_EQ(Comp->LastErrMsg(), "Unknown encoder 'bogus'");

  TOutputOptions hooked;
  hooked.CustomHook = true;
  ASSERT_TRUE(Comp->SetOutputFile(0, "c.mp4", &hooked));
  EXPECT_TRUE(Stub(0)->OnCustomHook);
  // Only a.mp4 and c.mp4 opened, so the two refusals left no output behind.
  EXPECT_EQ(Stub(0)->OutputFileCount(), 2);

  // A bad task index is misuse and throws instead of returning false.
  EXPECT_THROW(Comp->SetOutputFile(5, "x.mp4"), EFFmpegMisuse);
  EXPECT_THROW(Comp->SetOutputFile(-1, "x.mp4"), EFFmpegMisuse);
}

TEST_F(ComponentTest, TwentyFirstOutputIsRefused) {
  AddTasks(1, {0});
  // Twenty outputs are accepted; the twenty-first is refused with a message, and the task's count
  // stays at 20.
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(Comp->SetOutputFile(0, "out" + std::to_string(i) + ".mp4"));
  EXPECT_FALSE(Comp->SetOutputFile(0, "out20.mp4"));
  EXPECT_EQ(Comp->LastErrMsg(), "max output files 20 reached");
  EXPECT_EQ(Stub(0)->OutputFileCount(), 20);
}

TEST_F(ComponentTest, RemoveTaskFreesWithoutReport) {
  AddTasks(3);
  // Removal shifts later tasks down, so with three tasks index 2 is gone once 1 is removed.
  Comp->RemoveTask(1);
  EXPECT_EQ(Comp->TaskCount(), 2);
  EXPECT_THROW(Comp->RemoveTask(2), EFFmpegMisuse);
  Comp->ClearTasks();
  EXPECT_EQ(Comp->TaskCount(), 0);
  // Neither removal nor clearing sends terminate reports.
  EXPECT_EQ(Recorder->Count(), 0u);
}

// ---------------------------------------------------------------------------
// Refusals

TEST_F(ComponentTest, OperationsAreRefusedAfterARunUntilClearTasks) {
  AddTasks(1);
  // On return from an inline run everything has ended, yet the component counts as working until
  // ClearTasks.
  Comp->StartTask(0);
  ASSERT_TRUE(Comp->AllDone());

  // Each refusal must throw EFFmpegMisuse with exactly this text.
  const std::pair<const char *, std::function<void()>> ops[] = {
      {"Cannot AddTask while working.", [&] { Comp->AddTask("x.mp4"); }},
      {"Cannot SetOutputFile while working.", [&] { Comp->SetOutputFile(0, "x.mp4"); }},
      {"Cannot RemoveTask while working.", [&] { Comp->RemoveTask(0); }},
      {"Cannot StartTask while working.", [&] { Comp->StartTask(1); }},
  };
  for (const auto &[text, op] : ops) {
    try {
      op();
      ADD_FAILURE() << "not refused: " << text;
    } catch (const EFFmpegMisuse &e) {
      EXPECT_STREQ(e.what(), text);
    }
  }
  EXPECT_EQ(Comp->TaskCount(), 1) << "a refused operation changes nothing";

  Comp->ClearTasks();
  EXPECT_FALSE(Comp->Working());
  EXPECT_EQ(Comp->AddTask("x.mp4"), 0);
}

TEST_F(ComponentTest, ClearTasksIsRefusedDuringARun) {
  // A gated task keeps the run alive, so ClearTasks meets a working component.
  Control->Modes = {TMode::Gate};
  AddTasks(1);
  Comp->StartTask(1);
  try {
    Comp->ClearTasks();
    ADD_FAILURE() << "ClearTasks not refused";
  } catch (const EFFmpegMisuse &e) {
    EXPECT_STREQ(e.what(), "Cannot ClearTasks while working.");
  }
  Control->Release = true;
  // Two reports: the task's own and the all-done one.
  ASSERT_TRUE(WaitReports(2));
  Comp->ClearTasks();
  EXPECT_EQ(Comp->TaskCount(), 0);
}

TEST_F(ComponentTest, EmptyListSetsWorkingAndReportsNothing) {
  // With no tasks nothing ever ends, so the component stays working without any report until Stop.
  Comp->StartTask(1);
  EXPECT_TRUE(Comp->Working());
  EXPECT_FALSE(Comp->AllDone());
  EXPECT_THROW(Comp->AddTask("x.mp4"), EFFmpegMisuse);
  EXPECT_THROW(Comp->ClearTasks(), EFFmpegMisuse);
  Comp->Stop(true);
  // Runs any queued main-thread calls, so a count of zero does not merely mean reports still
  // waiting for delivery.
  MainThread::ProcessPendingCalls();
  EXPECT_EQ(Recorder->Count(), 0u);
}

// ---------------------------------------------------------------------------
// Runs

struct RunCase {
  // The thread count for StartTask, the tasks left without an output, and the tasks whose run
  // throws.
  int Threads;
  std::set<int> WithoutOutput;
  std::set<int> Throwing;
};
// Lets gtest print a case readably in failure messages.
void PrintTo(const RunCase &rc, std::ostream *os) {
  *os << "threads " << rc.Threads << ", " << rc.WithoutOutput.size() << " without output, " << rc.Throwing.size()
      << " throwing";
}

class ComponentRunTest : public ComponentTest, public ::testing::WithParamInterface<RunCase> {};

// Three tasks, one report each (in list order when they run one at a time)
// and the all-done report last.
TEST_P(ComponentRunTest, EveryTaskReportsOnceThenAllDone) {
  const RunCase &rc = GetParam();
  // Modes must be filled before AddTasks, because each stub takes its mode when it is created.
  for (int i = 0; i < 3; ++i)
    Control->Modes.push_back(rc.Throwing.count(i) ? TMode::Throw : TMode::Quick);
  AddTasks(3, rc.WithoutOutput);
  const pid_t mainTid = gettid();

  Comp->StartTask(rc.Threads);
  if (rc.Threads <= 0) {
    // Inline: returns only after everything, reports came on this thread.
    EXPECT_EQ(Recorder->Count(), 4u);
  }
  ASSERT_TRUE(WaitReports(4));
  ASSERT_TRUE(WaitUntil([&] { return Comp->AllDone(); }));
  auto reports = Recorder->Reports();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[3].TaskIndex, -1);
  // With at most one thread tasks run one at a time, so reports keep list order; with two they may
  // interleave, hence the sort below.
  if (rc.Threads <= 1) {
    EXPECT_EQ(Recorder->Indexes(), (std::vector<int>{0, 1, 2, -1}));
  }
  // Only the three task reports are sorted; the all-done report stays last.
  std::sort(reports.begin(), reports.begin() + 3,
            [](const TReport &a, const TReport &b) { return a.TaskIndex < b.TaskIndex; });

  for (int i = 0; i < 3; ++i) {
    const TReport &r = reports[static_cast<size_t>(i)];
    ASSERT_EQ(r.TaskIndex, i);
    // A task without an output reports an exception with this message instead of finishing.
    if (rc.WithoutOutput.count(i)) {
      EXPECT_FALSE(r.Finished);
      EXPECT_TRUE(r.Exception);
      EXPECT_EQ(r.Msg, "At least one output file must be specified");
    } else if (rc.Throwing.count(i)) {
      EXPECT_FALSE(r.Finished);
      EXPECT_TRUE(r.Exception);
      EXPECT_EQ(r.Msg, "Invalid data found when processing input");
    } else {
      EXPECT_TRUE(r.Finished) << "task " << i;
      EXPECT_FALSE(r.Exception);
      EXPECT_EQ(r.Msg, "");
    }
  }
  EXPECT_TRUE(reports[3].Finished);
  EXPECT_FALSE(reports[3].Exception);
  EXPECT_EQ(reports[3].Msg, "");

  std::lock_guard lock(Control->Mutex);
  const std::set<pid_t> runThreads(Control->RunThreads.begin(), Control->RunThreads.end());
  // Threaded runs never exceed the thread count and never run a task on the main thread.
  if (rc.Threads > 0) {
    EXPECT_LE(Control->MaxRunning, rc.Threads);
    EXPECT_EQ(runThreads.count(mainTid), 0u) << "threaded tasks run on worker threads";
    // All reports on one terminate-event thread: neither main nor a worker.
    for (const auto &r : reports) {
      EXPECT_EQ(r.Thread, reports[0].Thread);
      EXPECT_NE(r.Thread, mainTid);
      EXPECT_EQ(runThreads.count(r.Thread), 0u);
    }
  } else {
    // Inline, every run and every report stays on the calling thread.
    EXPECT_EQ(runThreads, std::set<pid_t>{mainTid});
    for (const auto &r : reports)
      EXPECT_EQ(r.Thread, mainTid);
  }
}

// The test name records the thread count and which tasks lack outputs or throw, for instance
// Threads2_NoOutput0_NoOutput1.
INSTANTIATE_TEST_SUITE_P(Runs, ComponentRunTest,
                         ::testing::Values(RunCase{1, {}, {}}, RunCase{0, {}, {}}, RunCase{2, {}, {}},
                                           RunCase{1, {1}, {}}, RunCase{0, {1}, {}}, RunCase{2, {0, 1}, {}},
                                           RunCase{1, {}, {0}}, RunCase{0, {2}, {0}}),
                         [](const auto &info) {
                           std::string name = "Threads" + std::to_string(info.param.Threads);
                           for (int i : info.param.WithoutOutput)
                             name += "_NoOutput" + std::to_string(i);
                           for (int i : info.param.Throwing)
                             name += "_Throws" + std::to_string(i);
                           return name;
                         });

TEST_F(ComponentTest, ThreadCountOneRunsOneTaskAtATime) {
  Control->Modes = {TMode::Gate, TMode::Gate, TMode::Gate};
  AddTasks(3);
  Comp->StartTask(1);
  // Three gated tasks with one thread: once the first has started, no other may run until they are
  // released.
  ASSERT_TRUE(WaitUntil([&] { return Control->Started >= 1; }));
  EXPECT_EQ(Control->Running, 1);
  Control->Release = true;
  ASSERT_TRUE(WaitReports(4));
  // MaxRunning is the peak over the whole run, so a value of one also shows the later tasks ran
  // one by one.
  EXPECT_EQ(Control->MaxRunning, 1);
  EXPECT_EQ(Recorder->Indexes(), (std::vector<int>{0, 1, 2, -1}));
}

// Tasks that end at once start their successor from the dispatcher while
// StartTask is still starting tasks: no index may be taken twice or skipped,
// and the all-done report must never overtake a task's report.
TEST_F(ComponentTest, FastTasksNeverShareOrSkipAnIndex) {
  // Repeated with 1, 2 and 3 threads to give the race many chances; tasks 1 and 3 have no output,
  // so they end at once.
  for (int round = 0; round < 40; ++round) {
    auto recorder = std::make_shared<TRecorder>();
    // A fresh recorder per round keeps earlier rounds' reports out of the counts.
    Comp->SetOnTerminate([recorder](TCustomFFmpegVCL *, const TTerminateInfo &info) { recorder->Add(info); });
    AddTasks(5, {1, 3});
    Comp->StartTask(1 + round % 3);
    ASSERT_TRUE(WaitUntil([&] { return recorder->HasAllDone(); })) << "round " << round;
    auto indexes = recorder->Indexes();
    ASSERT_EQ(indexes.size(), 6u) << "round " << round;
    EXPECT_EQ(indexes.back(), -1);
    indexes.pop_back();
    std::sort(indexes.begin(), indexes.end());
    // With the all-done report dropped, the sorted task indexes must be exactly 0 to 4: none twice
    // and none missing.
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2, 3, 4}));
    // Allowed once all-done has arrived, and readies the list for the next round.
    Comp->ClearTasks();
  }
}

// ---------------------------------------------------------------------------
// Stop, pause, resume

TEST_F(ComponentTest, StopWithWaitBeforeStartReportsEveryTask) {
  AddTasks(3);
  // A stop before any start still produces one unfinished, non-exception report per task, followed
  // by all-done.
  Comp->Stop(true);
  MainThread::ProcessPendingCalls();
  const auto reports = Recorder->Reports();
  ASSERT_EQ(reports.size(), 4u) << "Stop(true) returns after every report";
  EXPECT_EQ(Recorder->Indexes(), (std::vector<int>{0, 1, 2, -1}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(reports[static_cast<size_t>(i)].Finished);
    EXPECT_FALSE(reports[static_cast<size_t>(i)].Exception);
  }
  EXPECT_TRUE(reports[3].Finished);
  // No task's Transcode ran.
  EXPECT_EQ(Control->Started, 0);

  // A second stop reports nothing more; a run over the stopped tasks still
  // ends with the all-done report instead of leaving the component stuck.
  Comp->Stop(true);
  EXPECT_EQ(Recorder->Count(), 4u);
  // Starting over the stopped tasks runs none of them but still ends with a fifth report, the
  // all-done one.
  Comp->StartTask(1);
  ASSERT_TRUE(WaitReports(5));
  EXPECT_EQ(Recorder->Reports().back().TaskIndex, -1);
  EXPECT_EQ(Control->Started, 0);
  Comp->ClearTasks();
}

TEST_F(ComponentTest, StopWithWaitDuringARun) {
  Control->Modes = {TMode::Gate, TMode::Gate, TMode::Gate};
  AddTasks(3);
  Comp->StartTask(1);
  // Waits until the first gated task is looping, so the stop lands mid-run.
  ASSERT_TRUE(WaitUntil([&] { return Control->Packets > 0; }));
  Comp->Stop(true);
  EXPECT_EQ(Control->Running, 0) << "Stop(true) returns only after the run ended";
  ASSERT_TRUE(WaitReports(4));
  const auto reports = Recorder->Reports();
  EXPECT_EQ(Recorder->Indexes(), (std::vector<int>{0, 1, 2, -1}));
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(reports[static_cast<size_t>(i)].Finished);
  EXPECT_EQ(Control->Started, 1) << "no task starts after Stop";
  Comp->ClearTasks();
}

// Stop right after StartTask: the worker may not have run a single
// instruction yet, and Stop(true) must still wait for it.
TEST_F(ComponentTest, StopRightAfterStartWaitsForTheWorker) {
  for (int round = 0; round < 40; ++round) {
    // Each round has its own control and recorder, so counts are per round; the new factory
    // applies to the tasks added after it.
    auto control = std::make_shared<TControl>();
    control->Modes = {TMode::Gate, TMode::Gate};
    auto recorder = std::make_shared<TRecorder>();
    Comp->SetTaskFactory([control] { return std::make_unique<TStubTask>(control); });
    Comp->SetOnTerminate([recorder](TCustomFFmpegVCL *, const TTerminateInfo &info) { recorder->Add(info); });
    AddTasks(2);
    // Alternates one and two threads, and Stop follows at once, possibly before any worker has
    // begun.
    Comp->StartTask(round % 2 + 1);
    Comp->Stop(true);
    EXPECT_EQ(control->Running, 0) << "round " << round;
    for (int i = 0; i < 2; ++i) {
      // Every task, started or not, must be terminated and not running once Stop(true) returns.
      EXPECT_TRUE(Comp->Task(i)->IsTerminated()) << "round " << round << " task " << i;
      EXPECT_FALSE(Comp->Task(i)->IsRunning()) << "round " << round << " task " << i;
    }
    ASSERT_TRUE(WaitUntil([&] { return recorder->HasAllDone(); })) << "round " << round;
    // Two task reports and the all-done report.
    EXPECT_EQ(recorder->Count(), 3u);
    Comp->ClearTasks(); // frees tasks whose workers must have ended
  }
}

TEST_F(ComponentTest, PauseHoldsTheTaskAndStopStillEndsIt) {
  Control->Modes = {TMode::Gate};
  AddTasks(1);
  Comp->StartTask(1);
  ASSERT_TRUE(WaitUntil([&] { return Control->Packets > 0; }));

  // Pause sets the paused state at once; the gate loop seeing it confirms the worker reached its
  // pause check.
  Comp->Pause();
  EXPECT_TRUE(Stub(0)->IsPaused());
  ASSERT_TRUE(WaitUntil([&] { return Control->SawPauseGate.load(); }));
  // Fifty milliseconds of main-thread waiting must add no packets while paused.
  const long held = Control->Packets;
  for (int i = 0; i < 10; ++i)
    MainThread::WaitAndProcess(5ms);
  EXPECT_EQ(Control->Packets, held) << "no packet while paused";

  Comp->Resume();
  EXPECT_FALSE(Stub(0)->IsPaused());
  // More than two new packets after Resume show the loop running again.
  ASSERT_TRUE(WaitUntil([&] { return Control->Packets > held + 2; }));

  Comp->Pause();
  Control->SawPauseGate = false;
  ASSERT_TRUE(WaitUntil([&] { return Control->SawPauseGate.load(); }));
  // Stop must also end a task that is held in a pause.
  Comp->Stop(true);
  EXPECT_EQ(Control->Running, 0);
  ASSERT_TRUE(WaitReports(2));
  // The stopped task reports as not finished.
  EXPECT_FALSE(Recorder->Reports()[0].Finished);
  EXPECT_EQ(Recorder->Reports()[1].TaskIndex, -1);
}

// ---------------------------------------------------------------------------
// The all-done handler and destruction

TEST_F(ComponentTest, AllDoneHandlerMayClearTasks) {
  // Covers both an inline run and a run on one worker thread.
  for (int threads : {0, 1}) {
    SCOPED_TRACE(threads);
    std::atomic<bool> cleared{false};
    std::string error;
    // Only the all-done report clears the list, from inside the handler; an exception's text is
    // captured instead of escaping the handler.
    Comp->SetOnTerminate([&](TCustomFFmpegVCL *sender, const TTerminateInfo &info) {
      if (info.TaskIndex != -1)
        return;
      try {
        sender->ClearTasks();
      } catch (const std::exception &e) {
        error = e.what();
      }
      cleared = true;
    });
    AddTasks(3);
    Comp->StartTask(threads);
    ASSERT_TRUE(WaitUntil([&] { return cleared.load(); }));
    EXPECT_EQ(error, "");
    EXPECT_EQ(Comp->TaskCount(), 0);
    EXPECT_FALSE(Comp->Working());
    EXPECT_EQ(Comp->AddTask("next.mp4"), 0) << "a new batch can be built";
    Comp->ClearTasks();
    // Removes the handler, which captures this iteration's locals, before the next round and
    // TearDown.
    Comp->SetOnTerminate(nullptr);
  }
}

TEST_F(ComponentTest, DestructionDuringARunStopsAndReportsEverything) {
  Control->Modes = {TMode::Gate, TMode::Gate, TMode::Gate};
  AddTasks(3);
  Comp->StartTask(1);
  ASSERT_TRUE(WaitUntil([&] { return Control->Packets > 0; }));
  // Destroying the component mid-run must stop every task and deliver all four reports before
  // reset returns.
  Comp.reset();
  // No task is left inside Transcode.
  EXPECT_EQ(Control->Running, 0);
  EXPECT_EQ(Recorder->Indexes(), (std::vector<int>{0, 1, 2, -1}));
}

// A worker blocked in a progress hand-over to the main thread while the
// component is destroyed: the destructor's wait runs that call.
TEST_F(ComponentTest, DestructionWhileAWorkerWaitsForTheMainThread) {
  Control->Modes = {TMode::Gate};
  std::atomic<int> progress{0};
  // Events go to the main thread by default, so the worker's progress hand-over waits for the main
  // thread.
  Comp->SetOnProgress([&](TCustomFFmpegVCL *, PProgressInfo) { ++progress; });
  AddTasks(1);
  Comp->StartTask(1);
  ASSERT_TRUE(WaitUntil([&] { return Control->Started > 0; })); // the hand-over is queued or done
  Comp.reset();
  // The destructor ran the queued progress call: one event, then the task's report and the
  // all-done report.
  EXPECT_EQ(progress, 1);
  EXPECT_EQ(Recorder->Count(), 2u);
}

// ---------------------------------------------------------------------------
// Events and their threads

TEST_F(ComponentTest, ProgressAndPreviewReachTheMainThreadWithTheTaskIndex) {
  // Run once with events delivered on the main thread and once off it.
  for (bool inMain : {true, false}) {
    SCOPED_TRACE(inMain);
    std::mutex m;
    std::vector<std::pair<int, pid_t>> progress, preview;
    TProgressInfo last;
    Comp->SetTriggerEventInMainThread(inMain);
    // Records the task index the component adds, and keeps the last info to check that the stub's
    // values arrived intact.
    Comp->SetOnProgress([&](TCustomFFmpegVCL *, PProgressInfo info) {
      std::lock_guard lock(m);
      progress.emplace_back(info->TaskIndex, gettid());
      last = *info;
    });
    Comp->SetOnPreviewBitmap([&](TCustomFFmpegVCL *, const TPreviewInfo &info) {
      std::lock_guard lock(m);
      preview.emplace_back(info.TaskIndex, gettid());
      EXPECT_EQ(info.FrameNumber, 3);
      EXPECT_EQ(info.PTS, 120000);
      ASSERT_NE(info.Bitmap, nullptr);
      EXPECT_EQ(info.Bitmap->Width(), 8);
    });
    AddTasks(2);
    Comp->StartTask(1);
    ASSERT_TRUE(WaitUntil([&] { return Comp->AllDone(); }));
    std::lock_guard lock(m);
    ASSERT_EQ(progress.size(), 2u);
    ASSERT_EQ(preview.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(progress[static_cast<size_t>(i)].first, i);
      EXPECT_EQ(preview[static_cast<size_t>(i)].first, i);
      // The handler ran on the test's thread exactly when inMain is set.
      EXPECT_EQ(progress[static_cast<size_t>(i)].second == gettid(), inMain);
      EXPECT_EQ(preview[static_cast<size_t>(i)].second == gettid(), inMain);
    }
    // The stub's progress values, unchanged by delivery.
    EXPECT_EQ(last.FrameNumber, 42);
    EXPECT_EQ(last.TotalSize, 4096);
    EXPECT_EQ(last.Time, 1500000);
    Comp->SetOnProgress(nullptr);
    Comp->SetOnPreviewBitmap(nullptr);
    // Cleared between rounds so the second round's tasks start again at index 0.
    Comp->ClearTasks();
  }
}

TEST_F(ComponentTest, CustomHookRunsOnTheWorkerAndReturnsItsFlags) {
  std::vector<pid_t> hookThreads;
  // The hook gets the stub's frame data and writes its flags back through the info.
  Comp->SetOnCustomHook([&](TCustomFFmpegVCL *, PHookInfo info) {
    hookThreads.push_back(gettid());
    EXPECT_EQ(info->TaskIndex, 0);
    EXPECT_EQ(info->FrameNumber, 7);
    EXPECT_EQ(info->PTS, 280000);
    EXPECT_TRUE(info->Update);
    EXPECT_FALSE(info->StopHook);
    ASSERT_NE(info->Bitmap, nullptr);
    EXPECT_EQ(info->Bitmap->Width(), 16);
    info->Update = false;
    info->StopHook = true;
  });
  // The hook is installed only when the output record asks for it, so the output is set here with
  // CustomHook.
  AddTasks(1, {0});
  TOutputOptions out;
  out.CustomHook = true;
  ASSERT_TRUE(Comp->SetOutputFile(0, "out.mp4", &out));
  Comp->StartTask(1);
  ASSERT_TRUE(WaitReports(2));
  ASSERT_EQ(hookThreads.size(), 1u);
  // Unlike progress and preview events, the hook runs on the worker, not the main thread.
  EXPECT_NE(hookThreads[0], gettid());
  std::lock_guard lock(Control->Mutex);
  // The stub stored what the handler wrote: update cleared and stop set.
  EXPECT_FALSE(Control->HookUpdate);
  EXPECT_TRUE(Control->HookStop);
}

// ---------------------------------------------------------------------------
// Thread priorities

TEST_F(ComponentTest, WorkerThreadsTakeThePriority) {
  // errno must be cleared first, because getpriority can legitimately return -1.
  errno = 0;
  // The process's nice value; the lower priorities expect 5 or 10 above it, capped at 19, the
  // highest nice value.
  const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  ASSERT_EQ(errno, 0);
  const struct {
    TThreadPriority Priority;
    int Policy;
    int Nice;
  } cases[] = {
      {TThreadPriority::tpNormal, SCHED_OTHER, base},
      {TThreadPriority::tpLower, SCHED_OTHER, std::min(base + 5, 19)},
      {TThreadPriority::tpLowest, SCHED_OTHER, std::min(base + 10, 19)},
      {TThreadPriority::tpIdle, SCHED_IDLE, -100},
  };
  // Each priority gets a one-task run on a worker, recording policy and nice as entries 0 to 3.
  for (const auto &c : cases) {
    Comp->SetThreadPriority(c.Priority);
    AddTasks(1);
    Comp->StartTask(1);
    ASSERT_TRUE(WaitUntil([&] { return Comp->AllDone(); }));
    Comp->ClearTasks();
  }
  // The second task of a run is started from the first task's worker; it
  // must not inherit that worker's scheduling.
  Control->Modes = {TMode::Quick, TMode::Quick, TMode::Quick, TMode::Quick, TMode::Gate, TMode::Quick};
  // Creation continues at 4 because Created counts across ClearTasks, so task 4 is gated and task
  // 5 runs Quick.
  Comp->SetThreadPriority(TThreadPriority::tpIdle);
  AddTasks(2);
  Comp->StartTask(1);
  // Task 4 is running at idle priority; the priority changes before task 5 is started from task
  // 4's worker.
  ASSERT_TRUE(WaitUntil([&] { return Control->Started >= 5; }));
  Comp->SetThreadPriority(TThreadPriority::tpLower);
  Control->Release = true;
  ASSERT_TRUE(WaitUntil([&] { return Comp->AllDone(); }));

  std::lock_guard lock(Control->Mutex);
  ASSERT_EQ(Control->Policies.size(), 6u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Control->Policies[i], cases[i].Policy) << "case " << i;
    if (cases[i].Nice != -100) {
      EXPECT_EQ(Control->Nices[i], cases[i].Nice) << "case " << i;
    }
  }
  // Task 4 ran idle; task 5 took tpLower as set when it started, not the idle scheduling of the
  // worker that started it.
  EXPECT_EQ(Control->Policies[4], SCHED_IDLE);
  EXPECT_EQ(Control->Policies[5], SCHED_OTHER);
  EXPECT_EQ(Control->Nices[5], std::min(base + 5, 19));
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER) << "the main thread keeps its scheduling";
}

} // namespace
