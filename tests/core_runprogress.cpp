// The progress window's rules without the window: the labels and bar for a
// report (a length of 0 or less never divides), the task counter, the file
// label of long paths, the warning, summary and notification texts; and a
// conversion run over a transcoder stand-in: the task-to-row map stays in
// step when rows are left out, every row's progress cell follows its task
// ("Skipped" and "Failed" with their reasons as tips), the terminate
// reports arrive on the main thread and the run's end clears the tasks.
//
// Test labels: threads

#include "ConversionRun.h"
#include "FileList.h"
#include "FormatCatalogue.h"
#include "GlobalUnit.h"
#include "IniFile.h"
#include "ProbeAdapters.h"
#include "RunProgress.h"
#include "TestSupport.h"
#include "component/FFmpegVCL.h"
#include "core/MainThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;

TEST(RunProgressRules, LabelsAndBarOfAReport) {
  struct TCase {
    int64_t Time, Duration, Size;
    int Percent;
    bool Activity;
    const char *Current, *Length, *Kb;
  };
  const TCase cases[] = {
      {30'000'000, 120'000'000, 512'400, 25, false, "30 Second", "120 Second", "512 kb"},
      {119'999'999, 120'000'000, 999, 99, false, "119 Second", "120 Second", "0 kb"},
      {130'000'000, 120'000'000, 0, 100, false, "130 Second", "120 Second", "0 kb"}, // past the end: clamped
      {5'000'000, 0, 2'000, 0, true, "5 Second", "", "2 kb"},                        // no length: no division
      {5'000'000, -1, 2'000, 0, true, "5 Second", "", "2 kb"},
  };
  for (const auto &c : cases) {
    TProgressInfo info;
    info.TaskIndex = 1;
    info.Time = c.Time;
    info.TotalDuration = c.Duration;
    info.TotalSize = c.Size;
    const TProgressView v = ProgressViewOf(info, 3, "/m/a.avi");
    SCOPED_TRACE(std::to_string(c.Time) + " of " + std::to_string(c.Duration));
    EXPECT_EQ(v.Percent, c.Percent);
    EXPECT_EQ(v.Activity, c.Activity);
    EXPECT_EQ(v.CurrentTime, c.Current);
    EXPECT_EQ(v.Length, c.Length);
    EXPECT_EQ(v.FileSize, c.Kb);
    EXPECT_EQ(v.Counter, "[2/3]");
    EXPECT_EQ(v.File, "/m/a.avi");
  }
  EXPECT_EQ(TaskCounterText(0, 1), "[1/1]");
}

TEST(RunProgressRules, LongPathsShowTheirFirst44CharactersAndTheExtension) {
  const std::string p60 = "/home/user/Videos/holiday/" + std::string(30, 'x') + ".avi"; // 60 characters
  ASSERT_EQ(p60.size(), 60u);
  EXPECT_EQ(TConversionRun::FileLabel(p60), p60.substr(0, 44) + ".." + ".avi");
  const std::string p50 = std::string(46, 'a') + ".mp4";
  EXPECT_EQ(TConversionRun::FileLabel(p50), p50);
  const std::string p51 = std::string(47, 'a') + ".mp4";
  EXPECT_EQ(TConversionRun::FileLabel(p51), std::string(44, 'a') + "...mp4");
  // No extension: only the "..".
  EXPECT_EQ(TConversionRun::FileLabel(std::string(60, 'n')), std::string(44, 'n') + "..");
  // Characters, not bytes: 60 characters of which many take two bytes are
  // cut after the 44th character, never inside one.
  std::string wide = "/m/";
  for (int i = 0; i < 53; ++i)
    wide += "\xC3\xA9"; // é
  wide += ".mkv";       // 3 + 53 + 4 = 60 characters, 113 bytes
  std::string expected = "/m/";
  for (int i = 0; i < 41; ++i)
    expected += "\xC3\xA9";
  EXPECT_EQ(TConversionRun::FileLabel(wide), expected + ".." + ".mkv");
  // 50 characters in more than 51 bytes stay whole.
  std::string short50 = "/m/";
  for (int i = 0; i < 43; ++i)
    short50 += "\xC3\xA9";
  short50 += ".mkv";
  EXPECT_EQ(TConversionRun::FileLabel(short50), short50);
}

TRunRowResult Row(const std::string &source, int task, TRowOutcome outcome, const std::string &message = {}) {
  TRunRowResult r;
  r.Source = source;
  r.TaskIndex = task;
  r.Outcome = outcome;
  r.Message = message;
  return r;
}

TEST(RunProgressRules, SummaryWarningAndNotificationTexts) {
  const std::vector<TRunRowResult> clean = {Row("/m/a.avi", 0, TRowOutcome::Converted),
                                            Row("/m/b.avi", 1, TRowOutcome::Converted),
                                            Row("/m/c.avi", 2, TRowOutcome::Converted)};
  EXPECT_EQ(RunSummaryText(clean), "");
  EXPECT_EQ(LeftOutWarningText(clean), "");
  EXPECT_EQ(RunNotificationText(clean, false), "3 files converted");
  EXPECT_EQ(RunNotificationText({clean[0]}, false), "1 file converted");

  const std::vector<TRunRowResult> mixed = {
      Row("/m/a.avi", 0, TRowOutcome::Converted),
      Row("/m/gone.avi", -1, TRowOutcome::Skipped, "/m/gone.avi: No such file or directory"),
      Row("/m/refused.avi", -1, TRowOutcome::Failed, "/out/x.mp4: Permission denied"),
      Row("/m/broken.avi", 1, TRowOutcome::Failed, "Video encoding failed"),
      Row("/m/short.avi", 2, TRowOutcome::Problems, "the output is shorter than the source"),
      Row("/m/stopped.avi", 3, TRowOutcome::Stopped, "stopped")};
  EXPECT_EQ(RunSummaryText(mixed), "Converted 2 of 6 files.\n"
                                   "\n/m/gone.avi: skipped: /m/gone.avi: No such file or directory"
                                   "\n/m/refused.avi: skipped: /out/x.mp4: Permission denied"
                                   "\n/m/broken.avi: failed: Video encoding failed"
                                   "\n/m/short.avi: converted with problems: the output is shorter than the source");
  EXPECT_EQ(LeftOutWarningText(mixed), "These files will be skipped:"
                                       "\n/m/gone.avi: /m/gone.avi: No such file or directory"
                                       "\n/m/refused.avi: /out/x.mp4: Permission denied");
  EXPECT_EQ(RunNotificationText(mixed, false), "2 files converted, 3 failed");
  EXPECT_EQ(RunNotificationText(mixed, true), "Conversion stopped: 2 of 6 files converted");
  // Stopping by the user alone is no fault.
  EXPECT_EQ(RunSummaryText({clean[0], Row("/m/s.avi", 1, TRowOutcome::Stopped, "stopped")}), "");
}

// ---------------------------------------------------------------------------
// A run over a transcoder stand-in

// Reports one progress (the whole length, or no length for names with
// "nolength") and ends; fails for names with "fails".
class TStandIn : public TFFmpegTaskBase {
public:
  ~TStandIn() override { StopAndWait(); }
  void PrepareTask() override {}
  void SetVerbose(int) override {}
  void ApplyInputRecord(const TInputOptions &) override {}
  bool OpenInputFile(const std::string &fileName) override {
    FInput = fileName;
    return true;
  }
  void ApplyOutputRecord(const TOutputOptions &) override {}
  int OpenOutputFile(const std::string &fileName, bool) override {
    if (FInput.find("refused") != std::string::npos) {
      SetLastErrMsg(fileName + ": Permission denied");
      return -1;
    }
    return FOutputs++;
  }
  void ApplyAdditionalStreams(const TOutputOptions &) override {}
  int InputFileCount() const override { return FInput.empty() ? 0 : 1; }
  int OutputFileCount() const override { return FOutputs; }
  void Transcode() override {
    if (FInput.find("fails") != std::string::npos)
      throw EFFmpegError("Video encoding failed");
    TProgressInfo info;
    info.Time = 1'000'000;
    info.TotalDuration = FInput.find("nolength") != std::string::npos ? 0 : 1'000'000;
    info.TotalSize = 3000;
    if (OnProgress)
      OnProgress(this, info);
    SetFinished(true);
  }

private:
  std::string FInput;
  int FOutputs = 0;
};

class RunOverStandIns : public vt::SharedMediaTest<RunOverStandIns> {
public:
  static void MakeMedia(const vt::fs::path &dir) {
    vt::MakeClip(dir / "clip.avi", {.Seconds = 1.0, .Args = {"-c:v", "mpeg4", "-c:a", "mp2"}});
  }
};

TEST_F(RunOverStandIns, MapCellsAndEndFollowTheTasks) {
  vt::LoadLibrariesOrFail();
  MainThread::SetMainThread();
  vt::TempDir work;
  setenv("VANTIC_CONFIG_DIR", (work / "config").c_str(), 1);
  setenv("HOME", work.path().c_str(), 1);
  TGlobalObject global;
  ASSERT_TRUE(PrepareSettingsFiles(global));
  TIniFile settings = global.Settings();
  settings.WriteString("settings", "FormatCode", "102");
  settings.WriteString("settings", "OutPutDir", (work / "out").string());
  settings.WriteString("settings", "priority", "0"); // idle

  // Six rows; the second is not ticked, the third loses its source before
  // Start, the fourth's output is refused, the fifth fails while converting
  // and the sixth has no length.
  const std::vector<std::string> names = {"one.avi",         "unticked.avi", "gone.avi",
                                          "refused-out.avi", "fails.avi",    "nolength.avi"};
  std::vector<std::string> sources;
  for (const auto &n : names) {
    vt::fs::copy_file(Media->path() / "clip.avi", work / n);
    sources.push_back((work / n).string());
  }
  TFFmpegVCL component;
  TFileListModel list;
  ASSERT_EQ(list.AddFiles(global, sources, MakeDurationProbe(component)).Added, 6);
  list.SetChecked(1, false);
  for (int r : {0, 2})
    list.SetProgressText(r, "37%"); // from an earlier run
  vt::fs::remove(work / "gone.avi");
  component.SetTaskFactory([] { return std::make_unique<TStandIn>(); });

  TConversionRun run(global, component, list);
  run.WantPreview = false;
  std::vector<std::pair<int, int>> progress; // row, percent
  std::vector<int> ended;
  bool allDone = false, offMainThread = false;
  run.OnProgress = [&](int row, int percent, const TProgressInfo &) {
    offMainThread |= !MainThread::IsMainThread();
    progress.emplace_back(row, percent);
  };
  run.OnRowDone = [&](const TRunRowResult &r) {
    offMainThread |= !MainThread::IsMainThread();
    ended.push_back(r.Row);
  };
  run.OnAllDone = [&] {
    offMainThread |= !MainThread::IsMainThread();
    allDone = true;
  };

  ASSERT_EQ(run.Prepare(), 3);
  EXPECT_EQ(component.ThreadPriority(), TThreadPriority::tpIdle);
  EXPECT_EQ(run.TaskToRow(), (std::vector<int>{0, 4, 5}));
  EXPECT_EQ(list.Row(0).SubItems[SUB_PROGRESS], "") << "a new run empties its rows' cells";
  EXPECT_EQ(list.Row(2).SubItems[SUB_PROGRESS], "Skipped");
  EXPECT_NE(list.Row(2).ProgressTip.find("gone.avi"), std::string::npos) << list.Row(2).ProgressTip;
  EXPECT_EQ(list.Row(3).SubItems[SUB_PROGRESS], "Skipped");
  EXPECT_NE(list.Row(3).ProgressTip.find("Permission denied"), std::string::npos) << list.Row(3).ProgressTip;
  EXPECT_NE(LeftOutWarningText(run.Results()).find(sources[2]), std::string::npos);

  run.Start();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!allDone && std::chrono::steady_clock::now() < deadline)
    MainThread::WaitAndProcess(20ms);
  ASSERT_TRUE(allDone);
  EXPECT_FALSE(offMainThread) << "events must reach the main thread";
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 100}, {5, -1}}));
  EXPECT_EQ(ended, (std::vector<int>{0, 4, 5}));
  EXPECT_EQ(list.Row(0).SubItems[SUB_PROGRESS], "100%");
  EXPECT_EQ(list.Row(1).SubItems[SUB_PROGRESS], "");
  EXPECT_EQ(list.Row(4).SubItems[SUB_PROGRESS], "Failed");
  EXPECT_EQ(list.Row(4).ProgressTip, "Video encoding failed");
  EXPECT_EQ(list.Row(5).SubItems[SUB_PROGRESS], "100%");
  // The all-done report could clear the tasks: the component takes the next batch.
  EXPECT_EQ(component.TaskCount(), 0);
  EXPECT_FALSE(component.Working());
  EXPECT_FALSE(run.Running());

  const std::string summary = RunSummaryText(run.Results());
  EXPECT_NE(summary.find("Converted 2 of 5 files."), std::string::npos) << summary;
  EXPECT_NE(summary.find(sources[2] + ": skipped: "), std::string::npos) << summary;
  EXPECT_NE(summary.find(sources[3] + ": skipped: "), std::string::npos) << summary;
  EXPECT_NE(summary.find(sources[4] + ": failed: Video encoding failed"), std::string::npos) << summary;
  EXPECT_EQ(summary.find(sources[0]), std::string::npos) << summary;
  EXPECT_EQ(RunNotificationText(run.Results(), run.Cancelled()), "2 files converted, 3 failed");
  unsetenv("VANTIC_CONFIG_DIR");
}

} // namespace
