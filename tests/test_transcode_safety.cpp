// What a conversion must never do: leave a finished-looking file after a
// stop or a failure, overwrite its own input, or report a write failure (a
// full disk) as success. Plus the refusals of input opening and output
// creation. Stops and failures happen on the component's worker threads.
//
// Test labels: threads

#include "TestSupport.h"
#include "TranscodeRun.h"
#include "component/FFmpegVCL.h"
#include "core/OutputFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include "core/MainThread.h"

namespace {

using vt::fs::path;

std::vector<path> Entries(const path &dir) {
  std::vector<path> list;
  for (const auto &entry : vt::fs::directory_iterator(dir))
    list.push_back(entry.path());
  return list;
}

class TranscodeSafety : public vt::SharedMediaTest<TranscodeSafety> {
public:
  static void MakeMedia(const path &dir) {
    Mp4 = vt::MakeClip(dir / "clip.mp4", vt::KeyFramedH264Aac(4.0));
    // Two programs: video in 1, audio in 2.
    std::string out;
    const path ts = dir / "programs.ts";
    ASSERT_EQ(
        vt::Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", Mp4.string(), "-map", "0:v", "-map", "0:a",
                 "-c", "copy", "-program", "program_num=1:st=0", "-program", "program_num=2:st=1", ts.string()},
                &out),
        0)
        << out;
    Ts = ts;
  }

protected:
  static void SetUpTestSuite() {
    vt::LoadLibrariesOrFail();
    SharedMediaTest::SetUpTestSuite();
  }
  static inline path Mp4, Ts;
};

TEST_F(TranscodeSafety, StopLeavesNothingUnderTheOutputName) {
  vt::TempDir out;
  std::atomic<bool> progressed{false};
  vt::TConvertRecipe recipe;
  recipe.Input = Mp4.string();
  TOutputOptions o = vt::CopyOptions();
  o.ExtOptions += "<CRLF>re=1"; // real-time pace, so that the stop comes mid-run
  recipe.Outputs = {(out / "stopped.mkv").string()};
  recipe.OutputOptions = {o};
  recipe.Threaded = true;
  recipe.OnProgress = [&](TFFmpegVCL &, const TProgressInfo &info) {
    if (info.FileIndex >= 0)
      progressed = true;
  };
  recipe.WhileRunning = [&](TFFmpegVCL &vcl) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!progressed && std::chrono::steady_clock::now() < deadline)
      MainThread::WaitAndProcess(std::chrono::milliseconds(10));
    vcl.Stop(false);
  };
  const vt::TConvertResult r = vt::Convert(recipe);
  ASSERT_TRUE(r.OutputSet) << r.LastErrMsg;
  ASSERT_TRUE(progressed);
  ASSERT_TRUE(r.Terminated);
  EXPECT_FALSE(r.Info.Finished);
  EXPECT_FALSE(r.Info.Exception) << r.Info.ExceptionMsg;
  EXPECT_TRUE(Entries(out.path()).empty()) << Entries(out.path()).front();
}

TEST_F(TranscodeSafety, OutputThatIsTheInputIsRefused) {
  vt::TempDir work;
  const path source = work / "source.mp4";
  vt::fs::copy_file(Mp4, source);
  vt::fs::create_symlink(source, work / "link.mp4");
  vt::fs::create_hard_link(source, work / "hard.mp4");
  const std::string before = vt::ReadFileBytes(source);
  for (const path &output : {source, work.path() / "." / "source.mp4", work / "link.mp4", work / "hard.mp4"}) {
    SCOPED_TRACE(output.string());
    vt::TConvertRecipe recipe;
    recipe.Input = source.string();
    recipe.Outputs = {output.string()};
    recipe.OutputOptions = {vt::CopyOptions()};
    const vt::TConvertResult r = vt::Convert(recipe);
    ASSERT_TRUE(r.Added) << r.LastErrMsg;
    EXPECT_FALSE(r.OutputSet);
    EXPECT_NE(r.LastErrMsg.find("is the same file as input file"), std::string::npos) << r.LastErrMsg;
    EXPECT_EQ(vt::ReadFileBytes(source), before);
  }
  EXPECT_EQ(Entries(work.path()).size(), 3u);
}

// Write failures mid-run (the output outgrows the library's write buffer)
// and at the very end (the last buffer and the index of an mp4 go out with
// the trailer): the task fails with the system's text and nothing is left
// under the output name.
TEST_F(TranscodeSafety, WriteFailureFailsTheTask) {
  vt::TempDir work;
  vt::ClipRecipe bigRecipe;
  bigRecipe.Seconds = 3.0;
  bigRecipe.Size = "320x240";
  bigRecipe.Args = {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-c:a", "aac"};
  const path big = vt::MakeClip(work / "big.mp4", bigRecipe);
  ASSERT_GT(vt::fs::file_size(big), 600000u); // beyond two write buffers of 256 KiB
  {
    vt::TConvertRecipe recipe;
    recipe.Input = Mp4.string();
    recipe.Outputs = {(work / "full.mp4").string()};
    recipe.OutputOptions = {vt::CopyOptions()};
    ASSERT_TRUE(vt::Convert(recipe).Info.Finished);
  }
  const auto fullSize = static_cast<rlim_t>(vt::fs::file_size(work / "full.mp4"));

  struct TCase {
    path Source;
    rlim_t Limit;
    std::string MessageStart;
  };
  std::signal(SIGXFSZ, SIG_IGN);
  for (const TCase &c : {TCase{big, 300000, "av_interleaved_write_frame(): "},
                         TCase{Mp4, fullSize - 200, "Could not write the end of output file #0"}}) {
    SCOPED_TRACE(c.Limit);
    vt::TempDir out;
    vt::TConvertRecipe recipe;
    recipe.Input = c.Source.string();
    recipe.Outputs = {(out / "out.mp4").string()};
    recipe.OutputOptions = {vt::CopyOptions()};
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = c.Limit;
    setrlimit(RLIMIT_FSIZE, &small);
    const vt::TConvertResult r = vt::Convert(recipe);
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(r.OutputSet) << r.LastErrMsg;
    ASSERT_TRUE(r.Terminated);
    EXPECT_FALSE(r.Info.Finished);
    EXPECT_TRUE(r.Info.Exception);
    EXPECT_EQ(r.Info.ExceptionMsg.rfind(c.MessageStart, 0), 0u) << r.Info.ExceptionMsg;
    EXPECT_NE(r.Info.ExceptionMsg.find("File too large"), std::string::npos) << r.Info.ExceptionMsg;
    EXPECT_TRUE(Entries(out.path()).empty());
  }
  std::signal(SIGXFSZ, SIG_DFL);
}

// The same on a real full file system when this machine lets us mount one.
TEST_F(TranscodeSafety, FullDiskFailsTheTask) {
  vt::TempDir mountPoint;
  if (mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=48k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  vt::TConvertRecipe recipe;
  recipe.Input = Mp4.string();
  recipe.Outputs = {(mountPoint / "out.mkv").string()};
  recipe.OutputOptions = {vt::CopyOptions()};
  const vt::TConvertResult r = vt::Convert(recipe);
  const std::vector<path> left = Entries(mountPoint.path());
  umount2(mountPoint.path().c_str(), MNT_DETACH);
  ASSERT_TRUE(r.OutputSet) << r.LastErrMsg;
  EXPECT_FALSE(r.Info.Finished);
  EXPECT_TRUE(r.Info.Exception);
  EXPECT_NE(r.Info.ExceptionMsg.find("No space left on device"), std::string::npos) << r.Info.ExceptionMsg;
  EXPECT_TRUE(left.empty());
}

TEST_F(TranscodeSafety, FailureBeforeTheFirstByteLeavesNoFile) {
  vt::TempDir out;
  vt::TConvertRecipe recipe;
  recipe.Input = Mp4.string();
  TOutputOptions o = vt::CopyOptions();
  o.CustomHook = true; // frames are not decoded in a copy: refused at set-up
  recipe.Outputs = {(out / "never.mp4").string()};
  recipe.OutputOptions = {o};
  const vt::TConvertResult r = vt::Convert(recipe);
  ASSERT_TRUE(r.OutputSet) << r.LastErrMsg;
  EXPECT_FALSE(r.Info.Finished);
  EXPECT_TRUE(r.Info.Exception);
  EXPECT_EQ(r.Info.ExceptionMsg, "-vcodec copy and CustomHook are incompatible (frames are not decoded)");
  EXPECT_TRUE(Entries(out.path()).empty());
}

// Setting an output checks its folder and holds its name for this process,
// but makes no file: that waits for the task's start. A task freed without
// running leaves nothing and lets go of the name.
TEST_F(TranscodeSafety, TaskNeverRunLeavesNoFile) {
  vt::TempDir out;
  const std::string pending = (out / "pending.mkv").string();
  {
    TFFmpegVCL vcl;
    const int index = vcl.AddTask(Mp4.string());
    ASSERT_GE(index, 0) << vcl.LastErrMsg();
    TOutputOptions o = vt::CopyOptions();
    ASSERT_TRUE(vcl.SetOutputFile(index, pending, &o)) << vcl.LastErrMsg();
    EXPECT_TRUE(Entries(out.path()).empty());
    EXPECT_TRUE(OutputNameTaken(pending));
    vcl.ClearTasks();
    EXPECT_FALSE(OutputNameTaken(pending));
    ASSERT_GE(vcl.AddTask(Mp4.string()), 0);
    ASSERT_TRUE(vcl.SetOutputFile(0, pending, &o));
  } // the component goes with its task
  EXPECT_TRUE(Entries(out.path()).empty());
  EXPECT_FALSE(OutputNameTaken(pending));
}

// A FIFO or a device is written in place and never removed or replaced.
TEST_F(TranscodeSafety, NonRegularOutputsAreWrittenInPlace) {
  vt::TempDir work;
  const path fifo = work / "pipe.ts";
  const path captured = work / "captured.ts";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread reader([&] { vt::Run({"sh", "-c", "cat '" + fifo.string() + "' > '" + captured.string() + "'"}); });
  vt::TConvertRecipe recipe;
  recipe.Input = Mp4.string();
  recipe.Outputs = {fifo.string()};
  recipe.OutputOptions = {vt::CopyOptions()};
  const vt::TConvertResult r = vt::Convert(recipe);
  reader.join();
  EXPECT_TRUE(r.Info.Finished) << r.LastErrMsg << r.Info.ExceptionMsg;
  struct stat sb {};
  ASSERT_EQ(::stat(fifo.c_str(), &sb), 0);
  EXPECT_TRUE(S_ISFIFO(sb.st_mode));
  EXPECT_EQ(vt::CountPackets(captured, 0), vt::CountPackets(Mp4, 0));

  TOutputOptions toNull = vt::CopyOptions();
  toNull.ForceFormat = "matroska";
  recipe.Outputs = {"/dev/null"};
  recipe.OutputOptions = {toNull};
  EXPECT_TRUE(vt::Convert(recipe).Info.Finished);
  ASSERT_EQ(::stat("/dev/null", &sb), 0);
  EXPECT_TRUE(S_ISCHR(sb.st_mode));
}

// A file under the output name is never replaced, by a failed run nor by a
// good one: the output takes the next free name of the naming rule, which
// the terminate report gives.
TEST_F(TranscodeSafety, ExistingOutputIsNeverReplaced) {
  vt::TempDir out;
  const path target = out / "old.mkv";
  { std::ofstream(target) << "previous content"; }
  vt::TConvertRecipe recipe;
  recipe.Input = Mp4.string();
  TOutputOptions bad = vt::CopyOptions();
  bad.CustomHook = true;
  recipe.Outputs = {target.string()};
  recipe.OutputOptions = {bad};
  EXPECT_TRUE(vt::Convert(recipe).Info.Exception);
  EXPECT_EQ(vt::ReadFileBytes(target), "previous content");
  EXPECT_EQ(Entries(out.path()).size(), 1u);

  recipe.OutputOptions = {vt::CopyOptions()};
  const vt::TConvertResult r = vt::Convert(recipe);
  EXPECT_TRUE(r.Info.Finished) << r.Info.ExceptionMsg;
  EXPECT_EQ(vt::ReadFileBytes(target), "previous content");
  const path written = out / "old_(new).mkv";
  EXPECT_EQ(r.Info.OutputFileName, written.string());
  EXPECT_EQ(vt::Probe(written)["stream.count"], "2");
  EXPECT_EQ(Entries(out.path()).size(), 2u);
}

// Set-up failures end the task with their message before any byte is
// written.
TEST_F(TranscodeSafety, SetupFailures) {
  struct TCase {
    std::string Options;
    std::string Expected;
  };
  const TCase cases[] = {
      {"map=0.0", "Number of stream maps must match number of output streams"},
      {"map=0.0<CRLF>map=0.5", "Could not find input stream #0.5"},
      {"map=0.1<CRLF>map=0.0", "Codec type mismatch for mapping #0.1 (Audio) -> #0.0 (Video)"},
      {"vol=512", "-acodec copy and -vol are incompatible (frames are not decoded)"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Options);
    vt::TempDir out;
    vt::TConvertRecipe recipe;
    recipe.Input = Mp4.string();
    TOutputOptions o = vt::CopyOptions();
    o.ExtOptions += "<CRLF>" + c.Options;
    recipe.Outputs = {(out / "never.mkv").string()};
    recipe.OutputOptions = {o};
    const vt::TConvertResult r = vt::Convert(recipe);
    ASSERT_TRUE(r.OutputSet) << r.LastErrMsg;
    EXPECT_FALSE(r.Info.Finished);
    EXPECT_TRUE(r.Info.Exception);
    EXPECT_EQ(r.Info.ExceptionMsg, c.Expected);
    EXPECT_TRUE(Entries(out.path()).empty());
  }
}

TEST_F(TranscodeSafety, OpeningRefusals) {
  struct TCase {
    const char *Name;
    std::string Input;
    std::string ForceFormat;
    int ProgramId;
    std::string Output;
    std::string Expected;
  };
  vt::TempDir out;
  const std::string missing = (out / "missing.mp4").string();
  const std::string xyz = (out / "out.xyz").string();
  const TCase cases[] = {
      {"missing file", missing, "", -1, "", missing + ": No such file or directory"},
      {"unknown format", Mp4.string(), "nosuchformat", -1, "", "Unknown input format: \"nosuchformat\""},
      {"absent program", Ts.string(), "", 99, "", "Specified program id not found"},
      {"unknown output type", Mp4.string(), "", -1, xyz, "Unable to find a suitable output format for '" + xyz + "'"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    vt::TConvertRecipe recipe;
    recipe.Input = c.Input;
    recipe.UseInputOptions = true;
    recipe.InputOptions.ForceFormat = c.ForceFormat;
    recipe.InputOptions.ProgramId = c.ProgramId;
    if (!c.Output.empty()) {
      recipe.Outputs = {c.Output};
      recipe.OutputOptions = {vt::CopyOptions()};
    }
    const vt::TConvertResult r = vt::Convert(recipe);
    EXPECT_FALSE(r.Added && r.OutputSet);
    EXPECT_EQ(r.LastErrMsg, c.Expected);
  }
  EXPECT_TRUE(Entries(out.path()).empty());
}

TEST_F(TranscodeSafety, ProgramChoiceKeepsItsStreams) {
  vt::TempDir out;
  vt::TConvertRecipe recipe;
  recipe.Input = Ts.string();
  recipe.UseInputOptions = true;
  recipe.InputOptions.ProgramId = 2;
  recipe.Outputs = {(out / "program2.mkv").string()};
  recipe.OutputOptions = {vt::CopyOptions()};
  const vt::TConvertResult r = vt::Convert(recipe);
  ASSERT_TRUE(r.OutputSet) << r.LastErrMsg;
  EXPECT_TRUE(r.Info.Finished) << r.Info.ExceptionMsg;
  const auto got = vt::Probe(out / "program2.mkv");
  EXPECT_EQ(got.at("stream.count"), "1");
  EXPECT_EQ(got.at("stream.0.codec_type"), "audio");
}

} // namespace
