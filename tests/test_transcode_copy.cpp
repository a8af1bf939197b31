// Stream copy end to end through the conversion component: container
// changes, start position and duration, join, dropped stream kinds, two
// outputs of one task. Every output is checked with ffprobe.

#include "TestSupport.h"
#include "TranscodeRun.h"
#include "component/FFmpegVCL.h"
#include "transcode/FFmpeg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using vt::fs::path;

// A missing key gives -1.0, which fails the duration checks. Text that is not a number gives 0
// through atof.
double Number(const std::map<std::string, std::string> &facts, const std::string &key) {
  const auto it = facts.find(key);
  return it == facts.end() ? -1.0 : std::atof(it->second.c_str());
}

// A missing key gives an empty string, so comparisons against expected codec names fail.
std::string Text(const std::map<std::string, std::string> &facts, const std::string &key) {
  const auto it = facts.find(key);
  return it == facts.end() ? std::string() : it->second;
}

// No file beside the output that looks like a leftover of the run.
void ExpectNoLeftovers(const path &dir) {
  // Only the top level of dir is scanned, and only the ".part" extension counts as a leftover.
  for (const auto &entry : vt::fs::directory_iterator(dir))
    EXPECT_NE(entry.path().extension(), ".part") << "partial file left: " << entry.path();
}

class TranscodeCopy : public vt::SharedMediaTest<TranscodeCopy> {
public:
  // Makes three clips from one recipe: 4 s as mp4 and as mkv, then a 2 s mp4. The Seconds change
  // comes after the first two clips, so only Short is shorter.
  static void MakeMedia(const path &dir) {
    vt::ClipRecipe recipe = vt::KeyFramedH264Aac(4.0);
    Mp4 = vt::MakeClip(dir / "clip.mp4", recipe);
    Mkv = vt::MakeClip(dir / "clip.mkv", recipe);
    recipe.Seconds = 2.0;
    Short = vt::MakeClip(dir / "short.mp4", recipe);
  }

protected:
  static void SetUpTestSuite() {
    // The libraries are loaded before the base set-up runs.
    vt::LoadLibrariesOrFail();
    SharedMediaTest::SetUpTestSuite();
  }
  // These are static members, so every test in the suite reads the same clip paths.
  static inline path Mp4, Mkv, Short;
};

TEST_F(TranscodeCopy, ContainerChangeKeepsStreamsAndPackets) {
  struct TCase {
    path Source;
    std::string Target;
  };
  // Target names contain parentheses, and each case copies into the other container.
  for (const TCase &c : {TCase{Mp4, "out_(new).mkv"}, TCase{Mkv, "out_(new).mp4"}}) {
    SCOPED_TRACE(c.Target);
    vt::TempDir out;
    vt::TConvertRecipe recipe;
    recipe.Input = c.Source.string();
    recipe.Outputs = {(out / c.Target).string()};
    recipe.OutputOptions = {vt::CopyOptions()};
    const vt::TConvertResult r = vt::Convert(recipe);
    // Each step of the run is asserted in order: the task was added, its output was set, and the
    // task terminated. LastErrMsg explains which one failed.
    ASSERT_TRUE(r.Added) << r.LastErrMsg;
    ASSERT_TRUE(r.OutputSet) << r.LastErrMsg;
    ASSERT_TRUE(r.Terminated);
    EXPECT_TRUE(r.Info.Finished) << r.Info.ExceptionMsg;
    EXPECT_FALSE(r.Info.Exception) << r.Info.ExceptionMsg;

    const path result = out / c.Target;
    const auto in = vt::Probe(c.Source);
    const auto got = vt::Probe(result);
    ASSERT_EQ(Text(got, "stream.count"), "2");
    EXPECT_EQ(Text(got, "stream.0.codec_name"), "h264");
    EXPECT_EQ(Text(got, "stream.1.codec_name"), "aac");
    EXPECT_EQ(Text(got, "stream.0.width"), "160");
    // Every packet of each stream survives the copy. The duration tolerance of 0.04 s is one frame
    // at 25 fps.
    EXPECT_EQ(vt::CountPackets(result, 0), vt::CountPackets(c.Source, 0));
    EXPECT_EQ(vt::CountPackets(result, 1), vt::CountPackets(c.Source, 1));
    EXPECT_NEAR(Number(got, "format.duration"), Number(in, "format.duration"), 0.04);
    ExpectNoLeftovers(out.path());
  }
}

TEST_F(TranscodeCopy, StartAndDurationCutTwoSeconds) {
  // From one second on, for two seconds: on the output side (decode and
  // drop until the start) and on the input side (seek to the start).
  for (const bool inputSide : {false, true}) {
    SCOPED_TRACE(inputSide ? "input start" : "output start");
    vt::TempDir out;
    vt::TConvertRecipe recipe;
    recipe.Input = Mp4.string();
    TOutputOptions o = vt::CopyOptions();
    // Duration is 2000000 µs, or 2 s. The start is 1 s, set either on the output options or on the
    // input options.
    o.Duration = 2000000;
    if (inputSide) {
      recipe.UseInputOptions = true;
      recipe.InputOptions.StartTime = 1000000;
    } else {
      o.StartTime = 1000000;
    }
    recipe.Outputs = {(out / "cut.mkv").string()};
    recipe.OutputOptions = {o};
    const vt::TConvertResult r = vt::Convert(recipe);
    ASSERT_TRUE(r.OutputSet) << r.LastErrMsg;
    EXPECT_TRUE(r.Info.Finished) << r.Info.ExceptionMsg;
    const auto got = vt::Probe(out / "cut.mkv");
    EXPECT_NEAR(Number(got, "format.duration"), 2.0, 0.04);
    EXPECT_EQ(vt::CountPackets(out / "cut.mkv", 0), 50); // 2 s of 25 fps from a key frame
    // TotalDuration reports the 2 s cut, not the source's 4 s.
    EXPECT_EQ(r.TotalDuration, 2000000);
  }
}

TEST_F(TranscodeCopy, DisabledKindsAreDropped) {
  struct TCase {
    bool NoVideo, NoAudio;
    std::string Codec;
  };
  // Each case disables one kind. The remaining stream becomes stream 0, and it keeps the full 4 s.
  for (const TCase &c : {TCase{true, false, "aac"}, TCase{false, true, "h264"}}) {
    SCOPED_TRACE(c.Codec);
    vt::TempDir out;
    vt::TConvertRecipe recipe;
    recipe.Input = Mp4.string();
    TOutputOptions o = vt::CopyOptions();
    o.DisableVideo = c.NoVideo;
    o.DisableAudio = c.NoAudio;
    recipe.Outputs = {(out / "one.mkv").string()};
    recipe.OutputOptions = {o};
    const vt::TConvertResult r = vt::Convert(recipe);
    ASSERT_TRUE(r.OutputSet) << r.LastErrMsg;
    EXPECT_TRUE(r.Info.Finished) << r.Info.ExceptionMsg;
    const auto got = vt::Probe(out / "one.mkv");
    EXPECT_EQ(Text(got, "stream.count"), "1");
    EXPECT_EQ(Text(got, "stream.0.codec_name"), c.Codec);
    EXPECT_NEAR(Number(got, "format.duration"), 4.0, 0.05);
  }
}

TEST_F(TranscodeCopy, TwoOutputsGetTheirOwnStreams) {
  vt::TempDir out;
  vt::TConvertRecipe recipe;
  recipe.Input = Mkv.string();
  TOutputOptions videoOnly = vt::CopyOptions();
  videoOnly.DisableAudio = true;
  recipe.Outputs = {(out / "both.mp4").string(), (out / "video.mkv").string()};
  // Options pair with outputs by position: both.mp4 gets everything and video.mkv drops audio.
  // Each output still receives every video packet.
  recipe.OutputOptions = {vt::CopyOptions(), videoOnly};
  const vt::TConvertResult r = vt::Convert(recipe);
  ASSERT_TRUE(r.OutputSet) << r.LastErrMsg;
  EXPECT_TRUE(r.Info.Finished) << r.Info.ExceptionMsg;

  const auto both = vt::Probe(out / "both.mp4");
  EXPECT_EQ(Text(both, "stream.count"), "2");
  EXPECT_EQ(vt::CountPackets(out / "both.mp4", 0), vt::CountPackets(Mkv, 0));
  EXPECT_EQ(vt::CountPackets(out / "both.mp4", 1), vt::CountPackets(Mkv, 1));
  const auto video = vt::Probe(out / "video.mkv");
  EXPECT_EQ(Text(video, "stream.count"), "1");
  EXPECT_EQ(Text(video, "stream.0.codec_type"), "video");
  EXPECT_EQ(vt::CountPackets(out / "video.mkv", 0), vt::CountPackets(Mkv, 0));
}

TEST_F(TranscodeCopy, FrameAndSizeLimitsEndTheRun) {
  struct TCase {
    std::string Option;
    long VideoPackets; // -1: not checked
    double MaxDuration;
  };
  // vframes=30 stops at 30 packets, which is 30 / 25 = 1.2 s, under 1.3. fs=40000 is a byte limit
  // that must end the run before 3.5 s. The 0.5 s lower bound shows that something was written.
  for (const TCase &c : {TCase{"vframes=30", 30, 1.3}, TCase{"fs=40000", -1, 3.5}}) {
    SCOPED_TRACE(c.Option);
    vt::TempDir out;
    vt::TConvertRecipe recipe;
    recipe.Input = Mp4.string();
    TOutputOptions o = vt::CopyOptions();
    // ExtOptions entries are separated by the literal "<CRLF>" token.
    o.ExtOptions += "<CRLF>" + c.Option;
    recipe.Outputs = {(out / "limited.mkv").string()};
    recipe.OutputOptions = {o};
    const vt::TConvertResult r = vt::Convert(recipe);
    ASSERT_TRUE(r.OutputSet) << r.LastErrMsg;
    EXPECT_TRUE(r.Info.Finished) << r.Info.ExceptionMsg;
    const auto got = vt::Probe(out / "limited.mkv");
    if (c.VideoPackets >= 0) {
      EXPECT_EQ(vt::CountPackets(out / "limited.mkv", 0), c.VideoPackets);
    }
    EXPECT_LT(Number(got, "format.duration"), c.MaxDuration);
    EXPECT_GT(Number(got, "format.duration"), 0.5);
  }
}

// Two MPEG-TS files one after the other in one file, the second starting
// 100 s later: the jump is taken out unless timestamps are kept as they are.
TEST_F(TranscodeCopy, TimestampJumpsAreTakenOut) {
  vt::TempDir work;
  const path a = work / "a.ts", b = work / "b.ts", both = work / "both.ts";
  std::string log;
  // a.ts keeps Short's timestamps. b.ts is shifted 100 s by -output_ts_offset.
  ASSERT_EQ(vt::Run({"ffmpeg", "-v", "error", "-i", Short.string(), "-c", "copy", a.string()}, &log), 0) << log;
  ASSERT_EQ(
      vt::Run({"ffmpeg", "-v", "error", "-i", Short.string(), "-c", "copy", "-output_ts_offset", "100", b.string()},
              &log),
      0)
      << log;
  // The two MPEG-TS files are joined byte for byte, so the timestamps jump by about 98 s partway
  // through.
  ASSERT_EQ(vt::Run({"sh", "-c", "cat '" + a.string() + "' '" + b.string() + "' > '" + both.string() + "'"}), 0);
  for (const bool copyts : {false, true}) {
    SCOPED_TRACE(copyts ? "copyts" : "corrected");
    vt::TConvertRecipe recipe;
    recipe.Input = both.string();
    TOutputOptions o = vt::CopyOptions();
    o.CopyTimestamps = copyts;
    recipe.Outputs = {(work / (copyts ? "kept.mkv" : "fixed.mkv")).string()};
    recipe.OutputOptions = {o};
    const vt::TConvertResult r = vt::Convert(recipe);
    ASSERT_TRUE(r.OutputSet) << r.LastErrMsg;
    EXPECT_TRUE(r.Info.Finished) << r.Info.ExceptionMsg;
    const auto got = vt::Probe(recipe.Outputs.front());
    if (copyts) {
      // With timestamps kept, the jump makes the file last over 90 s. Corrected, it lasts 2 + 2 =
      // 4 s.
      EXPECT_GT(Number(got, "format.duration"), 90.0);
    } else {
      EXPECT_NEAR(Number(got, "format.duration"), 4.0, 0.1);
    }
    // Either way every video packet of both halves is written.
    EXPECT_EQ(vt::CountPackets(recipe.Outputs.front(), 0), 2 * vt::CountPackets(Short, 0));
  }
}

TEST_F(TranscodeCopy, BitstreamFilterOnCopiedVideo) {
  vt::TempDir out;
  vt::TConvertRecipe recipe;
  recipe.Input = Mp4.string();
  TOutputOptions o = vt::CopyOptions();
  o.DisableAudio = true;
  o.ExtOptions += "<CRLF>vbsf=h264_mp4toannexb";
  recipe.Outputs = {(out / "annexb.h264").string()};
  recipe.OutputOptions = {o};
  const vt::TConvertResult r = vt::Convert(recipe);
  ASSERT_TRUE(r.OutputSet) << r.LastErrMsg;
  EXPECT_TRUE(r.Info.Finished) << r.Info.ExceptionMsg;
  const std::string bytes = vt::ReadFileBytes(out / "annexb.h264");
  ASSERT_GT(bytes.size(), 4u);
  // The first four bytes show the filter turned the length-prefixed H.264 into Annex B. The 100
  // packets are 4 s at 25 fps.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\0\1", 4)); // start code, not a length prefix
  EXPECT_EQ(vt::CountPackets(out / "annexb.h264", 0, true), 100);
}

// Names the libraries would misread or that need quoting, as relative
// names (the form in which "clip:1.mp4" looks like a protocol), for the
// input and the output alike.
TEST_F(TranscodeCopy, OddNamesConvert) {
  vt::TempDir work;
  // The working directory is switched so that the names stay relative. No ASSERT in the loop can
  // return before it is restored below.
  const path oldCwd = vt::fs::current_path();
  vt::fs::current_path(work.path());
  // The names include spaces, quotes, non-ASCII UTF-8, a leading dash, a percent pattern and colon
  // prefixes that look like protocols.
  for (const std::string name :
       {"a b", "quote'\"s", "\xE6\x97\xA5\xE6\x9C\xAC", "-dash", "pct%03d", "clip:1", "concat:x"}) {
    SCOPED_TRACE(name);
    vt::fs::copy_file(Mp4, name + ".mp4");
    vt::TConvertRecipe recipe;
    recipe.Input = name + ".mp4";
    recipe.Outputs = {name + ".mkv"};
    recipe.OutputOptions = {vt::CopyOptions()};
    const vt::TConvertResult r = vt::Convert(recipe);
    EXPECT_TRUE(r.OutputSet) << r.LastErrMsg;
    EXPECT_TRUE(r.Info.Finished) << r.Info.ExceptionMsg;
    EXPECT_EQ(vt::CountPackets(work.path() / (name + ".mkv"), 0), vt::CountPackets(Mp4, 0));
  }
  vt::fs::current_path(oldCwd);
  ExpectNoLeftovers(work.path());
}

// Join needs several inputs in one task, which the component never makes:
// the transcoder is driven directly.
TEST_F(TranscodeCopy, JoinAddsDurationsUnderOneHeader) {
  vt::TempDir out;
  const path target = out / "joined.mp4";
  TFFmpeg task;
  task.PrepareTask();
  ASSERT_TRUE(task.OpenInputFile(Mp4.string())) << task.LastErrMsg();
  ASSERT_TRUE(task.OpenInputFile(Short.string())) << task.LastErrMsg();
  TOutputOptions o = vt::CopyOptions();
  o.Join = true;
  task.ApplyOutputRecord(o);
  // With join set and two inputs open, opening the output returns 2.
  ASSERT_EQ(task.OpenOutputFile(target.string(), true), 2) << task.LastErrMsg();
  // A second output in a joined task is refused with -1 and the message below.
  EXPECT_EQ(task.OpenOutputFile((out / "second.mkv").string(), false), -1);
  EXPECT_EQ(task.LastErrMsg(), "Cannot join more than one output file.");
  bool terminated = false;
  // OnTerminate must be set before Start. With false as its first argument, Start returns only
  // after the run, so terminated is already true.
  task.OnTerminate = [&](TFFmpegTaskBase *) { terminated = true; };
  task.Start(false, TThreadPriority::tpNormal);
  EXPECT_TRUE(terminated);
  EXPECT_TRUE(task.Finished()) << task.ExceptionMsg();
  EXPECT_FALSE(task.ExceptionRaised()) << task.ExceptionMsg();

  const auto got = vt::Probe(target);
  EXPECT_EQ(Text(got, "stream.count"), "2");
  // 6.0 s is the 4 s clip plus the 2 s clip.
  EXPECT_NEAR(Number(got, "format.duration"), 6.0, 0.05);
  EXPECT_NEAR(Number(got, "stream.0.duration"), 6.0, 0.04);
  EXPECT_EQ(vt::CountPackets(target, 0), vt::CountPackets(Mp4, 0) + vt::CountPackets(Short, 0));
  EXPECT_EQ(vt::CountPackets(target, 1), vt::CountPackets(Mp4, 1) + vt::CountPackets(Short, 1));
  ExpectNoLeftovers(out.path());
}

} // namespace

namespace {

// The probe of an input shows what the task opened; after the run freed the
// inputs, asking for it must not reach freed memory.
TEST_F(TranscodeCopy, InputProbeIsGoneAfterTheRun) {
  TFFmpegVCL vcl;
  // The probe is available as soon as the task is added, before any output is set.
  const int task = vcl.AddTask(Mp4.string());
  ASSERT_GE(task, 0) << vcl.LastErrMsg();
  ASSERT_NE(vcl.InputProbe(task, 0), nullptr);
  TOutputOptions out = vt::CopyOptions();
  ASSERT_TRUE(vcl.SetOutputFile(task, (*Media / "probe_after.mkv").string(), &out)) << vcl.LastErrMsg();
  vcl.StartTask(0);
  // StartTask(0) returns after the run has freed the inputs, and from then on InputProbe gives
  // nullptr.
  EXPECT_EQ(vcl.InputProbe(task, 0), nullptr);
}

} // namespace
