// The media probe against ffprobe, its description text and its errors.
#include "TestSupport.h"
#include "component/FFmpegVCL.h"
#include "core/AVOwners.h"
#include "core/FFmpegLogger.h"
#include "core/UnicodeProtocol.h"
#include "probe/AVProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

using namespace vt;

// Suite setup builds every clip once in a shared temporary directory. The clips are an H.264/AAC
// mkv with title, artist and stream language, an mp4 at 30000/1001 fps with a creation time, a
// mono mp3, a wav, an Opus webm, a 720x576 mpeg4 clip with SAR 16/15, a transport stream holding
// two programs, and a single png.
class ProbeTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    LoadLibrariesOrFail();
    Dir = new TempDir;
    const fs::path &d = Dir->path();

    ClipRecipe mkv;
    // The title, artist and language set here are checked in DescriptionFormats and
    // GetFileStreamInfo.
    mkv.Args = {"-c:v",           "libx264",   "-preset",        "ultrafast",       "-c:a",        "aac", "-metadata",
                "title=My Title", "-metadata", "artist=Someone", "-metadata:s:a:0", "language=eng"};
    MakeClip(d / "av.mkv", mkv);

    ClipRecipe mp4;
    // This rate must later appear as "29.97 fps" and as a "30k tbn" time base.
    mp4.Rate = "30000/1001";
    mp4.Args = {"-c:v", "libx264", "-preset",   "ultrafast",
                "-c:a", "aac",     "-metadata", "creation_time=2020-01-02T03:04:05Z"};
    MakeClip(d / "av.mp4", mp4);

    ClipRecipe mp3;
    mp3.Video = false;
    mp3.Channels = 1;
    // The mp3's only metadata is a language, which is used to check that no Metadata section is
    // written for it.
    mp3.Args = {"-c:a", "libmp3lame", "-metadata", "language=eng", "-fflags", "+bitexact"};
    MakeClip(d / "tone.mp3", mp3);

    ClipRecipe wav;
    wav.Video = false;
    MakeClip(d / "tone.wav", wav);

    ClipRecipe opus;
    opus.Video = false;
    opus.Args = {"-c:a", "libopus"};
    MakeClip(d / "opus.webm", opus);

    ClipRecipe sar;
    sar.Size = "720x576";
    sar.Seconds = 0.4;
    sar.Audio = false;
    // setsar=16/15 on 720x576 gives a display aspect of 720*16 : 576*15 = 11520 : 8640 = 4:3.
    sar.Args = {"-vf", "setsar=16/15", "-c:v", "mpeg4"};
    MakeClip(d / "sar.mkv", sar);

    std::string log;
    // Four inputs are mapped in order. Streams 0 and 1 form program 1, "One", and streams 2 and 3
    // form program 2, "Two". On failure, log holds ffmpeg's error output.
    EXPECT_EQ(vt::Run({"ffmpeg",
                       "-hide_banner",
                       "-loglevel",
                       "error",
                       "-y",
                       "-f",
                       "lavfi",
                       "-i",
                       "testsrc2=size=160x120:rate=25:d=1",
                       "-f",
                       "lavfi",
                       "-i",
                       "sine=d=1",
                       "-f",
                       "lavfi",
                       "-i",
                       "testsrc2=size=160x120:rate=25:d=1",
                       "-f",
                       "lavfi",
                       "-i",
                       "sine=d=1:f=880",
                       "-map",
                       "0",
                       "-map",
                       "1",
                       "-map",
                       "2",
                       "-map",
                       "3",
                       "-c:v",
                       "mpeg2video",
                       "-c:a",
                       "mp2",
                       "-program",
                       "title=One:program_num=1:st=0:st=1",
                       "-program",
                       "title=Two:program_num=2:st=2:st=3",
                       (d / "two.ts").string()},
                      &log),
              0)
        << log;
    // A one-frame png has neither a bit rate nor a duration, which DescriptionFormats relies on.
    EXPECT_EQ(vt::Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48",
                       "-frames:v", "1", (d / "one.png").string()},
                      &log),
              0)
        << log;
  }
  // This frees the shared directory object and clears the pointer, so P may no longer be used.
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  // P joins a name to the shared directory and is only valid between suite setup and teardown.
  static fs::path P(const std::string &name) { return Dir->path() / name; }
  static TempDir *Dir;
};
TempDir *ProbeTest::Dir = nullptr;

// Collects engine log lines while alive.
struct LogCapture {
  // Installs the log callback for the capture's lifetime, replacing any earlier callback. The
  // destructor removes it again, so only one capture should be alive at a time.
  LogCapture() {
    FFLogger().SetOnLog([this](const void *, uint32_t, TLogLevel level, const std::string &msg) {
      Lines.push_back({level, msg});
    });
  }
  ~LogCapture() { FFLogger().SetOnLog(nullptr); }
  // A line matches only if both its level and its full text are equal.
  bool Has(TLogLevel level, const std::string &text) const {
    for (const auto &l : Lines)
      if (l.first == level && l.second == text)
        return true;
    return false;
  }
  std::vector<std::pair<TLogLevel, std::string>> Lines;
};

// Splits the text on '\n'. A last line with no newline is kept, and a trailing newline adds no
// empty line.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

bool HasLine(const std::string &text, const std::string &line) {
  for (const auto &l : Lines(text))
    if (l == line)
      return true;
  return false;
}

// rfind(start, 0) == 0 tests for a prefix. The first matching line is returned, and an empty
// string means no line starts that way.
std::string LineStarting(const std::string &text, const std::string &start) {
  for (const auto &l : Lines(text))
    if (l.rfind(start, 0) == 0)
      return l;
  return {};
}

// Seconds text becomes rounded microseconds: "1.500000" gives 1500000.
int64_t Micro(const std::string &seconds) {
  return std::llround(std::stod(seconds) * 1e6);
}

// Returns def when the key is missing, its value is "N/A" or its value is empty. Any other value
// is read with stoll.
int64_t NumberOr(const std::map<std::string, std::string> &facts, const std::string &key, int64_t def) {
  auto it = facts.find(key);
  if (it == facts.end() || it->second == "N/A" || it->second.empty())
    return def;
  return std::stoll(it->second);
}

// The probe's records and description agree with ffprobe's numbers.
TEST_F(ProbeTest, AgreesWithFfprobe) {
  // Each clip is compared with ffprobe's facts, which are keyed as "format.x" and "stream.N.x".
  for (const char *name : {"av.mkv", "av.mp4", "tone.mp3", "tone.wav", "two.ts", "sar.mkv"}) {
    SCOPED_TRACE(name);
    const auto facts = Probe(P(name));
    ASSERT_FALSE(facts.empty());
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(P(name).string())) << probe.LastErrMsg();

    EXPECT_EQ(probe.GetFileName(), P(name).string());
    EXPECT_EQ(probe.GetFormatName(), facts.at("format.format_name"));
    EXPECT_EQ(probe.FileSize(), std::stoll(facts.at("format.size")));
    const int streams = std::stoi(facts.at("format.nb_streams"));
    EXPECT_EQ(probe.StreamCount(), streams);
    EXPECT_EQ(probe.ProgramCount(), std::stoi(facts.at("format.nb_programs")));

    TFileStreamInfo file;
    ASSERT_TRUE(probe.GetFileStreamInfo(file));
    // Durations are in microseconds; a tolerance of 1 absorbs rounding.
    EXPECT_NEAR(file.Duration, Micro(facts.at("format.duration")), 1);
    const bool hasStart = facts.at("format.start_time") != "N/A";
    // A file with no start time must report -1.
    EXPECT_NEAR(file.StartTime, hasStart ? Micro(facts.at("format.start_time")) : -1, 1);
    EXPECT_EQ(file.BitRate, std::stoll(facts.at("format.bit_rate")));

    const std::string dump = probe.DumpInfo();
    EXPECT_TRUE(HasLine(dump, "File Name: " + P(name).string())) << dump;
    EXPECT_TRUE(HasLine(dump, "Format Name: " + facts.at("format.format_name"))) << dump;
    EXPECT_TRUE(HasLine(dump, "File Size: " + SizeText(std::stoll(facts.at("format.size"))))) << dump;
    EXPECT_TRUE(HasLine(dump, "Duration: " + TimeText(Micro(facts.at("format.duration"))))) << dump;
    // The bit rate is shown in kb/s using integer division, so 1234567 is shown as "1234 kb/s".
    EXPECT_TRUE(HasLine(dump, "Bit Rate: " + std::to_string(std::stoll(facts.at("format.bit_rate")) / 1000) + " kb/s"))
        << dump;
    // The StartTime line appears only when ffprobe knows a start time.
    if (hasStart)
      EXPECT_TRUE(HasLine(dump, "StartTime: " + facts.at("format.start_time"))) << dump;
    else
      EXPECT_EQ(LineStarting(dump, "StartTime:"), "") << dump;

    int videos = 0, audios = 0;
    for (int i = 0; i < streams; ++i) {
      SCOPED_TRACE(i);
      const std::string s = "stream." + std::to_string(i) + ".";
      const std::string type = facts.at(s + "codec_type");
      EXPECT_EQ(probe.IsVideoStream(i), type == "video");
      EXPECT_EQ(probe.IsAudioStream(i), type == "audio");
      const std::string line = LineStarting(dump, "Stream #" + std::to_string(i));
      EXPECT_NE(line.find(": " + std::string(type == "video" ? "Video: " : "Audio: ") + facts.at(s + "codec_name")),
                std::string::npos)
          << line;
      // The stream duration is shown as "N/A" when ffprobe gives no duration_ts or a negative one.
      const std::string durationText =
          NumberOr(facts, s + "duration_ts", -1) >= 0 ? TimeText(Micro(facts.at(s + "duration"))) : "N/A";
      EXPECT_NE(line.find(", Duration: " + durationText), std::string::npos) << line;
      // The probe's codec name must end with ffprobe's long name in parentheses.
      const std::string codecSuffix = "(" + facts.at(s + "codec_long_name") + ")";
      if (type == "video") {
        ++videos;
        TVideoStreamInfo v;
        ASSERT_TRUE(probe.GetVideoStreamInfo(i, v));
        EXPECT_EQ(v.Width, std::stoi(facts.at(s + "width")));
        EXPECT_EQ(v.Height, std::stoi(facts.at(s + "height")));
        EXPECT_EQ(std::to_string(v.FrameRateNum) + "/" + std::to_string(v.FrameRateDen), facts.at(s + "r_frame_rate"));
        EXPECT_EQ(v.BitRate, NumberOr(facts, s + "bit_rate", -1));
        EXPECT_EQ(v.CodecName.substr(v.CodecName.size() - codecSuffix.size()), codecSuffix);
        if (NumberOr(facts, s + "duration_ts", -1) >= 0)
          EXPECT_NEAR(v.DurationUs, Micro(facts.at(s + "duration")), 1);
        else
          EXPECT_EQ(v.DurationUs, -1);
        EXPECT_EQ(v.FrameCount, NumberOr(facts, s + "nb_frames", -1));
        // 8 is used when ffprobe does not give bits_per_raw_sample.
        EXPECT_EQ(v.BitDepth, NumberOr(facts, s + "bits_per_raw_sample", 8)); // every clip here is yuv420p
        EXPECT_EQ(v.Rotation, 0);
        EXPECT_EQ(v.DisplayWidth, v.Width);
        EXPECT_EQ(v.DisplayHeight, v.Height);
        // ffprobe names an open colour description "unknown".
        auto named = [&](const std::string &key) {
          const std::string value = facts.count(s + key) ? facts.at(s + key) : "unknown";
          return value == "unknown" ? std::string() : value;
        };
        EXPECT_EQ(v.ColorRange, named("color_range"));
        EXPECT_EQ(v.ColorSpace, named("color_space"));
        EXPECT_EQ(v.ColorTransfer, named("color_transfer"));
        EXPECT_EQ(v.ColorPrimaries, named("color_primaries"));
      } else if (type == "audio") {
        ++audios;
        TAudioStreamInfo a;
        ASSERT_TRUE(probe.GetAudioStreamInfo(i, a));
        EXPECT_EQ(a.SampleRate, std::stoi(facts.at(s + "sample_rate")));
        EXPECT_EQ(a.Channels, std::stoi(facts.at(s + "channels")));
        EXPECT_EQ(a.BitRate, NumberOr(facts, s + "bit_rate", -1));
        EXPECT_EQ(a.CodecName.substr(a.CodecName.size() - codecSuffix.size()), codecSuffix);
        EXPECT_EQ(a.Language, facts.count(s + "tags.language") ? facts.at(s + "tags.language") : "");
      }
    }
    EXPECT_EQ(probe.VideoStreamCount(), videos);
    EXPECT_EQ(probe.AudioStreamCount(), audios);
    // Exactly one line per stream must start with "Stream #", including the transport stream,
    // whose stream lines sit under their programs.
    int streamLines = 0;
    for (const auto &l : Lines(dump))
      streamLines += l.rfind("Stream #", 0) == 0;
    EXPECT_EQ(streamLines, streams);
  }
}

// Display rotation, the size shown, bit depth and colour description of a
// 10-bit clip tagged as HDR and marked as a phone marks sideways clips.
TEST_F(ProbeTest, PictureFactsOfRotatedHdrClips) {
  ClipRecipe hdr;
  hdr.Size = "96x64";
  hdr.Seconds = 0.4;
  hdr.Audio = false;
  hdr.Args = {"-c:v",   "libx264",    "-preset",   "ultrafast",   "-pix_fmt", "yuv420p10le",  "-color_primaries",
              "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-color_range", "tv"};
  MakeClip(P("hdr.mp4"), hdr);
  for (const int turn : {0, 90, 180, 270}) {
    SCOPED_TRACE(turn);
    const fs::path clip = P("hdr" + std::to_string(turn) + ".mp4");
    // Each angle gets its own copy, so every display matrix is written into a clean file.
    fs::copy_file(P("hdr.mp4"), clip, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(SetMp4Rotation(clip, turn));
    const auto facts = Probe(clip);
    // ffprobe gives the display matrix's counter-clockwise angle.
    const int64_t ffRotation = NumberOr(facts, "stream.0.side_data_list.side_data.0.rotation", 0);
    // This turns the counter-clockwise angle into a clockwise one. A value of -90 gives -90 % 360
    // = -90, then (360 + 90) % 360 = 90. A value of 0 stays 0.
    EXPECT_EQ((360 - ffRotation % 360) % 360, turn);

    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(clip.string())) << probe.LastErrMsg();
    TVideoStreamInfo v;
    // Index -1 is passed instead of a stream number; the clip's only stream is video.
    ASSERT_TRUE(probe.GetVideoStreamInfo(-1, v));
    EXPECT_EQ(v.Rotation, turn);
    EXPECT_EQ(v.Width, 96);
    EXPECT_EQ(v.Height, 64);
    // At 90 and 270 degrees the shown size swaps, so the 96x64 clip is displayed as 64x96.
    EXPECT_EQ(v.DisplayWidth, turn % 180 ? 64 : 96);
    EXPECT_EQ(v.DisplayHeight, turn % 180 ? 96 : 64);
    EXPECT_EQ(v.BitDepth, NumberOr(facts, "stream.0.bits_per_raw_sample", -1));
    EXPECT_EQ(v.BitDepth, 10);
    EXPECT_EQ(v.ColorPrimaries, facts.at("stream.0.color_primaries"));
    EXPECT_EQ(v.ColorTransfer, facts.at("stream.0.color_transfer"));
    EXPECT_EQ(v.ColorSpace, facts.at("stream.0.color_space"));
    EXPECT_EQ(v.ColorRange, facts.at("stream.0.color_range"));
    EXPECT_EQ(v.ColorTransfer, "smpte2084");
    // The default is -2 rather than the -1 used elsewhere, so the check fails if ffprobe reports
    // no frame count.
    EXPECT_EQ(v.FrameCount, NumberOr(facts, "stream.0.nb_frames", -2));
  }
}

TEST_F(ProbeTest, DescriptionFormats) {
  // Sets the time zone to UTC for this scope, so the creation time prints the same on every
  // machine.
  vt::ZoneScope utc("UTC0");
  TAVProbe probe;

  // Rates: 29.97 with two decimals, a whole rate without, thousands as "k".
  ASSERT_TRUE(probe.LoadFile(P("av.mp4").string()));
  std::string dump = probe.DumpInfo();
  // 30000/1001 is printed with two decimals as 29.97, and a 1/30000 time base is printed as "30k
  // tbn".
  EXPECT_NE(LineStarting(dump, "Stream #0").find(", 29.97 fps, 29.97 tbr, 30k tbn"), std::string::npos) << dump;
  EXPECT_TRUE(HasLine(dump, "Time Stamp: 2020-01-02 03:04:05")) << dump;
  TFileStreamInfo file;
  ASSERT_TRUE(probe.GetFileStreamInfo(file));
  // The timestamp is the creation time in whole seconds.
  EXPECT_EQ(file.Timestamp, 1577934245);

  // Programs with their services and metadata, stream identifiers, 90k.
  ASSERT_TRUE(probe.LoadFile(P("two.ts").string()));
  dump = probe.DumpInfo();
  // Each program takes six lines: the header, "Metadata:", two metadata lines and one line per
  // stream. So the two programs need at least 12 lines.
  const std::string programs = dump.substr(dump.find("Program 1"));
  const auto lines = Lines(programs);
  ASSERT_GE(lines.size(), 12u) << dump;
  EXPECT_EQ(lines[0], "Program 1 FFmpeg@One");
  EXPECT_EQ(lines[1], "  Metadata:");
  EXPECT_EQ(lines[2], "    service_name    : One");
  EXPECT_EQ(lines[3], "    service_provider: FFmpeg");
  // A stream line shows its index, its identifier in hex in brackets and its time base.
  EXPECT_EQ(lines[4].rfind("Stream #0[0x100], 1/90000: Video: mpeg2video", 0), 0u) << lines[4];
  EXPECT_NE(lines[4].find(", 25 fps, 25 tbr, 90k tbn, StartTime: "), std::string::npos) << lines[4];
  EXPECT_EQ(lines[5].rfind("Stream #1[0x101], 1/90000: Audio: mp2", 0), 0u) << lines[5];
  EXPECT_EQ(lines[6], "Program 2 FFmpeg@Two");
  EXPECT_EQ(lines[10].rfind("Stream #2[0x102]", 0), 0u) << lines[10];
  EXPECT_EQ(lines[11].rfind("Stream #3[0x103]", 0), 0u) << lines[11];

  // File metadata: "%s  %-16s: %s"; a stream's language goes into its line.
  ASSERT_TRUE(probe.LoadFile(P("av.mkv").string()));
  dump = probe.DumpInfo();
  EXPECT_TRUE(HasLine(dump, "Metadata:")) << dump;
  EXPECT_TRUE(HasLine(dump, "  title           : My Title")) << dump;
  EXPECT_TRUE(HasLine(dump, "  ARTIST          : Someone")) << dump; // Matroska's own spelling
  EXPECT_EQ(LineStarting(dump, "Stream #1").rfind("Stream #1(eng), 1/1000: Audio: aac", 0), 0u) << dump;
  EXPECT_NE(LineStarting(dump, "Stream #0").find(", 25 fps, 25 tbr, 1k tbn"), std::string::npos) << dump;
  ASSERT_TRUE(probe.GetFileStreamInfo(file));
  EXPECT_EQ(file.Title, "My Title");
  EXPECT_EQ(file.Author, "Someone");
  // A file with no creation time reports 0.
  EXPECT_EQ(file.Timestamp, 0);

  // Metadata holding only a language: no section at all.
  ASSERT_TRUE(probe.LoadFile(P("tone.mp3").string()));
  dump = probe.DumpInfo();
  // Because the stream's language goes into its stream line, the word "language" must not appear
  // anywhere.
  EXPECT_EQ(dump.find("Metadata:"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("language"), std::string::npos) << dump;

  // A negative start keeps its sign in the stream line; the file's own
  // start line is left out.
  ASSERT_TRUE(probe.LoadFile(P("opus.webm").string()));
  dump = probe.DumpInfo();
  // A negative start keeps its sign and is printed with six decimals.
  EXPECT_NE(LineStarting(dump, "Stream #0").find(", StartTime: -0.007000, "), std::string::npos) << dump;
  EXPECT_EQ(LineStarting(dump, "StartTime:"), "") << dump;

  // No bit rate, no duration.
  ASSERT_TRUE(probe.LoadFile(P("one.png").string()));
  dump = probe.DumpInfo();
  EXPECT_TRUE(HasLine(dump, "Bit Rate: N/A")) << dump;
  EXPECT_TRUE(HasLine(dump, "Duration: N/A")) << dump;
}

TEST_F(ProbeTest, SampleAspect) {
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(P("sar.mkv").string()));
  TVideoStreamInfo v;
  ASSERT_TRUE(probe.GetVideoStreamInfo(-1, v));
  EXPECT_EQ(v.Width, 720);
  EXPECT_EQ(v.Height, 576);
  // 720x576 with SAR 16/15 gives the 4:3 traced in the suite setup.
  EXPECT_FLOAT_EQ(v.DisplayAspect, 4.0f / 3.0f);
  EXPECT_NE(probe.DumpInfo().find("[SAR 16:15 DAR 4:3]"), std::string::npos);
}

TEST_F(ProbeTest, Errors) {
  // Three broken inputs are made: plain text, an empty file, and below, the first half of a valid
  // mp4.
  std::ofstream(P("text.mp4")) << "this is only text, no movie at all\n";
  std::ofstream(P("empty.mp4"));
  {
    const std::string whole = ReadFileBytes(P("av.mp4"));
    std::ofstream(P("cut.mp4"), std::ios::binary) << whole.substr(0, whole.size() / 2);
  }
  const struct {
    std::string Name;
    std::string Format;
    std::string Message;
  } cases[] = {
      {"missing.mp4", "", P("missing.mp4").string() + ": No such file or directory"},
      {"empty.mp4", "", P("empty.mp4").string() + ": Invalid data found when processing input"},
      {"text.mp4", "", P("text.mp4").string() + ": Invalid data found when processing input"},
      {"cut.mp4", "", P("cut.mp4").string() + ": Invalid data found when processing input"},
      {"av.mkv", "nosuchformat", "Unknown input format: nosuchformat"},
      {"av.mkv", "wav", ""}, // a forced format that does not fit: any text
  };
  // One probe is reused for every case, so each failed LoadFile must leave it unloaded: a null
  // context, StreamCount and FileSize of -1, and an empty format name.
  TAVProbe probe;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name + " " + c.Format);
    EXPECT_FALSE(probe.LoadFile(P(c.Name).string(), c.Format));
    // An empty Message accepts any non-empty error text.
    if (!c.Message.empty())
      EXPECT_EQ(probe.LastErrMsg(), c.Message);
    else
      EXPECT_FALSE(probe.LastErrMsg().empty());
    EXPECT_EQ(probe.FormatContext(), nullptr);
    EXPECT_EQ(probe.StreamCount(), -1);
    EXPECT_EQ(probe.FileSize(), -1);
    EXPECT_EQ(probe.FormatName(), "");
  }

  // Queries without a file.
  LogCapture log;
  // SampleRate is set to 5 first, to show that a failed query resets the fields to -1.
  TAudioStreamInfo a;
  a.SampleRate = 5;
  EXPECT_FALSE(probe.GetAudioStreamInfo(0, a));
  EXPECT_EQ(a.SampleRate, -1);
  EXPECT_EQ(probe.LastErrMsg(), "file not loaded.");
  // Without a file, the error is both stored and logged at warning level.
  EXPECT_TRUE(log.Has(llWarning, "file not loaded."));
  EXPECT_EQ(probe.DumpInfo(), "");
  EXPECT_FALSE(probe.IsVideoStream(0));

  // Stream index errors on a video-only file.
  ASSERT_TRUE(probe.LoadFile(P("sar.mkv").string()));
  // Index -1 asks for any audio stream. On a video-only file this is logged at error level, unlike
  // the warning above.
  EXPECT_FALSE(probe.GetAudioStreamInfo(-1, a));
  EXPECT_EQ(probe.LastErrMsg(), "no audio stream.");
  EXPECT_TRUE(log.Has(llError, "no audio stream."));
  EXPECT_EQ(a.Channels, -1);
  EXPECT_EQ(a.BitRate, -1);
  EXPECT_EQ(a.DurationUs, -1);
  EXPECT_EQ(a.CodecName, "");
  TVideoStreamInfo v;
  // StreamCount() used as an index is one past the last stream.
  EXPECT_FALSE(probe.GetVideoStreamInfo(probe.StreamCount(), v));
  EXPECT_EQ(probe.LastErrMsg(), "stream index #1 is invalid.");
  EXPECT_EQ(v.Width, -1);
  EXPECT_FALSE(probe.GetAudioStreamInfo(0, a));
  EXPECT_EQ(probe.LastErrMsg(), "stream #0 is not audio stream.");
  EXPECT_FALSE(probe.IsAudioStream(-1));
  EXPECT_EQ(probe.LastErrMsg(), "stream index #-1 is invalid.");
  EXPECT_FALSE(probe.IsAudioStream(1));
  EXPECT_EQ(probe.LastErrMsg(), "stream index #1 is invalid.");
  // The file stays loaded after query errors.
  EXPECT_EQ(probe.StreamCount(), 1);
  // After the query errors, valid queries still succeed on the same file.
  EXPECT_TRUE(probe.GetVideoStreamInfo(0, v));
  EXPECT_EQ(probe.FirstAudioStream(), -1);
  EXPECT_EQ(probe.FirstVideoStream(), 0);
  EXPECT_EQ(probe.DefaultStream(), 0);

  // Close returns the counters to their unloaded value of -1.
  probe.Close();
  EXPECT_EQ(probe.StreamCount(), -1);
  EXPECT_EQ(probe.DefaultStream(), -1);
}

TEST_F(ProbeTest, AwkwardNames) {
  const auto expected = Probe(P("av.mkv"));
  // The names include spaces, quotes, raw non-ASCII bytes, a leading dash, a printf-style pattern
  // and colon prefixes that a library could read as a protocol.
  const std::string names[] = {
      "a b.mkv",    "it's.mkv",     "say \"hi\".mkv", "\xE4\xB8\xAD\xE6\x96\x87.mkv", "-clip.mkv", "x%03d.mkv",
      "clip:1.mkv", "concat:x.mkv", "\xff\xfe.mkv",
  };
  const fs::path old = fs::current_path();
  for (const auto &n : names) {
    SCOPED_TRACE(n);
    fs::copy_file(P("av.mkv"), P(n), fs::copy_options::overwrite_existing);
    // Each name is opened once by absolute path and once relative to the shared directory.
    // GetFileName must return the name exactly as given.
    for (bool relative : {false, true}) {
      if (relative)
        fs::current_path(Dir->path());
      const std::string name = relative ? n : P(n).string();
      TAVProbe probe;
      EXPECT_TRUE(probe.LoadFile(name)) << probe.LastErrMsg();
      EXPECT_EQ(probe.GetFileName(), name);
      EXPECT_EQ(probe.StreamCount(), 2);
      EXPECT_EQ(probe.FileSize(), std::stoll(expected.at("format.size")));
      TFileStreamInfo file;
      EXPECT_TRUE(probe.GetFileStreamInfo(file));
      EXPECT_NEAR(file.Duration, Micro(expected.at("format.duration")), 1);
      EXPECT_NE(probe.DumpInfo().find("File Name: " + name + "\n"), std::string::npos);
      // The old directory is restored at the end of each pass; only EXPECTs run before it, so it
      // is always reached.
      fs::current_path(old);
    }
  }
}

TEST_F(ProbeTest, AttachAndFileSystemSize) {
  // An attached context is shown but never closed by the probe.
  AVFormatContext *ic = nullptr;
  // The test opens and owns this context through TInputFormatPtr, not through the probe.
  ASSERT_EQ(WideOpenInput(&ic, ToLibraryName(P("two.ts").string()), nullptr, nullptr), 0);
  const TInputFormatPtr input(ic);
  ASSERT_GE(ff.avformat_find_stream_info(ic, nullptr), 0);
  {
    TAVProbe probe;
    // After AttachContext the probe does not own the context, so Close only drops the pointer and
    // leaves ic open, as checked after the block.
    probe.AttachContext(ic);
    EXPECT_FALSE(probe.OwnsContext());
    EXPECT_EQ(probe.StreamCount(), 4);
    EXPECT_EQ(probe.ProgramCount(), 2);
    EXPECT_EQ(probe.FirstVideoStream(), 0);
    EXPECT_EQ(probe.FirstAudioStream(), 1);
    EXPECT_GT(probe.DefaultStartTime(), 0);
    probe.Close();
    EXPECT_EQ(probe.FormatContext(), nullptr);
  }
  EXPECT_EQ(ic->nb_streams, 4u) << "still open after the probe went";

  // A format that opens its own files has no I/O context: the size comes
  // from the file system.
  TAVProbe probe;
  // image2 is forced, so the format opens the file itself and has no I/O context.
  ASSERT_TRUE(probe.LoadFile(P("one.png").string(), "image2")) << probe.LastErrMsg();
  EXPECT_EQ(probe.FormatName(), "image2");
  EXPECT_EQ(probe.FormatContext()->pb, nullptr);
  // With pb null, the size must come from the file system.
  EXPECT_EQ(probe.FileSize(), static_cast<int64_t>(fs::file_size(P("one.png"))));
}

// The conversion component's AddTask attaches a probe to each opened input.
TEST_F(ProbeTest, AddTaskAttachesAProbe) {
  TFFmpegVCL vcl;
  const std::string good = P("av.mkv").string();
  const int index = vcl.AddTask(good);
  ASSERT_GE(index, 0) << vcl.LastErrMsg();
  // The probe for input 0 of the task. The task has only one input, so input 1 has no probe.
  TAVProbe *probe = vcl.InputProbe(index, 0);
  ASSERT_NE(probe, nullptr);
  EXPECT_FALSE(probe->OwnsContext());
  EXPECT_EQ(probe->GetFileName(), good);
  EXPECT_EQ(probe->StreamCount(), 2);
  TFileStreamInfo file;
  ASSERT_TRUE(probe->GetFileStreamInfo(file));
  EXPECT_NEAR(file.Duration, Micro(Probe(P("av.mkv")).at("format.duration")), 1);
  EXPECT_EQ(vcl.InputProbe(index, 1), nullptr);

  // A name the libraries would misread goes through the engine's protocol.
  fs::copy_file(P("av.mkv"), P("clip:task.mkv"), fs::copy_options::overwrite_existing);
  const fs::path old = fs::current_path();
  fs::current_path(Dir->path());
  // The current directory is restored before the ASSERTs, so a failure does not leave it changed
  // for later tests.
  const int second = vcl.AddTask("clip:task.mkv");
  fs::current_path(old);
  ASSERT_GE(second, 0) << vcl.LastErrMsg();
  ASSERT_NE(vcl.InputProbe(second, 0), nullptr);
  EXPECT_EQ(vcl.InputProbe(second, 0)->GetFileName(), "clip:task.mkv");
  EXPECT_EQ(vcl.InputProbe(second, 0)->FirstAudioStream(), 1);

  std::ofstream(P("bad.mp4")) << "plain text\n";
  const int count = vcl.TaskCount();
  // A failed AddTask returns -1, keeps the library's error text and adds no task, as the count
  // check below confirms.
  EXPECT_EQ(vcl.AddTask(P("bad.mp4").string()), -1);
  EXPECT_NE(vcl.LastErrMsg().find("Invalid data found when processing input"), std::string::npos) << vcl.LastErrMsg();
  EXPECT_EQ(vcl.AddTask(P("nothere.mp4").string()), -1);
  EXPECT_NE(vcl.LastErrMsg().find("No such file or directory"), std::string::npos) << vcl.LastErrMsg();
  EXPECT_EQ(vcl.TaskCount(), count);

  vcl.ClearTasks();
  EXPECT_EQ(vcl.TaskCount(), 0);
}

} // namespace
