// End-to-end tests of the command-line tool: the built program converts
// generated clips, and ffprobe checks what it wrote.

#include "MediaFrames.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#ifndef VANTIC_CLI_PATH
#error "VANTIC_CLI_PATH must name the built vantic-cli"
#endif

namespace {

using vt::fs::path;

class CliTest : public ::testing::Test {
protected:
  // A 3-second 320x240 clip at 25 fps with mpeg4 video and aac audio. -shortest stops the audio
  // from outlasting the video, so the duration checks can expect 3.0.
  void SetUp() override {
    Source = vt::MakeClip(
        Dir / "clip.mp4",
        {.Seconds = 3.0, .Size = "320x240", .Rate = "25", .Args = {"-c:v", "mpeg4", "-c:a", "aac", "-shortest"}});
  }

  // Runs the tool with its own settings folder; returns the exit code.
  int Cli(std::vector<std::string> args, std::string *out = nullptr) {
    // Every run gets its own settings folder under Dir. The tool's text goes to out when it is
    // given, and the exit code is returned.
    std::vector<std::string> argv = {VANTIC_CLI_PATH, "--config-dir", (Dir / "config").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string text;
    const int rc = vt::Run(argv, &text);
    if (out)
      *out = text;
    return rc;
  }

  // A missing duration gives -1.0, so EXPECT_NEAR fails instead of at() throwing.
  static double Duration(const path &file) {
    const auto facts = vt::Probe(file);
    const auto it = facts.find("format.duration");
    return it == facts.end() ? -1.0 : std::atof(it->second.c_str());
  }

  vt::TempDir Dir;
  path Source;
};

TEST_F(CliTest, ConvertsToVideoAndAudioFormats) {
  struct Case {
    const char *Format;
    const char *Output;
    const char *Codec;
    bool Video;
  };
  // A format can be named by code or by a caption fragment. The output goes into --out as the
  // source stem plus "_(new)" plus the format's extension.
  const Case cases[] = {
      {"102", "clip_(new).mp4", "mpeg4", true}, // MPEG-4 Video (*.mp4)
      {"MP3", "clip_(new).mp3", "mp3", false},  // a caption fragment
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Format);
    std::string out;
    ASSERT_EQ(Cli({"convert", "--format", c.Format, "--out", (Dir / "out").string(), "--quiet", Source.string()}, &out),
              0)
        << out;
    const path file = Dir / "out" / c.Output;
    ASSERT_TRUE(vt::fs::exists(file)) << out;
    const auto facts = vt::Probe(file);
    EXPECT_EQ(facts.at("stream.0.codec_name"), c.Codec);
    // An audio-only output must hold exactly one stream.
    if (!c.Video) {
      EXPECT_EQ(facts.at("stream.count"), "1");
    }
    EXPECT_NEAR(Duration(file), 3.0, 0.15);
    EXPECT_NE(out.find("converted"), std::string::npos) << out;
  }
}

TEST_F(CliTest, TrimAndCropReachTheOutput) {
  std::string out;
  // The trim is start,length in seconds, so 1,1.5 leaves 1.5 s. The options listing shows times in
  // microseconds (1 s is 1000000) and the crop's first two values as top 20 and left 40.
  ASSERT_EQ(Cli({"convert", "--format", "102", "--out", (Dir / "out").string(), "--trim", "1,1.5", "--crop",
                 "20,40,20,40", "--zoom", "full", "--quiet", Source.string()},
                &out),
            0)
      << out;
  const path file = Dir / "out" / "clip_(new).mp4";
  EXPECT_NEAR(Duration(file), 1.5, 0.1);

  // The plan shows the trim and the crop margins as the builder made them.
  ASSERT_EQ(
      Cli({"options", "--format", "102", "--trim", "1,1.5", "--crop", "20,40,20,40", "--zoom", "full", Source.string()},
          &out),
      0)
      << out;
  EXPECT_NE(out.find("input.StartTime=1000000"), std::string::npos) << out;
  EXPECT_NE(out.find("output.Duration=1500000"), std::string::npos) << out;
  EXPECT_NE(out.find("output.CropTop=20"), std::string::npos) << out;
  EXPECT_NE(out.find("output.CropLeft=40"), std::string::npos) << out;
}

// Text is drawn by the text module the tool loads for such runs only.
TEST_F(CliTest, TextWatermarkIsDrawnIntoThePicture) {
  // topLeft decodes the first video frame and averages a small patch near its top-left corner. If
  // the decode fails, it records the failure and returns a default colour.
  vt::LoadLibrariesOrFail();
  const auto topLeft = [](const path &file) {
    const vt::DecodedStream video = vt::DecodeStream(file, AVMEDIA_TYPE_VIDEO);
    EXPECT_TRUE(video.Ok && !video.Frames.empty()) << file;
    if (!video.Ok || video.Frames.empty())
      return vt::MeanColour{};
    const AVFrame *first = video.Frames.front().get();
    return vt::MeanOf(vt::ToBGR(first), first->width, 14, 14, 16, 16);
  };
  std::string out;
  ASSERT_EQ(Cli({"convert", "--format", "102", "--out", (Dir / "plain").string(), "--quiet", Source.string()}, &out), 0)
      << out;
  // Red text on a red background at 10,10 should make that patch mostly red. The plain conversion
  // is checked too, so the red is shown to come from the mark and not from the source.
  ASSERT_EQ(Cli({"convert", "--format", "102", "--out", (Dir / "marked").string(), "--quiet", "--text-mark",
                 "text=MM;x=10;y=10;size=40;color=#FF0000;back=#FF0000;period=0-100", Source.string()},
                &out),
            0)
      << out;
  const vt::MeanColour marked = topLeft(Dir / "marked" / "clip_(new).mp4");
  EXPECT_GT(marked.R, 180) << out;
  EXPECT_LT(marked.G, 80);
  EXPECT_LT(marked.B, 80);
  const vt::MeanColour plain = topLeft(Dir / "plain" / "clip_(new).mp4");
  EXPECT_FALSE(plain.R > 180 && plain.G < 80 && plain.B < 80) << "the source itself is red there";
}

// One unreadable file among two good ones: the run exits with 1, names the bad file, and still
// writes both good outputs but none for the bad one.
TEST_F(CliTest, ABadFileAmongGoodOnesFailsAloneAndTheRestConverts) {
  const path bad = Dir / "broken.mp4";
  std::ofstream(bad) << "this is not a video";
  const path second = vt::MakeClip(
      Dir / "second.mp4", {.Seconds = 2.0, .Size = "160x120", .Args = {"-c:v", "mpeg4", "-c:a", "aac", "-shortest"}});
  std::string out;
  const int rc = Cli(
      {"convert", "--format", "102", "--out", (Dir / "out").string(), Source.string(), bad.string(), second.string()},
      &out);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("broken.mp4"), std::string::npos) << out;
  EXPECT_TRUE(vt::fs::exists(Dir / "out" / "clip_(new).mp4")) << out;
  EXPECT_TRUE(vt::fs::exists(Dir / "out" / "second_(new).mp4")) << out;
  EXPECT_FALSE(vt::fs::exists(Dir / "out" / "broken_(new).mp4")) << out;
}

TEST_F(CliTest, RefusesBadArguments) {
  // Each malformed call must exit with 64: a non-numeric trim, an unknown zoom, an unknown format
  // code, an unknown --set key, convert with no files, and an unknown command.
  const std::vector<std::vector<std::string>> cases = {
      {"convert", "--trim", "x,1", Source.string()},
      {"convert", "--zoom", "wide", Source.string()},
      {"convert", "--format", "999", Source.string()},
      {"convert", "--set", "NoSuchKey=1", Source.string()},
      {"convert"},
      {"frobnicate"},
  };
  for (const auto &args : cases) {
    std::string out;
    EXPECT_EQ(Cli(args, &out), 64) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": " << out;
  }
}

} // namespace
