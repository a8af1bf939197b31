// Robustness at the output side and with odd file names, through the
// command-line tool and through the conversion component: names with spaces,
// quotes, unicode, a leading dash, ":" and "%"; an output folder that is
// missing, cannot be created, is read-only or full; an output that is the
// input itself. Every row: no crash, no hang (each run is bounded), a clear
// reason where it fails, input bytes unchanged, no finished-looking partial
// output, the user's other files untouched, the rest of the batch converted.
// Component rows and rows that mount file systems run in a child process
// (the mounts in a private mount namespace of that child).

#include "RobustSupport.h"
#include "TestSupport.h"
#include "component/FFmpegVCL.h"
#include "core/MainThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>

#ifndef VANTIC_CLI_PATH
#error "VANTIC_CLI_PATH must name the built vantic-cli"
#endif

namespace {

using namespace std::chrono_literals;
using vt::fs::path;

const char *MediaDirVar = "VANTIC_ROBUST_MEDIA";
const char *CaseVar = "VANTIC_ROBUST_CASE";
const char *Keep = "the user's own file";

// Odd names, each a copy of the short clip.
const std::vector<std::string> kNames = {
    "with space.mp4", "quote\"d 'x'.mp4", "ünïcødé 视频.mp4", "-dash.mp4", "a:b.mp4", "100%.mp4", "%d%s%n.mp4",
};

std::string Stem(const std::string &name) {
  return path(name).stem().string();
}

std::map<std::string, std::string> Inputs(const path &dir) {
  return vt::FolderSnapshot(dir);
}

bool Playable(const path &file, double seconds) {
  const auto facts = vt::Probe(vt::fs::absolute(file)); // "c:d.mkv" alone would name a protocol
  const auto it = facts.find("format.duration");
  return it != facts.end() && std::abs(std::atof(it->second.c_str()) - seconds) < 0.2;
}

std::vector<std::pair<std::string, std::string>> ToolEnv(const path &home) {
  return {{"HOME", home.string()}, {"QT_QPA_PLATFORM", "offscreen"}};
}

// The media: a short clip, a second one, a larger one (for a full disk) and
// the clip under every odd name.
void MakeOutputMedia(const path &dir) {
  const std::vector<std::string> codecs = {"-c:v", "mpeg4", "-c:a", "aac", "-shortest"};
  vt::MakeClip(dir / "clip.mp4", {.Seconds = 1.0, .Args = codecs});
  vt::MakeClip(dir / "second.mp4", {.Seconds = 1.0, .Args = codecs});
  vt::MakeClip(dir / "small.mp4", {.Seconds = 0.5, .Args = codecs});
  vt::MakeClip(dir / "big.mp4",
               {.Seconds = 3.0, .Size = "320x240", .Args = {"-c:v", "mpeg4", "-q:v", "2", "-c:a", "aac", "-shortest"}});
  vt::fs::create_directories(dir / "names");
  for (const auto &name : kNames)
    vt::fs::copy_file(dir / "clip.mp4", dir / "names" / name);
}

class RobustOutput : public vt::SharedMediaTest<RobustOutput> {
public:
  static void MakeMedia(const path &dir) { MakeOutputMedia(dir); }

protected:
  static path M(const std::string &name) { return Media->path() / name; }
};

// ---------------------------------------------------------------- names

TEST_F(RobustOutput, OddNamesThroughTheTool) {
  const auto before = Inputs(M("names"));
  vt::TempDir work;
  const path out = work / "out";
  std::vector<std::string> argv = {VANTIC_CLI_PATH,
                                   "--config-dir",
                                   (work / "config").string(),
                                   "convert",
                                   "--format",
                                   "102",
                                   "--out",
                                   out.string(),
                                   "--quiet",
                                   "--"};
  argv.insert(argv.end(), kNames.begin(), kNames.end()); // relative: the run starts in the folder
  const vt::TBoundedRun r = vt::RunBounded(argv, ToolEnv(work.path()), 120s, 0ms, M("names"));
  ASSERT_TRUE(r.Exited()) << r.Describe() << "\n" << r.Output;
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  std::vector<std::string> expected;
  for (const auto &name : kNames) {
    SCOPED_TRACE(name);
    expected.push_back(Stem(name) + "_(new).mp4");
    EXPECT_TRUE(Playable(out / expected.back(), 1.0)) << r.Output;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(vt::FolderNames(out), expected);
  EXPECT_TRUE(Inputs(M("names")) == before);

  // Without "--" a leading dash reads as an option: refused, nothing made.
  const vt::TBoundedRun dash = vt::RunBounded({VANTIC_CLI_PATH, "--config-dir", (work / "config").string(), "convert",
                                               "--out", (work / "out2").string(), "-dash.mp4"},
                                              ToolEnv(work.path()), 60s, 0ms, M("names"));
  ASSERT_TRUE(dash.Exited()) << dash.Describe();
  EXPECT_EQ(dash.ExitCode, 64) << dash.Output;
  EXPECT_FALSE(vt::fs::exists(work / "out2"));
}

TEST_F(RobustOutput, OddNamesThroughTheComponent) {
  const auto before = Inputs(M("names"));
  const vt::TBoundedRun r = vt::RunSelfBounded("RobustOutputChild.DISABLED_Component",
                                               {{MediaDirVar, Media->path().string()}, {CaseVar, "odd names"}}, 120s);
  EXPECT_TRUE(r.Exited() && r.ExitCode == 0) << r.Describe() << "\n" << r.Output;
  EXPECT_TRUE(Inputs(M("names")) == before);
}

// ---------------------------------------------------------------- folders

struct TFolderCase {
  const char *Name;
  // Makes the output folder argument in work (and what the row needs).
  std::function<path(const path &work)> Prepare;
  // Where the outputs must be, relative to work.
  const char *Into;
  // The outputs' names (sources clip.mp4 and second.mp4).
  std::vector<std::string> Outputs;
  const char *Message; // a fragment of the tool's output; "" for none
};

TEST_F(RobustOutput, OutputFolderThroughTheTool) {
  const TFolderCase cases[] = {
      {"missing folder, made with its parents",
       [](const path &w) { return w / "new" / "deeper"; },
       "new/deeper",
       {"clip_(new).mp4", "second_(new).mp4"},
       ""},
      {"folder that cannot be created: the default folder takes its place",
       [](const path &w) {
         std::ofstream(w / "file.txt") << "a file where a folder should be";
         return w / "file.txt" / "sub";
       },
       "reelshift",
       {"clip_(new).mp4", "second_(new).mp4"},
       "Cannot create output directory:"},
      // The input's own folder through "./", with the names the outputs
      // would take held by a symbolic and a hard link to the input: the
      // outputs take free names, the links and the input stay as they are.
      {"input's folder through ./, names taken by links to the input",
       [](const path &w) {
         vt::fs::create_directories(w / "src");
         vt::fs::copy_file(M("clip.mp4"), w / "src" / "clip.mp4");
         vt::fs::copy_file(M("second.mp4"), w / "src" / "second.mp4");
         vt::fs::create_symlink(w / "src" / "clip.mp4", w / "src" / "clip_(new).mp4");
         vt::fs::create_hard_link(w / "src" / "second.mp4", w / "src" / "second_(new).mp4");
         return w / "src" / ".";
       },
       "src",
       {"clip_(new_1).mp4", "second_(new_1).mp4"},
       ""},
  };
  for (const TFolderCase &c : cases) {
    SCOPED_TRACE(c.Name);
    vt::TempDir work;
    const path outArg = c.Prepare(work.path());
    const path into = work / c.Into;
    const bool sources = vt::fs::exists(work / "src");
    const path clip = sources ? work / "src" / "clip.mp4" : M("clip.mp4");
    const path second = sources ? work / "src" / "second.mp4" : M("second.mp4");
    if (vt::fs::is_directory(into))
      std::ofstream(into / "keep.txt") << Keep;
    const auto before = vt::FolderSnapshot(into); // empty when the folder is still to be made
    const std::string clipBytes = vt::ReadFileBytes(clip), secondBytes = vt::ReadFileBytes(second);

    const vt::TBoundedRun r =
        vt::RunBounded({VANTIC_CLI_PATH, "--config-dir", (work / "config").string(), "convert", "--format", "102",
                        "--out", outArg.string(), "--quiet", clip.string(), second.string()},
                       ToolEnv(work.path()), 120s);
    ASSERT_TRUE(r.Exited()) << r.Describe() << "\n" << r.Output;
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find(c.Message), std::string::npos) << r.Output;
    for (const auto &name : c.Outputs)
      EXPECT_TRUE(Playable(into / name, 1.0)) << name << "\n" << r.Output;
    // Everything that was there before is still there, unchanged (links
    // included); nothing but the outputs was added.
    const auto after = vt::FolderSnapshot(into);
    for (const auto &[name, bytes] : before) {
      ASSERT_TRUE(after.count(name)) << name;
      EXPECT_EQ(after.at(name), bytes) << name;
    }
    size_t added = 0;
    for (const auto &[name, bytes] : after)
      added += before.count(name) ? 0 : 1;
    EXPECT_EQ(added, c.Outputs.size()) << r.Output;
    EXPECT_EQ(vt::ReadFileBytes(clip), clipBytes);
    EXPECT_EQ(vt::ReadFileBytes(second), secondBytes);
  }
}

// The conversion component, in a child: the output named as the input
// itself, through "./", a symbolic link and a hard link, each refused, while
// a good output of the same run still converts.
TEST_F(RobustOutput, OutputThatIsTheInputThroughTheComponent) {
  const vt::TBoundedRun r =
      vt::RunSelfBounded("RobustOutputChild.DISABLED_Component",
                         {{MediaDirVar, Media->path().string()}, {CaseVar, "output is input"}}, 120s);
  EXPECT_TRUE(r.Exited() && r.ExitCode == 0) << r.Describe() << "\n" << r.Output;
}

// ---------------------------------------------------------------- read-only and full

// Rows that need a file system of their own: a read-only tmpfs (root ignores
// permission bits, a read-only mount it does not) and a small tmpfs that
// fills up. Each runs in a child that mounts them in a private namespace.
const char *const kMountedCases[] = {
    "read-only folder, tool",
    "full disk, tool",
    "read-only folder, component",
    "full disk, component",
};

TEST_F(RobustOutput, ReadOnlyAndFullFolders) {
  std::string reason;
  if (!vt::CanMountPrivately(&reason))
    GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here (" << reason
                 << "); FailingWritesWithoutMounts covers the write failures";
  const auto before = Inputs(Media->path());
  for (const char *name : kMountedCases) {
    SCOPED_TRACE(name);
    const vt::TBoundedRun r = vt::RunSelfBounded("RobustOutputChild.DISABLED_Mounted",
                                                 {{MediaDirVar, Media->path().string()}, {CaseVar, name}}, 120s);
    EXPECT_TRUE(r.Exited() && r.ExitCode == 0) << r.Describe() << "\n" << r.Output;
    EXPECT_EQ(vt::ChildSkipReason(r), "") << r.Output;
  }
  EXPECT_TRUE(Inputs(Media->path()) == before);
}

// The same faults without any mount: the process's file size limit makes
// every write beyond it fail (the kernel's own failing I/O), for the tool
// and for the component; a folder path through a regular file stands for a
// folder that cannot take files.
TEST_F(RobustOutput, FailingWritesWithoutMounts) {
  const auto before = Inputs(Media->path());
  for (const char *name : {"file size limit, tool", "file size limit, component", "not a folder, component"}) {
    SCOPED_TRACE(name);
    const vt::TBoundedRun r = vt::RunSelfBounded("RobustOutputChild.DISABLED_Mounted",
                                                 {{MediaDirVar, Media->path().string()}, {CaseVar, name}}, 120s);
    EXPECT_TRUE(r.Exited() && r.ExitCode == 0) << r.Describe() << "\n" << r.Output;
  }
  EXPECT_TRUE(Inputs(Media->path()) == before);
}

// ---------------------------------------------------------------- child side

struct TTaskPlan {
  std::string Input;
  std::string Output;
  bool Copy = true;
};

struct TTaskResult {
  bool Added = false;
  bool OutputSet = false;
  std::string Refusal; // LastErrMsg of a refused AddTask/SetOutputFile
  bool Terminated = false;
  TTerminateInfo Info;
};

// One run of the component over the tasks (one at a time on a worker
// thread). A task refused at AddTask/SetOutputFile is left out.
std::vector<TTaskResult> RunBatch(const std::vector<TTaskPlan> &plans) {
  std::vector<TTaskResult> results(plans.size());
  TFFmpegVCL vcl;
  vcl.SetTriggerEventInMainThread(false);
  std::mutex mutex;
  std::atomic<bool> allDone{false};
  std::map<int, size_t> planOfTask;
  vcl.SetOnTerminate([&](TCustomFFmpegVCL *, const TTerminateInfo &info) {
    std::lock_guard lock(mutex);
    if (info.TaskIndex < 0) {
      allDone = true;
      return;
    }
    TTaskResult &r = results[planOfTask.at(info.TaskIndex)];
    r.Terminated = true;
    r.Info = info;
  });
  for (size_t i = 0; i < plans.size(); ++i) {
    const int task = vcl.AddTask(plans[i].Input);
    if (task < 0) {
      results[i].Refusal = vcl.LastErrMsg();
      continue;
    }
    results[i].Added = true;
    TOutputOptions o;
    if (plans[i].Copy)
      o.ExtOptions = "vcodec=copy<CRLF>acodec=copy";
    else
      o.VideoCodec = "mpeg4", o.AudioCodec = "aac";
    if (!vcl.SetOutputFile(task, plans[i].Output, &o)) {
      results[i].Refusal = vcl.LastErrMsg();
      vcl.RemoveTask(task);
      continue;
    }
    results[i].OutputSet = true;
    std::lock_guard lock(mutex);
    planOfTask[task] = i;
  }
  // An empty list reports nothing at all, not even the end of the run.
  if (vcl.TaskCount() == 0)
    return results;
  vcl.StartTask(1);
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!allDone && std::chrono::steady_clock::now() < deadline)
    MainThread::WaitAndProcess(10ms);
  EXPECT_TRUE(allDone) << "the run did not end";
  vcl.Stop(true);
  return results;
}

void ExpectConverted(const TTaskResult &r, const path &output, double seconds) {
  EXPECT_TRUE(r.OutputSet) << r.Refusal;
  EXPECT_TRUE(r.Terminated && r.Info.Finished) << r.Info.ExceptionMsg;
  EXPECT_TRUE(Playable(output, seconds)) << output;
}

class RobustOutputChild : public ::testing::Test {
protected:
  void SetUp() override {
    const char *media = std::getenv(MediaDirVar);
    const char *name = std::getenv(CaseVar);
    ASSERT_TRUE(media && name);
    Media = media;
    Case = name;
    vt::LoadLibrariesOrFail();
    MainThread::SetMainThread();
  }
  path Media;
  std::string Case;
};

TEST_F(RobustOutputChild, DISABLED_Component) {
  vt::TempDir work;
  if (Case == "odd names") {
    // Relative names from the names' folder, outputs with odd names too.
    ASSERT_EQ(chdir((Media / "names").c_str()), 0);
    std::vector<TTaskPlan> plans;
    for (const auto &name : kNames)
      plans.push_back({name, (work / (Stem(name) + " (out).mkv")).string(), true});
    plans.push_back({"a:b.mp4", "c:d.mkv", false}); // a relative output that looks like a protocol
    const auto results = RunBatch(plans);
    for (size_t i = 0; i < plans.size(); ++i) {
      SCOPED_TRACE(plans[i].Input + " -> " + plans[i].Output);
      ExpectConverted(results[i], plans[i].Output, 1.0);
    }
    ASSERT_TRUE(vt::fs::remove(Media / "names" / "c:d.mkv"));
    return;
  }
  if (Case == "output is input") {
    const path source = work / "source.mp4";
    vt::fs::copy_file(Media / "clip.mp4", source);
    vt::fs::create_symlink(source, work / "link.mp4");
    vt::fs::create_hard_link(source, work / "hard.mp4");
    std::ofstream(work / "keep.txt") << Keep;
    const auto before = vt::FolderSnapshot(work.path());
    const std::vector<TTaskPlan> plans = {
        {source.string(), source.string()},
        {source.string(), (work.path() / "." / "source.mp4").string()},
        {source.string(), (work / "link.mp4").string()},
        {source.string(), (work / "hard.mp4").string(), false},
        {source.string(), (work / "good.mkv").string()},
    };
    const auto results = RunBatch(plans);
    for (size_t i = 0; i + 1 < plans.size(); ++i) {
      SCOPED_TRACE(plans[i].Output);
      EXPECT_TRUE(results[i].Added);
      EXPECT_FALSE(results[i].OutputSet);
      EXPECT_NE(results[i].Refusal.find("is the same file as input file"), std::string::npos) << results[i].Refusal;
    }
    ExpectConverted(results.back(), work / "good.mkv", 1.0);
    auto after = vt::FolderSnapshot(work.path());
    after.erase("good.mkv");
    EXPECT_TRUE(after == before) << "a file in the folder changed";
    return;
  }
  FAIL() << "unknown case " << Case;
}

TEST_F(RobustOutputChild, DISABLED_Mounted) {
  vt::TempDir work;
  const path dir = work / "mnt";
  vt::fs::create_directories(dir);
  if (Case == "not a folder, component") {
    // A folder that cannot take files without any mount: the output path
    // runs through a regular file. Refused at once with the system's reason.
    std::ofstream(dir / "keep.txt") << Keep;
    const auto results = RunBatch({{(Media / "big.mp4").string(), (dir / "keep.txt" / "big.mkv").string()},
                                   {(Media / "small.mp4").string(), (dir / "small.mkv").string()}});
    EXPECT_FALSE(results[0].OutputSet);
    EXPECT_NE(results[0].Refusal.find("Not a directory"), std::string::npos) << results[0].Refusal;
    ExpectConverted(results[1], dir / "small.mkv", 0.5);
    EXPECT_EQ(vt::FolderNames(dir), (std::vector<std::string>{"keep.txt", "small.mkv"}));
    EXPECT_EQ(vt::ReadFileBytes(dir / "keep.txt"), Keep);
    return;
  }
  const bool mounted = Case.find("limit") == std::string::npos;
  const bool readOnly = Case.find("read-only") != std::string::npos;
  const bool tool = Case.find("tool") != std::string::npos;
  if (mounted) {
    std::string reason;
    if (!vt::EnterPrivateMountNamespace(reason) || !vt::MountTmpfs(dir, 192 * 1024, reason))
      GTEST_SKIP() << reason;
  }
  std::ofstream(dir / "keep.txt") << Keep;
  if (readOnly) {
    std::string reason;
    ASSERT_TRUE(vt::RemountReadOnly(dir, reason)) << reason;
  }
  // Writes beyond the limit fail with EFBIG instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  if (!mounted) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 192 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  // The failing file comes first; the small one after it must still fit
  // once the failed output is gone (read-only: nothing fits).
  const std::string failure = readOnly  ? "Read-only file system"
                              : mounted ? "No space left on device"
                                        : "File too large";
  if (tool) {
    const vt::TBoundedRun r =
        vt::RunBounded({VANTIC_CLI_PATH, "--config-dir", (work / "config").string(), "convert", "--format", "102",
                        "--out", dir.string(), "--quiet", (Media / "big.mp4").string(), (Media / "small.mp4").string()},
                       ToolEnv(work.path()), 90s);
    ASSERT_TRUE(r.Exited()) << r.Describe() << "\n" << r.Output;
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_NE(r.Output.find((Media / "big.mp4").string() + ": failed: "), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find(failure), std::string::npos) << r.Output;
    std::vector<std::string> expected = {"keep.txt"};
    if (!readOnly) {
      expected.push_back("small_(new).mp4");
      EXPECT_TRUE(Playable(dir / "small_(new).mp4", 0.5)) << r.Output;
    }
    EXPECT_EQ(vt::FolderNames(dir), expected) << r.Output;
  } else {
    const auto results = RunBatch({{(Media / "big.mp4").string(), (dir / "big.mkv").string()},
                                   {(Media / "small.mp4").string(), (dir / "small.mkv").string()}});
    const TTaskResult &big = results[0];
    const std::string text = big.OutputSet ? big.Info.ExceptionMsg : big.Refusal;
    EXPECT_NE(text.find(failure), std::string::npos) << text;
    if (big.OutputSet) {
      EXPECT_TRUE(big.Info.Exception && !big.Info.Finished);
    }
    if (readOnly) {
      EXPECT_FALSE(results[1].OutputSet);
      EXPECT_EQ(vt::FolderNames(dir), std::vector<std::string>{"keep.txt"});
    } else {
      ExpectConverted(results[1], dir / "small.mkv", 0.5);
      EXPECT_EQ(vt::FolderNames(dir), (std::vector<std::string>{"keep.txt", "small.mkv"}));
    }
  }
  EXPECT_EQ(vt::ReadFileBytes(dir / "keep.txt"), Keep);
}

} // namespace
