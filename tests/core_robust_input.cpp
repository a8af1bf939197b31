// Robustness against bad input files, one row per kind of damage: through
// the command-line tool (the bad file in the middle of a batch of good ones)
// and through the conversion component (in a child process, so that a hang
// or a crash fails the row and not the suite). Every row checks that the
// program neither crashes nor hangs, says clearly what went wrong, leaves
// every input byte as it was, leaves nothing finished-looking behind for a
// failed file, does not touch unrelated files in the output folder and
// still converts the rest of the batch. A file that converts but was damaged
// or ended early is reported as converted with problems.

#include "RobustSupport.h"
#include "TestSupport.h"
#include "component/FFmpegVCL.h"
#include "core/FFmpegLogger.h"
#include "core/MainThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

#ifndef VANTIC_CLI_PATH
#error "VANTIC_CLI_PATH must name the built vantic-cli"
#endif

namespace {

using namespace std::chrono_literals;
using vt::fs::path;

// What becomes of the bad file.
enum class TExpect {
  Refused,  // cannot be opened: skipped by the tool, AddTask refuses it
  Problems, // converts, but is reported as converted with problems
};

struct TInputCase {
  const char *Name;
  const char *File; // in the media folder
  TExpect Expect;
  const char *Message; // a fragment of what the tool prints (its row line or the engine log)
  const char *Reason;  // refused: a fragment of the component's LastErrMsg after the file name
};

// Media made once for the whole program: two short good clips, a longer clip
// (index at the end and at the front) and its damaged copies.
const TInputCase kCases[] = {
    {"zero-length file", "zero.mp4", TExpect::Refused, "Invalid data found when processing input",
     "Invalid data found when processing input"},
    {"text file named .mp4", "text.mp4", TExpect::Refused, "Invalid data found when processing input",
     "Invalid data found when processing input"},
    {"mp4 cut in half, index at the end", "cut_end.mp4", TExpect::Refused, "moov atom not found",
     "Invalid data found when processing input"},
    {"mp4 cut in half, index at the front", "cut_front.mp4", TExpect::Problems, "shorter than the source", ""},
    {"random byte bursts, seed 1", "burst1.mp4", TExpect::Problems, "decode error", ""},
    {"random byte bursts, seed 2", "burst2.mp4", TExpect::Problems, "decode error", ""},
    {"random byte bursts, seed 3", "burst3.mp4", TExpect::Problems, "decode error", ""},
    // The libraries answer with a code the engine's error texts do not
    // list; the log line names the cause.
    {"y4m header declaring 100000x100000", "huge.y4m", TExpect::Refused, "Picture size 100000x100000 is invalid",
     "Error number"},
};

const char *MediaDirVar = "VANTIC_ROBUST_MEDIA";
const char *CaseVar = "VANTIC_ROBUST_CASE";

void MakeInputMedia(const path &dir) {
  const std::vector<std::string> codecs = {"-c:v", "mpeg4", "-q:v", "5", "-c:a", "aac", "-b:a", "64k", "-shortest"};
  vt::MakeClip(dir / "good1.mp4", {.Seconds = 1.0, .Args = codecs});
  vt::MakeClip(dir / "good2.mp4", {.Seconds = 1.0, .Args = codecs});
  // Six seconds, so that half of it is well beyond the slack the run allows
  // for a slightly short output.
  const path longClip = vt::MakeClip(dir / "long.mp4", {.Seconds = 6.0, .Args = codecs});
  std::string out;
  ASSERT_EQ(vt::Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", longClip.string(), "-c", "copy",
                     "-movflags", "+faststart", (dir / "long_fast.mp4").string()},
                    &out),
            0)
      << out;
  std::ofstream(dir / "zero.mp4").close();
  std::ofstream(dir / "text.mp4") << "This is a text file, not a video.\n";
  vt::WriteTruncated(longClip, dir / "cut_end.mp4", 0.5);
  vt::WriteTruncated(dir / "long_fast.mp4", dir / "cut_front.mp4", 0.5);
  // The index sits in the first few kilobytes: the bursts hit the media data.
  const size_t skip = vt::fs::file_size(dir / "long_fast.mp4") / 4;
  for (uint32_t seed = 1; seed <= 3; ++seed)
    vt::WriteWithBursts(dir / "long_fast.mp4", dir / ("burst" + std::to_string(seed) + ".mp4"), seed, 6, 48, skip);
  std::ofstream(dir / "huge.y4m", std::ios::binary) << "YUV4MPEG2 W100000 H100000 F25:1 Ip A1:1 C420jpeg\nFRAME\n"
                                                    << std::string(4096, '\x80');
}

std::map<std::string, std::string> Inputs(const path &dir) {
  std::map<std::string, std::string> bytes;
  for (const auto &entry : vt::fs::directory_iterator(dir))
    if (entry.is_regular_file())
      bytes[entry.path().filename().string()] = vt::ReadFileBytes(entry.path());
  return bytes;
}

double Duration(const path &file) {
  const auto facts = vt::Probe(file);
  const auto it = facts.find("format.duration");
  return it == facts.end() ? -1.0 : std::atof(it->second.c_str());
}

class RobustInput : public vt::SharedMediaTest<RobustInput> {
public:
  static void MakeMedia(const path &dir) { MakeInputMedia(dir); }
};

// The tool converts good1, the bad file and good2 into a folder that already
// holds a file of the user's.
TEST_F(RobustInput, ThroughTheTool) {
  const auto before = Inputs(Media->path());
  for (const TInputCase &c : kCases) {
    SCOPED_TRACE(c.Name);
    vt::TempDir work;
    const path out = work / "out";
    vt::fs::create_directories(out);
    std::ofstream(out / "keep.txt") << "the user's own file";
    const path bad = Media->path() / c.File;
    const vt::TBoundedRun r =
        vt::RunBounded({VANTIC_CLI_PATH, "--config-dir", (work / "config").string(), "--log-level", "warning",
                        "convert", "--format", "102", "--out", out.string(), "--quiet", "--",
                        (Media->path() / "good1.mp4").string(), bad.string(), (Media->path() / "good2.mp4").string()},
                       {{"HOME", work.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}}, 90s);
    ASSERT_TRUE(r.Exited()) << r.Describe() << "\n" << r.Output;

    const std::string stem = path(c.File).stem().string();
    std::vector<std::string> expected = {"good1_(new).mp4", "good2_(new).mp4", "keep.txt"};
    if (c.Expect == TExpect::Refused) {
      EXPECT_EQ(r.ExitCode, 1) << r.Output;
      EXPECT_NE(r.Output.find(bad.string() + ": skipped: "), std::string::npos) << r.Output;
    } else {
      // Converted, but never reported as a clean success: the row, the
      // engine log and the exit code say so.
      EXPECT_EQ(r.ExitCode, 2) << r.Output;
      EXPECT_NE(r.Output.find(bad.string() + ": converted with problems: "), std::string::npos) << r.Output;
      // The engine log's line ("[warning <thread>] <file>: ...").
      EXPECT_NE(r.Output.find("] " + bad.string() + ": converted with problems: "), std::string::npos) << r.Output;
      // The summary table's row.
      EXPECT_NE(r.Output.find(c.File + std::string("  converted with problems")), std::string::npos) << r.Output;
      expected.push_back(stem + "_(new).mp4");
      std::sort(expected.begin(), expected.end());
      EXPECT_GT(Duration(out / (stem + "_(new).mp4")), 0.5) << r.Output;
    }
    EXPECT_NE(r.Output.find(c.Message), std::string::npos) << r.Output;
    // Nothing else: no partial or temporary file.
    EXPECT_EQ(vt::FolderNames(out), expected) << r.Output;
    EXPECT_EQ(vt::ReadFileBytes(out / "keep.txt"), "the user's own file");
    EXPECT_NEAR(Duration(out / "good1_(new).mp4"), 1.0, 0.15);
    EXPECT_NEAR(Duration(out / "good2_(new).mp4"), 1.0, 0.15);
  }
  EXPECT_TRUE(Inputs(Media->path()) == before) << "an input file changed";
}

// The component, in a child process per row: the bad file and then a good
// one as two tasks of one run, once with stream copy and once re-encoded.
TEST_F(RobustInput, ThroughTheComponent) {
  const auto before = Inputs(Media->path());
  for (const TInputCase &c : kCases) {
    SCOPED_TRACE(c.Name);
    const vt::TBoundedRun r = vt::RunSelfBounded("RobustInputChild.DISABLED_Component",
                                                 {{MediaDirVar, Media->path().string()}, {CaseVar, c.Name}}, 90s);
    EXPECT_TRUE(r.Exited() && r.ExitCode == 0) << r.Describe() << "\n" << r.Output;
  }
  EXPECT_TRUE(Inputs(Media->path()) == before) << "an input file changed";
}

// A trim makes a short output on purpose: measured against the trimmed part,
// a trim start, or a trim length past the end, is a clean conversion.
TEST_F(RobustInput, TrimmedRowsAreNotProblems) {
  for (const char *trim : {"3,0", "1,10", "2,2"}) {
    SCOPED_TRACE(trim);
    vt::TempDir work;
    const vt::TBoundedRun r = vt::RunBounded({VANTIC_CLI_PATH, "--config-dir", (work / "config").string(), "convert",
                                              "--format", "102", "--out", (work / "out").string(), "--quiet", "--trim",
                                              trim, (Media->path() / "long.mp4").string()},
                                             {{"HOME", work.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}}, 90s);
    ASSERT_TRUE(r.Exited()) << r.Describe() << "\n" << r.Output;
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output.find("problems"), std::string::npos) << r.Output;
  }
}

// ---------------------------------------------------------------- child side

TOutputOptions Reencode() {
  TOutputOptions o;
  o.VideoCodec = "mpeg4";
  o.AudioCodec = "aac";
  return o;
}

TOutputOptions Copy() {
  TOutputOptions o;
  o.ExtOptions = "vcodec=copy<CRLF>acodec=copy";
  return o;
}

TEST(RobustInputChild, DISABLED_Component) {
  const char *media = std::getenv(MediaDirVar);
  const char *name = std::getenv(CaseVar);
  ASSERT_TRUE(media && name);
  const TInputCase *found = nullptr;
  for (const TInputCase &c : kCases)
    if (std::string(c.Name) == name)
      found = &c;
  ASSERT_NE(found, nullptr) << name;
  const TInputCase &c = *found;
  vt::LoadLibrariesOrFail();
  MainThread::SetMainThread();

  std::mutex logMutex;
  std::vector<std::string> warnings;
  FFLogger().TriggerEventInMainThread = false;
  FFLogger().SetOnLog([&](const void *, uint32_t, TLogLevel level, const std::string &msg) {
    std::lock_guard lock(logMutex);
    if (level <= llWarning)
      warnings.push_back(msg);
  });

  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "stream copy" : "re-encoded");
    vt::TempDir out;
    std::ofstream(out / "keep.txt") << "the user's own file";
    TFFmpegVCL vcl;
    vcl.SetTriggerEventInMainThread(false);
    std::mutex mutex;
    std::vector<TTerminateInfo> reports;
    std::atomic<bool> allDone{false};
    std::map<int, int64_t> lastTime, total;
    vcl.SetOnTerminate([&](TCustomFFmpegVCL *, const TTerminateInfo &info) {
      std::lock_guard lock(mutex);
      if (info.TaskIndex < 0) {
        EXPECT_EQ(info.DecodeErrors, 0) << "the report that ends the list counts no file";
        allDone = true;
      } else
        reports.push_back(info);
    });
    vcl.SetOnProgress([&](TCustomFFmpegVCL *, PProgressInfo info) {
      std::lock_guard lock(mutex);
      lastTime[info->TaskIndex] = info->Time;
      total[info->TaskIndex] = info->TotalDuration;
    });

    const path bad = path(media) / c.File;
    const int badTask = vcl.AddTask(bad.string());
    if (c.Expect == TExpect::Refused) {
      EXPECT_EQ(badTask, -1);
      EXPECT_EQ(vcl.LastErrMsg().rfind(bad.string() + ": ", 0), 0u) << vcl.LastErrMsg();
      EXPECT_NE(vcl.LastErrMsg().find(c.Reason), std::string::npos) << vcl.LastErrMsg();
    } else {
      ASSERT_EQ(badTask, 0) << vcl.LastErrMsg();
      TOutputOptions o = copy ? Copy() : Reencode();
      ASSERT_TRUE(vcl.SetOutputFile(badTask, (out / "bad.mkv").string(), &o)) << vcl.LastErrMsg();
    }
    const int goodTask = vcl.AddTask((path(media) / "good1.mp4").string());
    ASSERT_GE(goodTask, 0) << vcl.LastErrMsg();
    TOutputOptions o = copy ? Copy() : Reencode();
    ASSERT_TRUE(vcl.SetOutputFile(goodTask, (out / "good.mkv").string(), &o)) << vcl.LastErrMsg();

    vcl.StartTask(1);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!allDone && std::chrono::steady_clock::now() < deadline)
      MainThread::WaitAndProcess(10ms);
    ASSERT_TRUE(allDone) << "the run did not end";

    std::lock_guard lock(mutex);
    ASSERT_EQ(reports.size(), static_cast<size_t>(vcl.TaskCount()));
    for (const auto &info : reports) {
      const bool isBad = info.TaskIndex == badTask;
      SCOPED_TRACE(isBad ? "bad task" : "good task");
      EXPECT_TRUE(info.Finished) << info.ExceptionMsg;
      if (!isBad) {
        EXPECT_EQ(info.DecodeErrors, 0);
        continue;
      }
      // The whole length is the source's, only part of it was converted:
      // this is what tells the run that the source ended early.
      if (std::string(c.File) == "cut_front.mp4") {
        EXPECT_NEAR(total[info.TaskIndex] / 1e6, 6.0, 0.2);
        EXPECT_LT(lastTime[info.TaskIndex] / 1e6, 4.0);
      }
      // Decoding meets the damage; a stream copy does not decode at all.
      if (std::string(c.File).rfind("burst", 0) == 0) {
        if (copy)
          EXPECT_EQ(info.DecodeErrors, 0);
        else
          EXPECT_GT(info.DecodeErrors, 0);
      }
    }
    std::vector<std::string> expected = {"good.mkv", "keep.txt"};
    if (c.Expect != TExpect::Refused)
      expected = {"bad.mkv", "good.mkv", "keep.txt"};
    EXPECT_EQ(vt::FolderNames(out.path()), expected);
    EXPECT_EQ(vt::ReadFileBytes(out / "keep.txt"), "the user's own file");
    EXPECT_NEAR(Duration(out / "good.mkv"), 1.0, 0.15);
    vcl.ClearTasks();
  }
  // The decode errors of a damaged file reach the engine log as a warning.
  std::lock_guard lock(logMutex);
  if (std::string(c.File).rfind("burst", 0) == 0) {
    bool warned = false;
    for (const auto &w : warnings)
      warned = warned || w.find("decode error") != std::string::npos;
    EXPECT_TRUE(warned);
  }
}

} // namespace
