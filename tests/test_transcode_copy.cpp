// Stream copy end to end through the conversion component: container
// changes, start position and duration, join, dropped stream kinds, two
// outputs of one task. Every output is checked with ffprobe.

#include "FFmpegVCL.h"
#include "TestSupport.h"
#include "TranscodeRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using vt::fs::path;

double Number(const std::map<std::string, std::string> &facts, const std::string &key) {
  const auto it = facts.find(key);
  return it == facts.end() ? -1.0 : std::atof(it->second.c_str());
}

std::string Text(const std::map<std::string, std::string> &facts, const std::string &key) {
  const auto it = facts.find(key);
  return it == facts.end() ? std::string() : it->second;
}

// No file beside the output that looks like a leftover of the run.
void ExpectNoLeftovers(const path &dir) {
  for (const auto &entry : vt::fs::directory_iterator(dir))
    EXPECT_NE(entry.path().extension(), ".part") << "partial file left: " << entry.path();
}

class TranscodeCopy : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    vt::LoadLibrariesOrFail();
    Dir = new vt::TempDir();
    // 25 fps with a key frame every second, AAC at 44.1 kHz, 4 seconds.
    vt::ClipSpec spec;
    spec.Seconds = 4.0;
    spec.Args = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac",
                 "-b:a", "64k"};
    Mp4 = vt::MakeClip(*Dir / "clip.mp4", spec);
    Mkv = vt::MakeClip(*Dir / "clip.mkv", spec);
    spec.Seconds = 2.0;
    Short = vt::MakeClip(*Dir / "short.mp4", spec);
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }

  static vt::TempDir *Dir;
  static path Mp4, Mkv, Short;
};

vt::TempDir *TranscodeCopy::Dir = nullptr;
path TranscodeCopy::Mp4, TranscodeCopy::Mkv, TranscodeCopy::Short;

TEST_F(TranscodeCopy, ContainerChangeKeepsStreamsAndPackets) {
  struct TCase {
    path Source;
    std::string Target;
  };
  for (const TCase &c : {TCase{Mp4, "out_(new).mkv"}, TCase{Mkv, "out_(new).mp4"}}) {
    SCOPED_TRACE(c.Target);
    vt::TempDir out;
    vt::TConvertSpec spec;
    spec.Input = c.Source.string();
    spec.Outputs = {(out / c.Target).string()};
    spec.OutputOptions = {vt::CopyOptions()};
    const vt::TConvertResult r = vt::Convert(spec);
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
    EXPECT_EQ(vt::CountPackets(result, 0), vt::CountPackets(c.Source, 0));
    EXPECT_EQ(vt::CountPackets(result, 1), vt::CountPackets(c.Source, 1));
    EXPECT_NEAR(Number(got, "format.duration"), Number(in, "format.duration"), 0.04);
    ExpectNoLeftovers(out.path());
  }
}

} // namespace
