// Re-encoding through the loop's hand-over points: decoded pictures and
// sound reach the output units, their packets reach the file, and the
// progress report follows the encoded video.

#include "FFmpeg.h"
#include "FFmpegVCL.h"
#include "TestSupport.h"
#include "TranscodeRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using vt::fs::path;

double Number(const std::map<std::string, std::string> &facts, const std::string &key) {
  const auto it = facts.find(key);
  return it == facts.end() ? -1.0 : std::atof(it->second.c_str());
}

class TranscodeEncode : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    vt::LoadLibrariesOrFail();
    Dir = new vt::TempDir();
    vt::ClipSpec recipe;
    recipe.Seconds = 3.0;
    recipe.Args = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"};
    Source = vt::MakeClip(*Dir / "source.mkv", recipe);
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  static vt::TempDir *Dir;
  static path Source;
};

vt::TempDir *TranscodeEncode::Dir = nullptr;
path TranscodeEncode::Source;

TEST_F(TranscodeEncode, CodecPairsConvert) {
  struct TCase {
    std::string Target, Options, Video, Audio;
  };
  const TCase cases[] = {
      {"a.mp4", "vcodec=mpeg4<CRLF>acodec=aac", "mpeg4", "aac"},
      {"b.mpg", "vcodec=mpeg1video<CRLF>acodec=mp2", "mpeg1video", "mp2"},
      {"c.mkv", "vcodec=libx264<CRLF>acodec=libmp3lame<CRLF>s=320x240", "h264", "mp3"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Target);
    vt::TempDir out;
    vt::TConvertSpec recipe;
    recipe.Input = Source.string();
    TOutputOptions o;
    o.ExtOptions = c.Options;
    recipe.Outputs = {(out / c.Target).string()};
    recipe.OutputOptions = {o};
    const vt::TConvertResult r = vt::Convert(recipe);
    ASSERT_TRUE(r.OutputSet) << r.LastErrMsg;
    EXPECT_TRUE(r.Info.Finished) << r.Info.ExceptionMsg;
    EXPECT_FALSE(r.Info.Exception) << r.Info.ExceptionMsg;
    const auto got = vt::Probe(out / c.Target);
    EXPECT_EQ(got.count("stream.0.codec_name") ? got.at("stream.0.codec_name") : "", c.Video);
    EXPECT_EQ(got.count("stream.1.codec_name") ? got.at("stream.1.codec_name") : "", c.Audio);
    EXPECT_NEAR(Number(got, "format.duration"), 3.0, 0.1);
    EXPECT_EQ(vt::CountPackets(out / c.Target, 0, true), 75);
    EXPECT_GT(r.Progress, 0);
  }
}

// Streams added after the output opened ("newaudio") join that output.
TEST_F(TranscodeEncode, AdditionalStreams) {
  vt::TempDir out;
  vt::TConvertSpec recipe;
  recipe.Input = Source.string();
  TOutputOptions o;
  o.ExtOptions = "vcodec=mpeg4<CRLF>acodec=mp2<CRLF>newaudio=1<CRLF>newaudio=1";
  recipe.Outputs = {(out / "three.mkv").string()};
  recipe.OutputOptions = {o};
  const vt::TConvertResult r = vt::Convert(recipe);
  ASSERT_TRUE(r.OutputSet) << r.LastErrMsg;
  EXPECT_TRUE(r.Info.Finished) << r.Info.ExceptionMsg;
  const auto got = vt::Probe(out / "three.mkv");
  EXPECT_EQ(got.at("stream.count"), "4");
  for (const char *key : {"stream.1.codec_name", "stream.2.codec_name", "stream.3.codec_name"})
    EXPECT_EQ(got.at(key), "mp2") << key;
}

// A joined re-encode keeps one encoder running over both files.
TEST_F(TranscodeEncode, JoinReencodes) {
  vt::TempDir out;
  const path target = out / "joined.mkv";
  TFFmpeg task;
  task.PrepareTask();
  ASSERT_TRUE(task.OpenInputFile(Source.string())) << task.LastErrMsg();
  ASSERT_TRUE(task.OpenInputFile(Source.string())) << task.LastErrMsg();
  TOutputOptions o;
  o.ExtOptions = "vcodec=mpeg4<CRLF>acodec=mp2";
  task.ApplyOutputRecord(o);
  ASSERT_EQ(task.OpenOutputFile(target.string(), true), 2) << task.LastErrMsg();
  task.Start(false, TThreadPriority::tpNormal);
  EXPECT_TRUE(task.Finished()) << task.ExceptionMsg();
  const auto got = vt::Probe(target);
  EXPECT_NEAR(Number(got, "format.duration"), 6.0, 0.1);
  EXPECT_EQ(vt::CountPackets(target, 0, true), 150);
}

} // namespace
