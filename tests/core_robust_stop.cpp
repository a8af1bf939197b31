// Stopping a batch at random points (fixed seeds): through the conversion
// run, as the progress window's Cancel does it, and through the
// command-line tool with Ctrl+C. Wherever the stop lands (before the first
// task, inside a task, between two tasks, after the last), the stop returns,
// the run ends with its all-done report, every row is either converted with
// a complete output or stopped with nothing under its output name, no
// partial file is left, the inputs and the user's other files are unchanged,
// and the same component converts the next batch. Each seed runs in a child
// process under a time limit, so that a hang fails the row only.

#include "ConversionRun.h"
#include "FileList.h"
#include "FormatCatalogue.h"
#include "GlobalUnit.h"
#include "ProbeAdapters.h"
#include "RobustSupport.h"
#include "TestSupport.h"
#include "component/FFmpegVCL.h"
#include "core/MainThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#ifndef VANTIC_CLI_PATH
#error "VANTIC_CLI_PATH must name the built vantic-cli"
#endif

namespace {

using namespace std::chrono_literals;
using vt::fs::path;

const char *MediaDirVar = "VANTIC_ROBUST_MEDIA";
const char *SeedVar = "VANTIC_ROBUST_SEED";
const char *Keep = "the user's own file";
const std::vector<std::string> kClips = {"one.mp4", "two.mp4", "three.mp4"};
constexpr double kClipSeconds = 6.0; // long enough for stops inside a task

bool Playable(const path &file, double seconds) {
  const auto facts = vt::Probe(file);
  const auto it = facts.find("format.duration");
  return it != facts.end() && std::abs(std::atof(it->second.c_str()) - seconds) < 0.2;
}

// Where a stop lands; drawn from a seed.
struct TStopPoint {
  enum TKind { AtStart, InTask, BetweenTasks, AfterDelay } Kind = AtStart;
  int Task = 0;    // InTask: at that task's first progress report; BetweenTasks: when it ended
  int DelayMs = 0; // AfterDelay
  std::string Text() const {
    switch (Kind) {
    case AtStart:
      return "right after the start";
    case InTask:
      return "inside task " + std::to_string(Task);
    case BetweenTasks:
      return "after task " + std::to_string(Task) + " ended";
    case AfterDelay:
      return "after " + std::to_string(DelayMs) + " ms";
    }
    return "";
  }
};

TStopPoint StopPointOf(uint32_t seed) {
  std::mt19937 rng(seed);
  TStopPoint p;
  p.Kind = static_cast<TStopPoint::TKind>(rng() % 4);
  p.Task = static_cast<int>(rng() % kClips.size());
  p.DelayMs = static_cast<int>(rng() % 500);
  return p;
}

class RobustStop : public vt::SharedMediaTest<RobustStop> {
public:
  static void MakeMedia(const path &dir) {
    for (const auto &name : kClips)
      vt::MakeClip(dir / name,
                   {.Seconds = kClipSeconds, .Size = "320x240", .Args = {"-c:v", "mpeg4", "-c:a", "aac", "-shortest"}});
  }
};

TEST_F(RobustStop, CancelOfTheConversionRun) {
  const auto before = vt::FolderSnapshot(Media->path());
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + StopPointOf(seed).Text());
    const vt::TBoundedRun r = vt::RunSelfBounded(
        "RobustStopChild.DISABLED_Run", {{MediaDirVar, Media->path().string()}, {SeedVar, std::to_string(seed)}}, 120s);
    EXPECT_TRUE(r.Exited() && r.ExitCode == 0) << r.Describe() << "\n" << r.Output;
  }
  EXPECT_TRUE(vt::FolderSnapshot(Media->path()) == before) << "an input changed";
}

// Ctrl+C at a random moment, from the tool's start-up to the end of the
// batch. Besides the outputs, the settings file must be as it was: the tool
// changes the format and the output folder for the run only.
TEST_F(RobustStop, InterruptOfTheTool) {
  const auto before = vt::FolderSnapshot(Media->path());
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    // At a moment from the start-up into the run, or as a row has ended.
    std::mt19937 rng(seed);
    const bool timed = rng() % 2 == 0;
    const auto delay = std::chrono::milliseconds(timed ? 10 + rng() % 2000 : 0);
    const std::string after = timed ? "" : (Media->path() / kClips[rng() % 2]).string() + ": converted";
    SCOPED_TRACE("seed " + std::to_string(seed) + ": Ctrl+C " +
                 (timed ? "after " + std::to_string(delay.count()) + " ms" : "once \"" + after + "\" shows"));
    vt::TempDir work;
    const path out = work / "out";
    vt::fs::create_directories(out);
    std::ofstream(out / "keep.txt") << Keep;
    const std::vector<std::pair<std::string, std::string>> env = {{"HOME", work.path().string()},
                                                                  {"QT_QPA_PLATFORM", "offscreen"}};
    const std::string config = (work / "config").string();
    ASSERT_EQ(vt::RunBounded({VANTIC_CLI_PATH, "--config-dir", config, "formats"}, env, 60s).ExitCode, 0);
    const std::string settings = vt::ReadFileBytes(work / "config" / "vanticvevuduzovara.ini");

    // Not quiet: a converted row's line is the moment for some seeds.
    std::vector<std::string> argv = {VANTIC_CLI_PATH, "--config-dir", config,  "convert",
                                     "--format",      "102",          "--out", out.string()};
    for (const auto &name : kClips)
      argv.push_back((Media->path() / name).string());
    const vt::TBoundedRun r = vt::RunBounded(argv, env, 120s, delay, {}, after);
    ASSERT_FALSE(r.TimedOut) << r.Output;
    // Before its handler is in place (start-up) the signal ends the tool;
    // from then on it stops the run: all converted before it came, or
    // stopped. Never a crash, never a failed row.
    EXPECT_TRUE(r.Signal == SIGINT || (r.Exited() && (r.ExitCode == 0 || r.ExitCode == 1))) << r.Describe() << "\n"
                                                                                            << r.Output;
    if (r.Exited() && r.ExitCode == 1) {
      EXPECT_NE(r.Output.find("Stopping..."), std::string::npos) << r.Output;
      EXPECT_EQ(r.Output.find("failed"), std::string::npos) << r.Output;
    }
    int converted = 0;
    for (const auto &name : vt::FolderNames(out)) {
      if (name == "keep.txt")
        continue;
      ++converted;
      EXPECT_TRUE(Playable(out / name, kClipSeconds)) << name << "\n" << r.Output;
    }
    std::printf("seed %u: %s, %d of 3 converted\n", seed, r.Describe().c_str(), converted);
    EXPECT_EQ(vt::ReadFileBytes(out / "keep.txt"), Keep);
    EXPECT_EQ(vt::ReadFileBytes(work / "config" / "vanticvevuduzovara.ini"), settings) << r.Output;
  }
  EXPECT_TRUE(vt::FolderSnapshot(Media->path()) == before) << "an input changed";
}

// ---------------------------------------------------------------- child side

TEST(RobustStopChild, DISABLED_Run) {
  const char *media = std::getenv(MediaDirVar);
  const char *seedText = std::getenv(SeedVar);
  ASSERT_TRUE(media && seedText);
  const TStopPoint stop = StopPointOf(static_cast<uint32_t>(std::atoi(seedText)));
  SCOPED_TRACE(stop.Text());
  vt::LoadLibrariesOrFail();
  MainThread::SetMainThread();

  vt::TempDir work;
  setenv("VANTIC_CONFIG_DIR", (work / "config").c_str(), 1);
  setenv("HOME", work.path().c_str(), 1);
  const path out = work / "out";
  vt::fs::create_directories(out);
  std::ofstream(out / "keep.txt") << Keep;
  TGlobalObject global;
  ASSERT_TRUE(PrepareSettingsFiles(global));
  TIniFile settings = global.Settings();
  settings.WriteString("settings", "FormatCode", "102");
  settings.WriteString("settings", "OutPutDir", out.string());

  TFFmpegVCL component;
  ASSERT_TRUE(component.LoadAVLib(""));
  TFileListModel list;
  std::vector<std::string> sources;
  for (const auto &name : kClips)
    sources.push_back((path(media) / name).string());
  ASSERT_EQ(list.AddFiles(global, sources, MakeDurationProbe(component)).Added, 3);

  // First batch: stopped at the seed's point. Second batch: converts all.
  for (const bool stopIt : {true, false}) {
    SCOPED_TRACE(stopIt ? "stopped batch" : "next batch");
    for (const auto &name : vt::FolderNames(out))
      if (name != "keep.txt")
        vt::fs::remove(out / name);
    TConversionRun run(global, component, list);
    run.WantPreview = false;
    bool allDone = false, stopNow = false;
    int progressOfTask = -1;
    run.OnAllDone = [&] { allDone = true; };
    // The handlers only mark the moment; Cancel comes from the main loop, as
    // a click on Cancel would.
    run.OnProgress = [&](int row, int, const TProgressInfo &) {
      if (stop.Kind == TStopPoint::InTask && row == stop.Task && progressOfTask != row)
        stopNow = true;
      progressOfTask = row;
    };
    run.OnRowDone = [&](const TRunRowResult &r) {
      if (stop.Kind == TStopPoint::BetweenTasks && r.Row == stop.Task)
        stopNow = true;
    };
    ASSERT_EQ(run.Prepare(), 3);
    run.Start();
    const auto started = std::chrono::steady_clock::now();
    if (stopIt && stop.Kind == TStopPoint::AtStart)
      stopNow = true;
    bool cancelled = false;
    const auto deadline = started + 90s;
    while (!allDone && std::chrono::steady_clock::now() < deadline) {
      if (stopIt && stop.Kind == TStopPoint::AfterDelay &&
          std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(stop.DelayMs))
        stopNow = true;
      if (stopIt && stopNow && !cancelled) {
        cancelled = true;
        run.Cancel(); // returns once every task has ended
      }
      MainThread::WaitAndProcess(5ms);
    }
    ASSERT_TRUE(allDone) << "the run did not end";
    EXPECT_FALSE(run.Running());

    // For the record of a failing seed: where the stop landed.
    std::printf("%s:", stopIt ? stop.Text().c_str() : "next batch");
    for (const TRunRowResult &r : run.Results())
      std::printf(" %s", RowOutcomeText(r.Outcome));
    std::printf("\n");
    std::vector<std::string> expected = {"keep.txt"};
    for (const TRunRowResult &r : run.Results()) {
      SCOPED_TRACE(r.Source);
      if (r.Outcome == TRowOutcome::Converted) {
        EXPECT_TRUE(Playable(r.Destination, kClipSeconds)) << r.Destination;
        expected.push_back(path(r.Destination).filename().string());
      } else {
        EXPECT_TRUE(stopIt);
        EXPECT_EQ(r.Outcome, TRowOutcome::Stopped) << RowOutcomeText(r.Outcome) << ": " << r.Message;
        EXPECT_FALSE(vt::fs::exists(r.Destination));
      }
    }
    std::sort(expected.begin(), expected.end());
    // Nothing partial, nothing hidden.
    EXPECT_EQ(vt::FolderNames(out), expected);
    EXPECT_EQ(vt::ReadFileBytes(out / "keep.txt"), Keep);
    if (!stopIt) {
      EXPECT_EQ(expected.size(), 4u);
    }
  }
}

} // namespace
