// The 19 catalogue formats end to end: the records the assembly builds from
// a fresh data folder convert, and every value the format definition file
// offers converts with this machine's FFmpeg encoders.

#include "FormatCatalogue.h"
#include "GlobalUnit.h"
#include "OptionBuilder.h"
#include "ProbeAdapters.h"
#include "TestSupport.h"
#include "TranscodeRun.h"
#include "component/FFmpegVCL.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string kShipped = std::string(VANTIC_SOURCE_DATA_DIR) + "/vanticswfformat.ini";

// What each format promises: video and audio codec names as ffprobe reports
// them (video empty for audio formats).
const std::map<int, std::pair<std::string, std::string>> kPromised = {
    {0, {"flv1", "mp3"}},
    {1, {"flv1", "mp3"}},
    {100, {"mpeg1video", "mp2"}},
    {101, {"mpeg2video", "ac3"}},
    {102, {"mpeg4", "aac"}},
    {103, {"h264", "aac"}},
    {104, {"mpeg4", "mp3"}},
    {105, {"wmv2", "wmav2"}},
    {106, {"mpeg4", "mp3"}},
    {107, {"mpeg4", "mp3"}},
    {108, {"dvvideo", "pcm_s16le"}},
    {109, {"dvvideo", "pcm_s16le"}},
    {200, {"", "mp3"}},
    {201, {"", "aac"}},
    {202, {"", "aac"}},
    {203, {"", "wmav2"}},
    {204, {"", "pcm_s16le"}},
    {205, {"", "vorbis"}},
    {206, {"", "ac3"}},
};

// A fresh data folder and home for each test.
class Formats : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("VANTIC_CONFIG_DIR", (Dir / "config").c_str(), 1);
    setenv("HOME", Dir.path().c_str(), 1);
    G = std::make_unique<TGlobalObject>();
    ASSERT_TRUE(PrepareSettingsFiles(*G, kShipped));
    G->Settings().WriteString("settings", "OutPutDir", (Dir / "out").string());
  }
  void TearDown() override { unsetenv("VANTIC_CONFIG_DIR"); }

  vt::TempDir Dir;
  std::unique_ptr<TGlobalObject> G;
};

// The command line of the ffmpeg program that does what the records ask, in
// the engine's order: crop, scale to the frame size, then the filter text.
std::vector<std::string> CommandFor(const TInputOptions &in, const TOutputOptions &o) {
  std::vector<std::string> a = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  if (in.ExtOptions == "vn=1")
    a.push_back("-vn");
  a.insert(a.end(), {"-i", in.FileName});
  if (o.Target > 0) {
    static const char *const kinds[] = {"", "vcd", "svcd", "dvd"};
    // An automatic norm follows the input's frame rate, 25 fps here.
    const std::string norm = o.TargetNorm == 2 ? "ntsc-" : "pal-";
    a.insert(a.end(), {"-target", norm + kinds[o.Target]});
  }
  if (!o.ForceFormat.empty())
    a.insert(a.end(), {"-f", o.ForceFormat});
  if (o.DisableVideo) {
    a.push_back("-vn");
  } else {
    if (!o.VideoCodec.empty())
      a.insert(a.end(), {"-c:v", o.VideoCodec});
    if (o.VideoPreset == "libx264-mp4" || o.VideoPreset == "libx264-psp")
      a.insert(a.end(), {"-x264-params", "level=3.0:ref=1:bframes=3:vbv-maxrate=1500:vbv-bufsize=4000"});
    if (o.VideoBitrate > 0)
      a.insert(a.end(), {"-b:v", std::to_string(o.VideoBitrate)});
    if (!o.FrameRate.empty())
      a.insert(a.end(), {"-r", o.FrameRate});
    if (!o.AspectRatio.empty())
      a.insert(a.end(), {"-aspect", o.AspectRatio});
    std::vector<std::string> chain;
    if (o.CropTop > 0 || o.CropBottom > 0 || o.CropLeft > 0 || o.CropRight > 0)
      chain.push_back("crop=iw-" + std::to_string(o.CropLeft + o.CropRight) + ":ih-" +
                      std::to_string(o.CropTop + o.CropBottom) + ":" + std::to_string(o.CropLeft) + ":" +
                      std::to_string(o.CropTop));
    if (!o.FrameSize.empty())
      chain.push_back("scale=" + o.FrameSize.substr(0, o.FrameSize.find('x')) + ":" +
                      o.FrameSize.substr(o.FrameSize.find('x') + 1));
    if (!o.VideoFilters.empty())
      chain.push_back(o.VideoFilters);
    if (!chain.empty()) {
      std::string vf;
      for (const auto &c : chain)
        vf += (vf.empty() ? "" : ",") + c;
      a.insert(a.end(), {"-vf", vf});
    }
  }
  if (o.DisableSubtitle)
    a.push_back("-sn");
  if (o.DisableAudio) {
    a.push_back("-an");
  } else {
    if (!o.AudioCodec.empty())
      a.insert(a.end(), {"-c:a", o.AudioCodec});
    if (o.AudioChannels > 0)
      a.insert(a.end(), {"-ac", std::to_string(o.AudioChannels)});
    if (o.AudioSampleRate > 0)
      a.insert(a.end(), {"-ar", std::to_string(o.AudioSampleRate)});
    if (o.AudioBitrate > 0)
      a.insert(a.end(), {"-b:a", std::to_string(o.AudioBitrate)});
    if (o.AudioVolume >= 0)
      a.insert(a.end(), {"-af", "volume=" + std::to_string(o.AudioVolume / 256.0)});
  }
  // Extended option lines key=value become -key value.
  std::string ext = o.ExtOptions;
  for (size_t p; (p = ext.find("<CRLF>")) != std::string::npos;)
    ext.replace(p, 6, "\n");
  std::istringstream lines(ext);
  for (std::string line; std::getline(lines, line);)
    if (auto eq = line.find('='); eq != std::string::npos)
      a.insert(a.end(), {"-" + line.substr(0, eq), line.substr(eq + 1)});
  if (o.Duration > 0)
    a.insert(a.end(), {"-t", std::to_string(o.Duration / 1e6)});
  a.push_back(o.FileName);
  return a;
}

std::string Joined(const std::vector<std::string> &a) {
  std::string s;
  for (const auto &x : a)
    s += x + " ";
  return s;
}

// The facts of the generated clip (160x120, 25 fps, stereo 44100 Hz).
TProbeFacts ClipFacts(const fs::path &clip) {
  const auto p = vt::Probe(clip);
  TProbeFacts f;
  f.FileName = clip.string();
  f.VideoStreamCount = 1;
  f.FirstVideoStream = 0;
  f.FirstAudioStream = 1;
  f.Width = 160;
  f.Height = 120;
  f.FrameRateNum = 25;
  f.FrameRateDen = 1;
  f.VideoBitRate = std::atoi(p.count("stream.0.bit_rate") ? p.at("stream.0.bit_rate").c_str() : "-1");
  f.SampleRate = 44100;
  f.Channels = 2;
  f.AudioBitRate = std::atoi(p.count("stream.1.bit_rate") ? p.at("stream.1.bit_rate").c_str() : "-1");
  return f;
}

// The settings the format settings dialog writes when the user picks item
// of list (the rest stays at the factory choices).
void PickItem(TIniFile &s, int code, const std::string &list, const std::string &item) {
  const std::string sec = FormatSection(code);
  if (list == "VideoEncoder") {
    if (auto v = VideoEncoderParam(item))
      s.WriteString(sec, "paraVideoEncoder", *v);
  } else if (list == "AudioEncoder") {
    if (auto v = AudioEncoderParam(item))
      s.WriteString(sec, "paraAudioEncoder", *v);
  } else if (list == "Channel") {
    if (auto v = ChannelParam(item))
      s.WriteString(sec, "paraChannel", *v);
  } else if (list == "Volume") {
    if (auto v = VolumeParam(item))
      s.WriteString(sec, "paraVolume", *v);
  } else if (list == "Zoom") {
    s.WriteString(sec, "paraZoom", item);
  } else {
    s.WriteString(sec, "para" + list, item);
  }
}

} // namespace

// Values of the format definition file (one at a time, the others at their
// factory choices) build records that the ffmpeg program converts with the
// codecs the format promises: every encoder, sample rate and zoom mode.
// VANTIC_FULL_FORMAT_SWEEP=1 tries every value of every list as well
// (several hundred conversions).
TEST_F(Formats, EveryOfferedValueConvertsWithTheFfmpegProgram) {
  const bool full = std::getenv("VANTIC_FULL_FORMAT_SWEEP") != nullptr;
  vt::ClipRecipe recipe;
  recipe.Seconds = 0.2;
  recipe.Args = {"-c:v", "mpeg4", "-b:v", "300k", "-c:a", "aac", "-b:a", "96k"};
  const fs::path clip = vt::MakeClip(Dir / "clip.mp4", recipe);
  const TProbeFacts facts = ClipFacts(clip);
  TIniFile s = G->Settings();
  const TIniFile d = G->Formats();
  TOptionBuilder builder(*G);
  for (int code : AllFormatCodes()) {
    std::vector<std::pair<std::string, std::string>> picks = {{"", ""}};
    for (const char *list : {"VideoSize", "VideoBitRate", "FrameRate", "VideoEncoder", "AudioBitRate", "SampleRate",
                             "AudioEncoder", "Channel", "Volume"}) {
      const auto items = DefinitionList(d, code, list);
      const std::string name = list;
      if (!full && name != "VideoEncoder" && name != "AudioEncoder" && name != "SampleRate")
        continue;
      for (const auto &item : items)
        picks.emplace_back(list, item);
    }
    if (code < 200)
      for (const char *zoom : {"lbox", "pan", "center"})
        picks.emplace_back("Zoom", zoom);
    for (const auto &[list, item] : picks) {
      SCOPED_TRACE(FormatCaption(code) + " " + list + "=" + item);
      SeedFormatSettings(s, d, code);
      if (!list.empty())
        PickItem(s, code, list, item);
      TlvFilesRecord row;
      row.SourcePath = clip.string();
      row.ZoomMode = s.ReadString(FormatSection(code), "paraZoom", "lbox");
      TOutputOptions out;
      out.FileName = (Dir / ("out." + d.ReadString(FormatSection(code), "FileExt", "mp4"))).string();
      TInputOptions in;
      in.FileName = clip.string();
      builder.BuildConversionOptions(row, code, out, facts, in);
      const auto cmd = CommandFor(in, out);
      std::string log;
      const int rc = vt::Run(cmd, &log);
      EXPECT_EQ(rc, 0) << Joined(cmd) << "\n" << log;
      if (rc != 0 || !(list.empty() || list == "VideoEncoder" || list == "AudioEncoder"))
        continue;
      // The promised codecs (for the factory choices; an encoder pick at
      // least keeps the stream kinds).
      const auto p = vt::Probe(out.FileName);
      const auto &[video, audio] = kPromised.at(code);
      std::string gotVideo, gotAudio;
      for (int i = 0; p.count("stream." + std::to_string(i) + ".codec_name"); ++i)
        (p.at("stream." + std::to_string(i) + ".codec_type") == "video" ? gotVideo : gotAudio) =
            p.at("stream." + std::to_string(i) + ".codec_name");
      EXPECT_EQ(gotVideo.empty(), video.empty());
      EXPECT_FALSE(gotAudio.empty());
      if (list.empty()) {
        EXPECT_EQ(gotVideo, video);
        EXPECT_EQ(gotAudio, audio);
      }
    }
  }
}

// For each format, with a fresh data folder: the assembly of a row on a
// generated clip builds records that the conversion component accepts, and
// the conversion writes a file with the codecs the format promises.
TEST_F(Formats, EveryFormatConvertsThroughTheComponent) {
  vt::LoadLibrariesOrFail();
  vt::ClipRecipe recipe;
  recipe.Seconds = 1.0;
  recipe.Args = {"-c:v", "mpeg4", "-c:a", "aac"};
  const fs::path clip = vt::MakeClip(Dir / "clip.mp4", recipe);
  TFFmpegVCL probeOwner;
  const TSourceProbe probe = MakeSourceProbe(probeOwner);
  for (int code : AllFormatCodes()) {
    SCOPED_TRACE(FormatCaption(code));
    G->Settings().WriteString("settings", "FormatCode", std::to_string(code));
    TlvFilesRecord row;
    row.SourcePath = clip.string();
    TRowOptions r;
    std::string error;
    ASSERT_TRUE(TOptionBuilder(*G).AssembleRow(row, probe, r, error)) << error;
    vt::TConvertRecipe run;
    run.Input = clip.string();
    run.InputOptions = r.Input;
    run.UseInputOptions = true;
    run.Outputs = {r.Destination};
    run.OutputOptions = {r.Output};
    const vt::TConvertResult res = vt::Convert(run);
    EXPECT_TRUE(res.Added) << res.LastErrMsg;
    EXPECT_TRUE(res.OutputSet) << res.LastErrMsg;
    if (!res.OutputSet)
      continue;
    EXPECT_TRUE(res.Terminated);
    EXPECT_TRUE(res.Info.Finished) << res.Info.ExceptionMsg;
    EXPECT_FALSE(res.Info.Exception) << res.Info.ExceptionMsg;
    const auto p = vt::Probe(r.Destination);
    const auto &[video, audio] = kPromised.at(code);
    std::string gotVideo, gotAudio;
    for (int i = 0; p.count("stream." + std::to_string(i) + ".codec_name"); ++i) {
      const std::string type = p.at("stream." + std::to_string(i) + ".codec_type");
      (type == "video" ? gotVideo : gotAudio) = p.at("stream." + std::to_string(i) + ".codec_name");
    }
    EXPECT_EQ(gotVideo, video);
    EXPECT_EQ(gotAudio, audio);
  }
}
