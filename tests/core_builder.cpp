// Conversion option builder: geometry, rates, codecs, audio rules and the
// assembly of one row.

#include "FormatCatalogue.h"
#include "GlobalUnit.h"
#include "OptionBuilder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr int kCode = 102; // any video code; the tests write its sections

class Builder : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("VANTIC_CONFIG_DIR", Dir.path().c_str(), 1);
    setenv("HOME", Dir.path().c_str(), 1);
    G = std::make_unique<TGlobalObject>();
    S().WriteString("settings", "OutPutDir", (Dir / "out").string());
  }
  void TearDown() override { unsetenv("VANTIC_CONFIG_DIR"); }

  TIniFile S() { return G->Settings(); }
  TIniFile D() { return G->Formats(); }

  // A video format: the definition lists and the saved choices.
  void VideoFormat(const std::string &size, const std::string &encoder = "mpeg4", const std::string &format = "mp4") {
    TIniFile d = D(), s = S();
    const std::string sec = FormatSection(kCode);
    d.WriteValues(sec, {{"Format", format},
                        {"FileExt", "mp4"},
                        {"VideoBitRate", "as source,256,512,1000"},
                        {"SampleRate", "as source,22050,32000,44100,48000"},
                        {"AudioBitRate", "64,96,128,192"},
                        {"paraVideoBitRate", "300"},
                        {"paraSampleRate", "32000"},
                        {"paraAudioBitRate", "96"}});
    s.WriteValues(sec, {{"paraVideoSize", size},
                        {"paraVideoEncoder", encoder},
                        {"paraVideoBitRate", "512"},
                        {"paraFrameRate", "25"},
                        {"paraAudioEncoder", "aac"},
                        {"paraSampleRate", "44100"},
                        {"paraAudioBitRate", "128"},
                        {"paraChannel", "2"},
                        {"paraVolume", "256"}});
  }

  static TProbeFacts Facts(int w, int h) {
    TProbeFacts f;
    f.FileName = "/src/clip.avi";
    f.VideoStreamCount = 1;
    f.FirstVideoStream = 0;
    f.FirstAudioStream = 1;
    f.Width = w;
    f.Height = h;
    f.VideoBitRate = 800000;
    f.SampleRate = 48000;
    f.Channels = 2;
    f.AudioBitRate = 160000;
    return f;
  }

  // Output record as the assembly prepares it for the row.
  static TOutputOptions Prepared(const TlvFilesRecord &row) {
    TOutputOptions out;
    if (row.CropTop > 0 || row.CropLeft > 0 || row.CropBottom > 0 || row.CropRight > 0) {
      out.CropTop = row.CropTop, out.CropBottom = row.CropBottom;
      out.CropLeft = row.CropLeft, out.CropRight = row.CropRight;
    }
    return out;
  }

  vt::TempDir Dir;
  std::unique_ptr<TGlobalObject> G;
};

struct WorkedCase {
  const char *Name;
  int SW, SH;
  std::string Size, Zoom;
  int T, L, B, R; // row margins
  std::string Encoder;
  // expected
  std::string FrameSize, Aspect, Filter;
  int CropT, CropB, CropL, CropR;
  // Other sections than VideoFormat(Size, Encoder) (the format code is
  // returned) and further checks.
  std::function<int()> Prepare = nullptr;
  std::function<void(const TOutputOptions &, const TInputOptions &)> Check = nullptr;
};

} // namespace

TEST_F(Builder, WorkedExamples) {
  // A video format whose settings section has no paraVolume.
  auto noVolume = [this] {
    D().WriteValues(FormatSection(101), {{"Format", "mpeg"}});
    S().WriteValues(FormatSection(101),
                    {{"paraVideoSize", "320x240"}, {"paraVideoEncoder", "mpeg1video"}, {"paraAudioEncoder", "mp2"}});
    return 101;
  };
  // An audio-only format: no video encoder, though a size is stored.
  auto audioOnly = [this] {
    D().WriteValues(FormatSection(200), {{"Format", "mp3"}});
    S().WriteValues(FormatSection(200), {{"paraVideoSize", "320x240"},
                                         {"paraAudioEncoder", "libmp3lame"},
                                         {"paraSampleRate", "22050"},
                                         {"paraChannel", "1"},
                                         {"paraAudioBitRate", "64"},
                                         {"paraVolume", "128"}});
    return 200;
  };
  const WorkedCase cases[] = {
      {"letterbox same shape", 640, 480, "320x240", "lbox", 0, 0, 0, 0, "mpeg4", "320x240", "320:240",
       "pad=320:240:0:0", 0, 0, 0, 0},
      {"letterbox wider source", 1280, 720, "640x480", "lbox", 0, 0, 0, 0, "mpeg4", "640x360", "640:360",
       "pad=640:480:0:60", 0, 0, 0, 0},
      {"letterbox taller source", 640, 480, "640x360", "lbox", 0, 0, 0, 0, "mpeg4", "480x360", "480:360",
       "pad=640:360:80:0", 0, 0, 0, 0},
      // Margins: the crop is done once, by the filter; the crop fields stay 0.
      {"letterbox with margins", 640, 480, "320x240", "lbox", 10, 20, 10, 20, "mpeg4", "", "320:240",
       "crop=20:10:600:460,scale=320:240,pad=320:240:0:0", 0, 0, 0, 0},
      // Centre: the picture is scaled to the inner size and padded to ow x oh.
      {"centre 640x480 to 854x480", 640, 480, "854x480", "center", 0, 0, 0, 0, "mpeg4", "642x480", "854:480",
       "pad=854:480:106:0:black", 0, 0, 0, 0},
      {"centre wider source", 1280, 720, "640x480", "center", 0, 0, 0, 0, "mpeg4", "640x360", "640:480",
       "pad=640:480:0:60:black", 0, 0, 0, 0},
      {"centre same shape", 320, 240, "640x480", "center", 0, 0, 0, 0, "mpeg4", "640x480", "640:480",
       "pad=640:480:0:0:black", 0, 0, 0, 0},
      {"pan and scan 1920x1080", 1920, 1080, "640x480", "pan", 0, 0, 0, 0, "mpeg4", "640x480", "640:480", "", 0, 0, 426,
       426},
      {"pan and scan 4:3 source keeps everything", 640, 480, "320x240", "pan", 0, 0, 0, 0, "mpeg4", "320x240",
       "320:240", "", 0, 0, 0, 0},
      {"pan and scan taller source crops to 4:3 at most", 720, 576, "640x480", "pan", 0, 0, 0, 0, "mpeg4", "640x480",
       "640:480", "", 18, 18, 0, 0},
      {"pan and scan wider than 7:3 is clamped to 4:3", 1912, 800, "640x480", "pan", 0, 0, 0, 0, "mpeg4", "640x480",
       "640:480", "", 0, 0, 422, 422},
      {"pan and scan with margins", 1920, 1080, "640x480", "pan", 0, 20, 0, 20, "mpeg4", "640x480", "640:480", "", 0, 0,
       402, 402},
      {"full with margins", 640, 480, "320x240", "full", 4, 6, 8, 10, "mpeg4", "320x240", "320:240", "", 4, 8, 6, 10},
      {"unknown zoom sets nothing", 640, 480, "320x240", "orig", 0, 0, 0, 0, "mpeg4", "", "", "", 0, 0, 0, 0},
      {"H.263 odd size snaps to 704x576", 640, 480, "400x300", "full", 0, 0, 0, 0, "h263", "704x576", "704:576", "", 0,
       0, 0, 0},
      {"H.263 mid size snaps to 352x288", 640, 480, "300x200", "full", 0, 0, 0, 0, "h263", "352x288", "352:288", "", 0,
       0, 0, 0},
      {"H.263 allowed size stays", 640, 480, "176x144", "full", 0, 0, 0, 0, "h263", "176x144", "176:144", "", 0, 0, 0,
       0},
      {"as source size", 320, 240, "as source", "full", 0, 0, 0, 0, "mpeg4", "320x240", "320:240", "", 0, 0, 0, 0},
      {"non-numeric width takes the source's", 320, 240, "abcx120", "full", 0, 0, 0, 0, "mpeg4", "320x120", "320:120",
       "", 0, 0, 0, 0},
      {"missing paraVolume gives volume 3", 640, 480, "", "full", 0, 0, 0, 0, "", "320x240", "320:240", "", 0, 0, 0, 0,
       noVolume, [](const TOutputOptions &o, const TInputOptions &) { EXPECT_EQ(o.AudioVolume, 3); }},
      {"audio-only format", 640, 480, "", "lbox", 0, 0, 0, 0, "", "", "", "", -1, -1, -1, -1, audioOnly,
       [](const TOutputOptions &o, const TInputOptions &in) {
         EXPECT_EQ(in.ExtOptions, "vn=1");
         EXPECT_TRUE(o.DisableVideo);
         EXPECT_TRUE(o.DisableSubtitle);
         EXPECT_EQ(o.AudioCodec, "libmp3lame");
         EXPECT_EQ(o.AudioSampleRate, 22050);
         EXPECT_EQ(o.AudioChannels, 1);
         EXPECT_EQ(o.AudioBitrate, 64000);
         EXPECT_EQ(o.AudioVolume, 128);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    int code = kCode;
    if (c.Prepare)
      code = c.Prepare();
    else
      VideoFormat(c.Size, c.Encoder);
    TlvFilesRecord row;
    row.ZoomMode = c.Zoom;
    row.CropTop = c.T, row.CropLeft = c.L, row.CropBottom = c.B, row.CropRight = c.R;
    TOutputOptions out = Prepared(row);
    TInputOptions in;
    TOptionBuilder(*G).BuildConversionOptions(row, code, out, Facts(c.SW, c.SH), in);
    if (c.Check)
      c.Check(out, in);
    EXPECT_EQ(out.FrameSize, c.FrameSize);
    EXPECT_EQ(out.AspectRatio, c.Aspect);
    EXPECT_EQ(out.VideoFilters, c.Filter);
    EXPECT_EQ(out.CropTop, c.CropT);
    EXPECT_EQ(out.CropBottom, c.CropB);
    EXPECT_EQ(out.CropLeft, c.CropL);
    EXPECT_EQ(out.CropRight, c.CropR);
  }
}

// Each filter of the geometry table, run by the ffmpeg program after scaling
// to the frame size as the engine does, gives the output size.
TEST_F(Builder, GeometryFiltersProduceTheOutputSize) {
  struct {
    int SW, SH;
    std::string Size, Zoom;
    int T, L, B, R;
    const char *Expected;
  } cases[] = {
      {320, 180, "160x120", "lbox", 0, 0, 0, 0, "160x120"},
      {320, 240, "428x240", "center", 0, 0, 0, 0, "428x240"},
      {320, 180, "160x120", "center", 0, 0, 0, 0, "160x120"},
      {320, 240, "160x120", "lbox", 10, 20, 10, 20, "160x120"},
  };
  vt::TempDir tmp;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Zoom + " " + c.Size);
    VideoFormat(c.Size);
    TlvFilesRecord row;
    row.ZoomMode = c.Zoom;
    row.CropTop = c.T, row.CropLeft = c.L, row.CropBottom = c.B, row.CropRight = c.R;
    TOutputOptions out = Prepared(row);
    TInputOptions in;
    TOptionBuilder(*G).BuildConversionOptions(row, kCode, out, Facts(c.SW, c.SH), in);
    const std::string src = std::to_string(c.SW) + "x" + std::to_string(c.SH);
    std::string chain = out.FrameSize.empty()
                            ? out.VideoFilters
                            : "scale=" + out.FrameSize.substr(0, out.FrameSize.find('x')) + ":" +
                                  out.FrameSize.substr(out.FrameSize.find('x') + 1) + "," + out.VideoFilters;
    const fs::path file = tmp / "g.mp4";
    std::string log;
    ASSERT_EQ(vt::Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc2=size=" + src + ":rate=5:duration=0.4", "-vf", chain, "-c:v", "mpeg4", file.string()},
                      &log),
              0)
        << log;
    const auto p = vt::Probe(file);
    EXPECT_EQ(p.at("stream.0.width") + "x" + p.at("stream.0.height"), c.Expected);
  }
}

TEST_F(Builder, PanAndScanThatWouldRemoveThePictureIsRejected) {
  VideoFormat("320x240");
  TlvFilesRecord row;
  row.ZoomMode = "pan";
  row.SourcePath = "/src/narrow.avi";
  row.CropLeft = row.CropRight = 320;
  TOutputOptions out = Prepared(row);
  TInputOptions in;
  try {
    TOptionBuilder(*G).BuildConversionOptions(row, kCode, out, Facts(640, 480), in);
    FAIL() << "no rejection";
  } catch (const ERowRejected &e) {
    EXPECT_NE(std::string(e.what()).find("Pan and scan would crop away the whole picture of /src/narrow.avi"),
              std::string::npos);
  }
}

TEST_F(Builder, InRangeOfFormat) {
  D().WriteValues(FormatSection(kCode), {{"SampleRate", "as source,22050,32000,44100,48000"},
                                         {"AudioBitRate", "32,64,128"},
                                         {"VideoBitRate", "as source,256"}});
  D().WriteValues(FormatSection(1),
                  {{"SampleRate", "44100"}, {"AudioBitRate", ",64,128"}, {"VideoBitRate", "as source,abc,512"}});
  TOptionBuilder b(*G);
  EXPECT_TRUE(b.InRangeOfFormat(kCode, "audiosamplerate", 22050));
  EXPECT_TRUE(b.InRangeOfFormat(kCode, "audiosamplerate", 48000));
  EXPECT_FALSE(b.InRangeOfFormat(kCode, "audiosamplerate", 96000));
  EXPECT_FALSE(b.InRangeOfFormat(kCode, "audiosamplerate", 11025));
  EXPECT_FALSE(b.InRangeOfFormat(kCode, "audiosamplerate", -1));
  // Bit rates are compared in kbit/s.
  EXPECT_TRUE(b.InRangeOfFormat(kCode, "audiobitrate", 32000));
  EXPECT_TRUE(b.InRangeOfFormat(kCode, "audiobitrate", 128000));
  EXPECT_FALSE(b.InRangeOfFormat(kCode, "audiobitrate", 128001));
  // "as source" plus one value: the range is that value alone.
  EXPECT_TRUE(b.InRangeOfFormat(kCode, "videobitrate", 256000));
  EXPECT_FALSE(b.InRangeOfFormat(kCode, "videobitrate", 255000));
  // No list, a single value, a leading comma, an unknown name: out of range.
  EXPECT_FALSE(b.InRangeOfFormat(200, "audiosamplerate", 44100));
  EXPECT_FALSE(b.InRangeOfFormat(1, "audiosamplerate", 44100));
  EXPECT_FALSE(b.InRangeOfFormat(1, "audiobitrate", 64000));
  EXPECT_FALSE(b.InRangeOfFormat(kCode, "framerate", 25));
  // A range end that is no number is a conversion error.
  EXPECT_THROW(b.InRangeOfFormat(1, "videobitrate", 300000), EConvertError);
}

TEST_F(Builder, RatesCodecsContainersAndTargets) {
  struct {
    const char *Name;
    std::vector<std::pair<std::string, std::string>> Settings; // overrides of VideoFormat()
    std::string Format = "mp4";
    std::function<void(const TOutputOptions &)> Check;
  } cases[] = {
      {"integer bit rates",
       {},
       "mp4",
       [](const TOutputOptions &o) {
         EXPECT_EQ(o.VideoBitrate, 512000);
         EXPECT_EQ(o.AudioBitrate, 128000);
         EXPECT_EQ(o.AudioSampleRate, 44100);
         EXPECT_EQ(o.AudioChannels, 2);
         EXPECT_EQ(o.FrameRate, "25");
         EXPECT_EQ(o.AudioVolume, -1);
         EXPECT_EQ(o.VideoCodec, "mpeg4");
         EXPECT_EQ(o.AudioCodec, "aac");
         EXPECT_EQ(o.ForceFormat, "");
         EXPECT_EQ(o.Target, 0);
       }},
      {"zero sets nothing and does not fall back",
       {{"paraVideoBitRate", "0"}, {"paraSampleRate", "0"}, {"paraAudioBitRate", "0"}, {"paraFrameRate", "0"}},
       "mp4",
       [](const TOutputOptions &o) {
         EXPECT_EQ(o.VideoBitrate, -1);
         EXPECT_EQ(o.AudioSampleRate, -1);
         EXPECT_EQ(o.AudioBitrate, -1);
         EXPECT_EQ(o.FrameRate, "");
       }},
      {"as source within the range takes the source's values",
       {{"paraVideoBitRate", "as source"},
        {"paraSampleRate", "as source"},
        {"paraAudioBitRate", "as source"},
        {"paraFrameRate", "as source"},
        {"paraChannel", "as source"}},
       "mp4",
       [](const TOutputOptions &o) {
         EXPECT_EQ(o.VideoBitrate, 800000);
         EXPECT_EQ(o.AudioSampleRate, 48000);
         EXPECT_EQ(o.AudioBitrate, 160000);
         EXPECT_EQ(o.FrameRate, "");
         EXPECT_EQ(o.AudioChannels, -1);
       }},
      {"fractional audio bit rate and frame rate",
       {{"paraAudioBitRate", "96.5"}, {"paraFrameRate", "29.97"}},
       "mp4",
       [](const TOutputOptions &o) {
         EXPECT_EQ(o.AudioBitrate, 96500);
         EXPECT_EQ(o.FrameRate, "29.97");
       }},
      {"volume", {{"paraVolume", "512"}}, "mp4", [](const TOutputOptions &o) { EXPECT_EQ(o.AudioVolume, 512); }},
      {"old encoder names",
       {{"paraAudioEncoder", "libfaac"}},
       "mp4",
       [](const TOutputOptions &o) { EXPECT_EQ(o.AudioCodec, "aac"); }},
      {"no audio encoder disables audio",
       {{"paraAudioEncoder", " "}},
       "mp4",
       [](const TOutputOptions &o) {
         EXPECT_TRUE(o.DisableAudio);
         EXPECT_EQ(o.AudioCodec, "");
       }},
      {"container word keeps its case", {}, "AVI", [](const TOutputOptions &o) { EXPECT_EQ(o.ForceFormat, "AVI"); }},
      {"flv leaves the codec to the container",
       {{"paraVideoEncoder", "flv"}},
       "flv",
       [](const TOutputOptions &o) {
         EXPECT_EQ(o.VideoCodec, "");
         EXPECT_EQ(o.ForceFormat, "flv");
       }},
      {"mpeg2video is a DVD target",
       {{"paraVideoEncoder", "mpeg2video"}},
       "mpeg",
       [](const TOutputOptions &o) {
         EXPECT_EQ(o.VideoCodec, "mpeg2video");
         EXPECT_EQ(o.Target, 3);
         EXPECT_EQ(o.TargetNorm, 0);
       }},
      {"pal-dvd",
       {{"paraVideoSize", "720x576"}, {"paraVideoEncoder", "mpeg2video"}},
       "pal-dvd",
       [](const TOutputOptions &o) {
         EXPECT_EQ(o.Target, 3);
         EXPECT_EQ(o.TargetNorm, 1);
       }},
      {"ntsc-vcd",
       {},
       "ntsc-vcd",
       [](const TOutputOptions &o) {
         EXPECT_EQ(o.Target, 1);
         EXPECT_EQ(o.TargetNorm, 2);
       }},
      {"x264 preset by container",
       {{"paraVideoEncoder", "libx264"}},
       "ipod",
       [](const TOutputOptions &o) {
         EXPECT_EQ(o.VideoCodec, "libx264");
         EXPECT_EQ(o.VideoPreset, "libx264-ipod");
         EXPECT_EQ(o.ForceFormat, "ipod");
       }},
      {"x264 default preset",
       {{"paraVideoEncoder", "libx264"}},
       "mp4",
       [](const TOutputOptions &o) { EXPECT_EQ(o.VideoPreset, "libx264-mp4"); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    VideoFormat("320x240", "mpeg4", c.Format);
    TIniFile s = S();
    if (!c.Settings.empty())
      s.WriteValues(FormatSection(kCode), c.Settings);
    TlvFilesRecord row;
    row.ZoomMode = "full";
    TOutputOptions out;
    TInputOptions in;
    TOptionBuilder(*G).BuildConversionOptions(row, kCode, out, Facts(640, 480), in);
    c.Check(out);
    EXPECT_EQ(in.ExtOptions, "");
  }

  // Out-of-range source values fall back to the definition's values.
  VideoFormat("320x240");
  S().WriteValues(FormatSection(kCode),
                  {{"paraVideoBitRate", "as source"}, {"paraSampleRate", "as source"}, {"paraAudioBitRate", "x"}});
  TProbeFacts f = Facts(640, 480);
  f.VideoBitRate = 5000000;
  f.SampleRate = 96000;
  f.AudioBitRate = 1000;
  TlvFilesRecord row;
  TOutputOptions out;
  TInputOptions in;
  TOptionBuilder(*G).BuildConversionOptions(row, kCode, out, f, in);
  EXPECT_EQ(out.VideoBitrate, 300000);
  EXPECT_EQ(out.AudioSampleRate, 32000);
  EXPECT_EQ(out.AudioBitrate, 96000);
}

TEST_F(Builder, FrameSizeQuestionAndMissingValues) {
  VideoFormat("320x240");
  TIniFile s = S();
  // A section written without paraVideoSize and paraVolume.
  const std::string sec = FormatSection(kCode);
  std::ofstream(s.FileName(), std::ios::binary) << "[" << sec << "]\nparaVideoEncoder=mpeg4\nparaZoom=full\n";
  TOptionBuilder b(*G);
  std::vector<std::string> asked;
  bool answer = true;
  b.OnFrameSizeQuestion = [&](const std::string &caption, const std::string &q) {
    asked.push_back(caption + "|" + q);
    return answer;
  };
  TlvFilesRecord row;
  row.ZoomMode = "full";
  TOutputOptions out;
  TInputOptions in;
  b.BuildConversionOptions(row, kCode, out, Facts(640, 480), in);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "Warning|Error output Video Size.Use the default size 320x240?");
  EXPECT_EQ(out.FrameSize, "320x240");
  EXPECT_EQ(out.AudioVolume, 3); // missing paraVolume
  EXPECT_EQ(out.FrameRate, "29.97");
  EXPECT_EQ(out.VideoBitrate, 512000);

  answer = false;
  out = TOutputOptions();
  b.BuildConversionOptions(row, kCode, out, Facts(640, 480), in);
  EXPECT_EQ(out.FrameSize, "640x480");

  // A bad volume text is a conversion error.
  s.WriteString(sec, "paraVolume", "loud");
  EXPECT_THROW(b.BuildConversionOptions(row, kCode, out, Facts(640, 480), in), EConvertError);
}

TEST_F(Builder, AudioOnlyFormatsAndSourcesWithoutVideo) {
  const std::string sec = FormatSection(206);
  D().WriteValues(sec, {{"Format", "ac3"}, {"SampleRate", "32000,44100,48000"}});
  // paraVideoSize is set but must not matter; the encoder is missing, so
  // the default applies.
  S().WriteValues(sec, {{"paraVideoSize", "320x240"}, {"paraChannel", "1"}, {"paraSampleRate", "as source"}});
  TlvFilesRecord row;
  row.ZoomMode = "lbox";
  TOutputOptions out;
  TInputOptions in;
  in.ExtOptions = "something";
  TOptionBuilder(*G).BuildConversionOptions(row, 206, out, Facts(640, 480), in);
  EXPECT_EQ(in.ExtOptions, "vn=1");
  EXPECT_TRUE(out.DisableVideo);
  EXPECT_TRUE(out.DisableSubtitle);
  EXPECT_EQ(out.FrameSize, "");
  EXPECT_EQ(out.VideoFilters, "");
  EXPECT_EQ(out.ForceFormat, "ac3");
  EXPECT_EQ(out.AudioCodec, "aac"); // the old default "libfaac"
  EXPECT_EQ(out.AudioChannels, 1);
  EXPECT_EQ(out.AudioSampleRate, 48000);
  EXPECT_EQ(out.AudioBitrate, 128000);
  EXPECT_EQ(out.AudioVolume, 3);

  // A video format on a source without video: video disabled, audio built.
  VideoFormat("320x240", "mpeg4", "avi");
  TProbeFacts f = Facts(-1, -1);
  f.VideoStreamCount = 0;
  f.FirstVideoStream = -1;
  out = TOutputOptions();
  in = TInputOptions();
  TOptionBuilder(*G).BuildConversionOptions(row, kCode, out, f, in);
  EXPECT_TRUE(out.DisableVideo);
  EXPECT_EQ(out.FrameSize, "");
  EXPECT_EQ(out.VideoBitrate, -1);
  EXPECT_EQ(out.ForceFormat, "");
  EXPECT_EQ(out.AudioCodec, "aac");
  EXPECT_EQ(in.ExtOptions, "");
}

TEST_F(Builder, FormatExtraOptionsReachTheOutput) {
  VideoFormat("720x480", "dvvideo", "dv");
  D().WriteString(FormatSection(kCode), "ExtOptions", "pix_fmt=yuv411p");
  TlvFilesRecord row;
  row.ZoomMode = "full";
  TOutputOptions out;
  TInputOptions in;
  TOptionBuilder(*G).BuildConversionOptions(row, kCode, out, Facts(640, 480), in);
  EXPECT_EQ(out.ExtOptions, "pix_fmt=yuv411p");
  EXPECT_EQ(out.ForceFormat, "dv");
  EXPECT_EQ(out.VideoCodec, "dvvideo");
}

TEST_F(Builder, AssemblyOfRows) {
  VideoFormat("320x240");
  S().WriteValues("settings", {{"FormatCode", std::to_string(kCode)}});
  S().WriteString(FormatSection(kCode), "paraZoom", "lbox");
  TOptionBuilder b(*G);

  TProbeFacts good = Facts(640, 480);
  good.FileName = "/media/clip.avi";
  TSourceProbe probe = [&](const std::string &path, TProbeFacts &f, std::string &err) {
    if (path.find("broken") != std::string::npos) {
      err = "Invalid data found when processing input";
      return false;
    }
    f = good;
    return true;
  };

  TlvFilesRecord row;
  row.SourcePath = "/media/clip.avi";
  row.ZoomMode = "full"; // replaced by the format's zoom mode
  row.TrimStart = 2000000;
  row.TrimLength = 5000000;
  TRowOptions r;
  std::string error;
  ASSERT_TRUE(b.AssembleRow(row, probe, r, error)) << error;
  const std::string dest = (Dir / "out" / "clip_(new).mp4").string();
  EXPECT_EQ(r.Destination, dest);
  EXPECT_EQ(row.DestPath, dest);
  EXPECT_EQ(row.ZoomMode, "lbox");
  EXPECT_EQ(r.Input.FileName, "/media/clip.avi");
  EXPECT_EQ(r.Input.StartTime, 2000000);
  EXPECT_EQ(r.Output.FileName, dest);
  EXPECT_EQ(r.Output.Duration, 5000000);
  EXPECT_EQ(r.Output.VideoFilters, "pad=320:240:0:0");
  EXPECT_FALSE(r.Output.CustomHook);

  // A source that cannot be opened is skipped with its reason; it never
  // takes the previous row's facts.
  TlvFilesRecord broken;
  broken.SourcePath = "/media/broken.avi";
  EXPECT_FALSE(b.AssembleRow(broken, probe, r, error));
  EXPECT_EQ(error, "Cannot open the source file /media/broken.avi: Invalid data found when processing input. It is "
                   "not converted.");
  EXPECT_EQ(r.Output.FileName, "");
  EXPECT_EQ(broken.DestPath, "");

  // Margins in full mode reach the crop fields; effects switch the hook on.
  S().WriteString(FormatSection(kCode), "paraZoom", "full");
  row.CropTop = 8;
  row.CropRight = 4;
  row.Contrast = 10;
  ASSERT_TRUE(b.AssembleRow(row, probe, r, error));
  EXPECT_EQ(r.Output.CropTop, 8);
  EXPECT_EQ(r.Output.CropRight, 4);
  EXPECT_EQ(r.Output.CropLeft, 0);
  EXPECT_TRUE(r.Output.CustomHook);
}

TEST(HookFlag, EffectsAndTheFirstWatermark) {
  TlvFilesRecord row;
  EXPECT_FALSE(TOptionBuilder::NeedsCustomHook(row));
  for (auto change : std::vector<std::function<void(TlvFilesRecord &)>>{
           [](TlvFilesRecord &r) { r.Brightness = 254; }, [](TlvFilesRecord &r) { r.Contrast = -1; },
           [](TlvFilesRecord &r) { r.Saturation = 256; }, [](TlvFilesRecord &r) { r.Exposure = 3; },
           [](TlvFilesRecord &r) { r.Watermarks.resize(1), r.Watermarks[0].Text = "hi"; },
           [](TlvFilesRecord &r) { r.Watermarks.resize(1), r.Watermarks[0].PicturePath = "/a.bmp"; }}) {
    TlvFilesRecord r;
    change(r);
    EXPECT_TRUE(TOptionBuilder::NeedsCustomHook(r));
  }
  // Only the first watermark decides.
  row.Watermarks.resize(2);
  row.Watermarks[1].Text = "second";
  EXPECT_FALSE(TOptionBuilder::NeedsCustomHook(row));
}
