// The transcoder's option dispatcher, the extended option text and the
// frame hook modules.
#include "TestSupport.h"
#include "core/FFmpegLoader.h"
#include "core/FFmpegLogger.h"
#include "transcode/FFmpeg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <unistd.h>

namespace {

// Collects engine log lines while it exists.
class LogCapture {
public:
  // Turns main-thread delivery off so lines from any thread reach FLines at once; the destructor
  // removes the handler but leaves that switch as it is.
  LogCapture() {
    FFLogger().TriggerEventInMainThread = false;
    FFLogger().SetOnLog([this](const void *, uint32_t, TLogLevel level, const std::string &msg) {
      std::lock_guard lock(FMutex);
      FLines.emplace_back(level, msg);
    });
  }
  ~LogCapture() { FFLogger().SetOnLog(nullptr); }
  // True when some captured line has exactly this level and contains text as a substring.
  bool Contains(const std::string &text, TLogLevel level) const {
    std::lock_guard lock(FMutex);
    for (const auto &[l, m] : FLines)
      if (l == level && m.find(text) != std::string::npos)
        return true;
    return false;
  }

private:
  // Mutable so the const Contains can lock it.
  mutable std::mutex FMutex;
  std::vector<std::pair<TLogLevel, std::string>> FLines;
};

class OptionsTest : public ::testing::Test {
protected:
  // Loads the libraries once for the whole suite; every test here needs them.
  static void SetUpTestSuite() { vt::LoadLibrariesOrFail(); }
  // Each test gets a task already prepared, which the option holders and the dispatcher need.
  void SetUp() override { Task.PrepareTask(); }
  TFFmpeg Task;
};

// Reads the named integer option from the video codec-context holder; v starts at -1 and the
// return code is not checked.
int64_t VideoHolderInt(TFFmpeg &t, const char *name) {
  int64_t v = -1;
  ff.av_opt_get_int(t.OptionHolders.CodecCtx[AVMEDIA_TYPE_VIDEO].get(), name, 0, &v);
  return v;
}

// Builds count copies of value joined by commas, e.g. Matrix(3) is "16,16,16"; the matrix cases
// show that 64 coefficients are accepted and 63 are not.
std::string Matrix(int count, int value = 16) {
  std::string s;
  for (int i = 0; i < count; ++i)
    s += (i ? "," : "") + std::to_string(value);
  return s;
}

// One dispatcher case: Before prepares the task, SetOption(Name, Value) runs, its error text is
// compared with Error, then Check looks at the result.
struct DispatchCase {
  const char *Label;
  std::function<void(TFFmpeg &)> Before; // may be empty
  std::string Name, Value;
  std::string Error;                    // expected message; empty: accepted
  std::function<void(TFFmpeg &)> Check; // may be empty
};

// Expected error when a vertical crop leaves no rows, as for croptop 240 on a 240-row frame.
const char *const kVerticalCrop = "Vertical crop dimensions are outside the range of the original image.\n"
                                  "Remember to crop first and scale second.";

} // namespace

TEST_F(OptionsTest, DispatcherTable) {
  const std::vector<DispatchCase> cases = {
      {"vn empty disables video", {}, "vn", "", "", [](TFFmpeg &t) { EXPECT_TRUE(t.VideoDisable); }},
      {"vn 0 keeps video", {}, "vn", "0", "", [](TFFmpeg &t) { EXPECT_FALSE(t.VideoDisable); }},
      {"aspect 16:9", {}, "aspect", "16:9", "", [](TFFmpeg &t) { EXPECT_FLOAT_EQ(t.FrameAspectRatio, 1.7777778f); }},
      {"aspect decimal", {}, "aspect", "1.5", "", [](TFFmpeg &t) { EXPECT_FLOAT_EQ(t.FrameAspectRatio, 1.5f); }},
      {"aspect 0", {}, "aspect", "0", "Incorrect aspect ratio specification.", {}},
      {"aspect 4:0", {}, "aspect", "4:0", "Incorrect aspect ratio specification.", {}},
      {"aspect text", {}, "aspect", "wide", "Incorrect aspect ratio specification.", {}},
      {"aspect negative", {}, "aspect", "-4:3", "Incorrect aspect ratio specification.", {}},
      {"qscale 255", {}, "qscale", "255", "", [](TFFmpeg &t) { EXPECT_FLOAT_EQ(t.VideoQScale, 255.0f); }},
      {"qscale 255.5", {}, "qscale", "255.5", "qscale must be > 0.0 and <= 255", {}},
      {"qscale 0", {}, "qscale", "0", "qscale must be > 0.0 and <= 255", {}},
      {"qscale text", {}, "qscale", "x", "'x' is not a valid floating point value", {}},
      {"croptop 10 of 240", [](TFFmpeg &t) { t.FrameHeight = 240; }, "croptop", "10", "",
       [](TFFmpeg &t) {
         // Cropping 10 rows from 240 leaves 230, so FrameHeight shrinks by the crop.
         EXPECT_EQ(t.FrameHeight, 230);
         EXPECT_EQ(t.CropTop, 10);
       }},
      {"croptop 240 of 240", [](TFFmpeg &t) { t.FrameHeight = 240; }, "croptop", "240", kVerticalCrop, {}},
      {"cropleft 0 ignored", [](TFFmpeg &t) { t.FrameWidth = 100; }, "cropleft", "0", "",
       [](TFFmpeg &t) { EXPECT_EQ(t.FrameWidth, 100); }},
      {"intra_matrix 64 values",
       {},
       "intra_matrix",
       Matrix(64, 17),
       "",
       [](TFFmpeg &t) {
         // Sixty-four values of 17 are accepted; the last coefficient has index 63.
         ASSERT_TRUE(t.IntraMatrix.has_value());
         EXPECT_EQ((*t.IntraMatrix)[63], 17);
       }},
      {"intra_matrix 63 values",
       {},
       "intra_matrix",
       Matrix(63),
       "Syntax error in matrix \"" + Matrix(63) + "\" at coeff 63",
       [](TFFmpeg &t) { EXPECT_FALSE(t.IntraMatrix.has_value()); }},
      // A zero coefficient would make the encoders divide by zero.
      {"inter_matrix with a 0",
       {},
       "inter_matrix",
       "0," + Matrix(63),
       "Syntax error in matrix \"0," + Matrix(63) + "\" at coeff 0",
       [](TFFmpeg &t) { EXPECT_FALSE(t.InterMatrix.has_value()); }},
      {"streamid without value",
       {},
       "streamid",
       "1:",
       "Invalid value \"1:\" for option \"streamid\", required syntax is \"index:value\"",
       {}},
      {"streamid", {}, "streamid", "1:33", "", [](TFFmpeg &t) { EXPECT_EQ(t.StreamIdMap[1], 33); }},
      {"vtag XVID", {}, "vtag", "XVID", "", [](TFFmpeg &t) { EXPECT_EQ(t.VideoCodecTag, 0x44495658u); }},
      {"atag of 3 chars", {}, "atag", "mp3", "audio tag parameter must be 4 chars", {}},
      {"itsscale stream 20", {}, "itsscale", "20:2", "stream index over MAX_STREAMS(20)", {}},
      {"itsscale stream 1",
       {},
       "itsscale",
       "1:2.5",
       "",
       [](TFFmpeg &t) { EXPECT_EQ(t.InputTsScale.Value(0, 1), 2.5); }},
      {"metadata without =", {}, "metadata", "title", "Missing =", {}},
      {"metadata splits at the first =",
       {},
       "metadata",
       "title=a=b",
       "",
       [](TFFmpeg &t) {
         // Only the first "=" splits, so "title=a=b" keeps "a=b" as the value.
         ASSERT_EQ(t.Metadata.size(), 1u);
         EXPECT_EQ(t.Metadata[0], std::make_pair(std::string("title"), std::string("a=b")));
       }},
      {"vpre fast with libx264", [](TFFmpeg &t) { t.SetOption("vcodec", "libx264"); }, "vpre", "fast", "",
       [](TFFmpeg &t) {
         // With libx264 chosen first, vpre stores the name as the codec's private "preset" option;
         // without a codec the same value fails with "Preset \"fast\" not found".
         const AVDictionaryEntry *e = ff.av_dict_get(t.OptionHolders.CodecPrivate.get(), "preset", nullptr, 0);
         ASSERT_NE(e, nullptr);
         EXPECT_STREQ(e->value, "fast");
       }},
      {"vpre fast without codec", {}, "vpre", "fast", "Preset \"fast\" not found", {}},
      {"vcodec copy", [](TFFmpeg &t) { t.SetOption("vcodec", "mpeg4"); }, "vcodec", "copy", "",
       [](TFFmpeg &t) {
         // "copy" switches on stream copy and clears the codec name that Before set.
         EXPECT_EQ(t.VideoStreamCopy, 1);
         EXPECT_EQ(t.VideoCodecName, "");
       }},
      {"map with sync stream",
       {},
       "map",
       "0.1:0x1.0",
       "",
       [](TFFmpeg &t) {
         // In "0.1:0x1.0" the part after the colon names the sync file and stream, expected as 1
         // and 0, while the mapped stream index is 1.
         ASSERT_EQ(t.StreamMaps.size(), 1u);
         EXPECT_EQ(t.StreamMaps[0].StreamIndex, 1);
         EXPECT_EQ(t.StreamMaps[0].SyncFileIndex, 1);
         EXPECT_EQ(t.StreamMaps[0].SyncStreamIndex, 0);
       }},
      {"map without sync stream",
       {},
       "map",
       "0:2",
       "",
       [](TFFmpeg &t) {
         // With no sync part, "0:2" uses the mapped stream, index 2, as its own sync stream.
         ASSERT_EQ(t.StreamMaps.size(), 1u);
         EXPECT_EQ(t.StreamMaps[0].SyncStreamIndex, 2);
       }},
      {"v is an integer", {}, "v", "3x", "'3x' is not a valid integer value", {}},
      {"ar 0 ignored", {}, "ar", "0", "", [](TFFmpeg &t) { EXPECT_EQ(t.AudioSampleRate, 44100); }},
      {"t", {}, "t", "00:01:02.5", "", [](TFFmpeg &t) { EXPECT_EQ(t.RecordingTime, 62500000); }},
      {"t invalid", {}, "t", "soon", "Invalid duration specification for t: soon", {}},
      {"s", {}, "s", "vga", "", [](TFFmpeg &t) { EXPECT_EQ(t.FrameWidth * 1000 + t.FrameHeight, 640480); }},
      {"s invalid", {}, "s", "big", "Incorrect frame size", {}},
      {"r", {}, "r", "30000/1001", "", [](TFFmpeg &t) { EXPECT_EQ(t.FrameRate.den, 1001); }},
      {"pix_fmt unknown", {}, "pix_fmt", "rgb99", "Unknown pixel format requested: rgb99", {}},
      {"pass 3", {}, "pass", "3", "pass number can be only 1 or 2", {}},
      {"threads refused", {}, "threads", "2", "TODO: option - threads", {}},
      {"padtop refused", {}, "padtop", "2", "Please use vfilters=pad", {}},
      {"vbsf unknown", {}, "vbsf", "nosuchbsf=1", "Unknown bitstream filter nosuchbsf", {}},
      {"vbsf chain",
       {},
       "vbsf",
       "h264_mp4toannexb",
       "",
       [](TFFmpeg &t) { EXPECT_EQ(t.VideoBitstreamFilters, "h264_mp4toannexb"); }},
      // A writable folder even when the program's own folder is not.
      {"vstats",
       {},
       "vstats",
       "",
       "",
       [](TFFmpeg &t) {
         // The log name must have the length of "vstats_hhnnss.log" and start with "vstats_", and
         // its folder must be writable by this process.
         const std::filesystem::path file = t.VStatsFileName;
         EXPECT_EQ(file.filename().string().size(), std::string("vstats_hhnnss.log").size()) << file;
         EXPECT_EQ(file.filename().string().rfind("vstats_", 0), 0u) << file;
         EXPECT_EQ(access(file.parent_path().c_str(), W_OK), 0) << file;
       }},
      {"newaudio without output", {}, "newaudio", "", "At least one output file must be specified", {}},
      {"generic option", {}, "g", "33", "", [](TFFmpeg &t) { EXPECT_EQ(VideoHolderInt(t, "g"), 33); }},
      {"unknown name ignored", {}, "no_such_option", "1", "", {}},
      {"empty line ignored", {}, "", "", "", {}},
  };
  // Each case runs on its own prepared task so one case's state can't leak into the next; the
  // error text is compared with Error, which is empty for accepted values.
  for (const DispatchCase &c : cases) {
    SCOPED_TRACE(c.Label);
    TFFmpeg t;
    t.PrepareTask();
    if (c.Before)
      c.Before(t);
    EXPECT_EQ(vt::ErrorOf([&] { t.SetOption(c.Name, c.Value); }), c.Error);
    if (c.Check)
      c.Check(t);
  }
}

// "800" is accepted and stored as given, with only a warning in the log.
TEST_F(OptionsTest, LowBitRateWarns) {
  LogCapture log;
  Task.SetOption("b", "800");
  EXPECT_TRUE(log.Contains("The bitrate parameter is set too low", llWarning));
  EXPECT_EQ(VideoHolderInt(Task, "b"), 800);
}

// One target case: the frame rate set beforehand, the target text, the expected size, GOP and
// frame rate, and the verbose note about the assumed norm.
struct TargetCase {
  const char *Label;
  AVRational Rate;
  std::string Value;
  int Width, Height, Gop;
  AVRational ExpectedRate;
  const char *Assumed; // "Assuming %s for target." text, or nullptr
};

TEST_F(OptionsTest, TargetPresets) {
  // A norm in the value decides directly; otherwise a rate of 30000/1001 picks NTSC and 25 picks
  // PAL, while any other rate, or none, goes to the fallback, which these cases expect to be NTSC.
  const std::vector<TargetCase> cases = {
      {"pal-dvd", {0, 0}, "pal-dvd", 720, 576, 15, {25, 1}, nullptr},
      {"dvd at 29.97 fps", {30000, 1001}, "dvd", 720, 480, 18, {30000, 1001}, "Assuming NTSC for target."},
      {"dvd at 25 fps", {25, 1}, "dvd", 720, 576, 15, {25, 1}, "Assuming PAL for target."},
      {"dvd at 30 fps, fallback", {30, 1}, "dvd", 720, 480, 18, {30000, 1001}, "Assuming NTSC for target."},
      // No frame rate yet (an audio-only input): the fallback decides.
      {"dvd without rate", {0, 0}, "dvd", 720, 480, 18, {30000, 1001}, "Assuming NTSC for target."},
      {"film-vcd", {0, 0}, "film-vcd", 352, 240, 18, {24000, 1001}, nullptr},
      {"ntsc-svcd", {0, 0}, "ntsc-svcd", 480, 480, 18, {30000, 1001}, nullptr},
  };
  for (const TargetCase &c : cases) {
    SCOPED_TRACE(c.Label);
    LogCapture log;
    TFFmpeg t;
    t.PrepareTask();
    // Set before SetOption because the norm is guessed from the current frame rate.
    t.FrameRate = c.Rate;
    t.SetOption("target", c.Value);
    EXPECT_EQ(t.FrameWidth, c.Width);
    EXPECT_EQ(t.FrameHeight, c.Height);
    EXPECT_EQ(VideoHolderInt(t, "g"), c.Gop);
    EXPECT_EQ(av_cmp_q(t.FrameRate, c.ExpectedRate), 0);
    // Only a guessed norm writes the verbose "Assuming ..." line; an explicit norm writes none.
    if (c.Assumed)
      EXPECT_TRUE(log.Contains(c.Assumed, llVerbose));
    else
      EXPECT_FALSE(log.Contains("for target.", llVerbose));
  }

  // Besides size, GOP and rate, pal-dvd sets the codecs, the format, the sample rate, a 16:9
  // aspect and the video bit rate.
  TFFmpeg t;
  t.PrepareTask();
  t.SetOption("target", "pal-dvd");
  EXPECT_EQ(t.VideoCodecName, "mpeg2video");
  EXPECT_EQ(t.AudioCodecName, "ac3");
  EXPECT_EQ(t.ForcedFormatName, "dvd");
  EXPECT_EQ(t.AudioSampleRate, 48000);
  EXPECT_FLOAT_EQ(t.FrameAspectRatio, 16.0f / 9.0f);
  EXPECT_EQ(VideoHolderInt(t, "b"), 6000000);
  EXPECT_EQ(vt::ErrorOf([&] { t.SetOption("target", "pal-cdi"); }), "Unknown target type");

  TFFmpeg dv;
  dv.PrepareTask();
  // DV targets also pick a pixel format, YUV411P for ntsc-dv.
  dv.SetOption("target", "ntsc-dv");
  EXPECT_EQ(dv.FramePixFmt, AV_PIX_FMT_YUV411P);
  EXPECT_EQ(dv.ForcedFormatName, "dv");
}

TEST_F(OptionsTest, CodecLookup) {
  // id starts as H264 to show that an empty name resets it to AV_CODEC_ID_NONE and still counts as
  // found.
  AVCodecID id = AV_CODEC_ID_H264;
  EXPECT_TRUE(Task.FindCodecByName("", AVMEDIA_TYPE_VIDEO, 0, true, id));
  EXPECT_EQ(id, AV_CODEC_ID_NONE);
  EXPECT_TRUE(Task.FindCodecByName("mpeg4", AVMEDIA_TYPE_VIDEO, 0, true, id));
  EXPECT_EQ(id, AV_CODEC_ID_MPEG4);

  // Failures return false and leave the reason in LastErrMsg: an unknown name, a codec of another
  // media type, and an experimental encoder under the default strictness.
  EXPECT_FALSE(Task.FindCodecByName("nosuch", AVMEDIA_TYPE_VIDEO, 0, true, id));
  EXPECT_EQ(Task.LastErrMsg(), "Unknown encoder 'nosuch'");
  EXPECT_FALSE(Task.FindCodecByName("mp2", AVMEDIA_TYPE_VIDEO, 0, false, id));
  EXPECT_EQ(Task.LastErrMsg(), "Invalid decoder type 'mp2'");
  EXPECT_FALSE(Task.FindCodecByName("vorbis", AVMEDIA_TYPE_AUDIO, 0, true, id));
  EXPECT_EQ(Task.LastErrMsg(), "encoder 'vorbis' is experimental and might produce bad results.\r\n"
                               "Add '-strict experimental' if you want to use it.\r\n"
                               "Or use the non experimental encoder 'libvorbis'.");
  // Raising the compliance to FF_COMPLIANCE_EXPERIMENTAL accepts the same encoder.
  EXPECT_TRUE(Task.FindCodecByName("vorbis", AVMEDIA_TYPE_AUDIO, FF_COMPLIANCE_EXPERIMENTAL, true, id));
}

// ---------------------------------------------------------------- option text

TEST(OptionText, Splitting) {
  using L = std::vector<TOptionLine>;
  // The key is lower-cased and the value kept as written after the first "=".
  EXPECT_EQ(SplitOptionText("VFILTERS=crop=10:10:100:100"), (L{{"vfilters", "crop=10:10:100:100"}}));
  // Lines end at CRLF, CR, LF or the literal marker "<CRLF>"; keys lose surrounding spaces while
  // values keep theirs, and a line without "=" gets an empty value.
  EXPECT_EQ(SplitOptionText(" a=1\r\nB= 2 \rc<CRLF>d=4\n"), (L{{"a", "1"}, {"b", " 2 "}, {"c", ""}, {"d", "4"}}));
  // Each marker ends a line, so two markers give two empty pairs; an empty line between others
  // also gives an empty pair.
  EXPECT_EQ(SplitOptionText("<CRLF><CRLF>"), (L{{"", ""}, {"", ""}}));
  EXPECT_EQ(SplitOptionText("a=1\n\nb=2"), (L{{"a", "1"}, {"", ""}, {"b", "2"}}));
  // Text of only blanks gives no lines at all.
  EXPECT_EQ(SplitOptionText("   "), L{});
}

namespace {

// Records the option calls a record produces instead of acting on them.
class TRecordingFFmpeg : public TFFmpeg {
public:
  // Calls in the order they were made, as name and value.
  std::vector<std::pair<std::string, std::string>> Calls;
  // Recording instead of applying lets record translation be checked without loaded libraries or a
  // prepared task.
  void SetOption(const std::string &name, const std::string &value) override { Calls.emplace_back(name, value); }
  // A target is recorded as one "target" call in the form "norm-type / fallback", e.g. "pal-dvd /
  // ntsc".
  void SetTarget(const std::string &type, const std::string &norm, const std::string &fallback) override {
    Calls.emplace_back("target", norm + "-" + type + " / " + fallback);
  }
};

using Calls = std::vector<std::pair<std::string, std::string>>;

// The calls every output record makes for its always-applied fields.
Calls WithFieldTail(Calls head, const Calls &after = {}) {
  // These six fields are applied for every record even at their defaults; after is appended behind
  // them.
  const Calls tail = {{"alang", ""}, {"async", "0"}, {"vsync", "-1"}, {"vlang", ""}, {"slang", ""}, {"isync", "0"}};
  head.insert(head.end(), tail.begin(), tail.end());
  head.insert(head.end(), after.begin(), after.end());
  return head;
}

struct RecordCase {
  const char *Label;
  std::function<void(TOutputOptions &)> Fill;
  Calls Before;     // calls up to and including the opening of the output
  Calls Additional; // calls of the additional-stream step
};

} // namespace

TEST(OptionRecords, OutputRecordCalls) {
  const std::vector<RecordCase> cases = {
      {"codec from the text, bit rate dispatched",
       [](TOutputOptions &o) { o.ExtOptions = "vcodec=mpeg4<CRLF>b=800000"; },
       WithFieldTail({{"vcodec", "mpeg4"}, {"b", "800000"}}),
       {}},
      {"record codec for the first stream, text codec for the new one",
       [](TOutputOptions &o) {
         // The record's codec wins for the first stream, while the codec in the text is kept for
         // the stream that newvideo opens.
         o.VideoCodec = "libx264";
         o.ExtOptions = "vcodec=mpeg4<CRLF>newvideo=";
       },
       WithFieldTail({{"vcodec", "libx264"}}),
       {{"vcodec", "mpeg4"}, {"newvideo", ""}}},
      {"queued codec first, then the default again",
       [](TOutputOptions &o) { o.ExtOptions = "acodec=mp2<CRLF>newaudio=<CRLF>newaudio="; },
       WithFieldTail({{"acodec", "mp2"}}),
       {{"acodec", "mp2"}, {"newaudio", ""}, {"acodec", "mp2"}, {"newaudio", ""}}},
      {"upper-case key, value split at the first =",
       [](TOutputOptions &o) { o.ExtOptions = "VFILTERS=crop=10:10:100:100"; },
       WithFieldTail({}, {{"vf", "crop=10:10:100:100"}}),
       {}},
      {"only line-break markers",
       [](TOutputOptions &o) { o.ExtOptions = "<CRLF><CRLF>"; },
       WithFieldTail({{"", ""}, {"", ""}}),
       {}},
      {"timestamp now",
       [](TOutputOptions &o) { o.Metadata.Timestamp = 0.0; },
       WithFieldTail({}, {{"timestamp", "now"}}),
       {}},
      {"target, presets and frame size defaults",
       [](TOutputOptions &o) {
         // The expected calls show the text's s and vpre held back from the first stream and used
         // for the first new stream, while the second new stream gets the record's preset and
         // frame size again.
         o.Target = 3;
         o.TargetNorm = 1;
         o.DefaultNorm = 2;
         o.VideoPreset = "fast";
         o.FrameSize = "320x240";
         o.ExtOptions = "s=640x480<CRLF>newvideo=1<CRLF>vpre=slow<CRLF>newvideo=";
       },
       WithFieldTail({{"target", "pal-dvd / ntsc"}, {"vpre", "fast"}}, {{"s", "320x240"}}),
       {{"vpre", "slow"}, {"s", "640x480"}, {"newvideo", "1"}, {"vpre", "fast"}, {"s", "320x240"}, {"newvideo", ""}}},
      {"fields in record order",
       [](TOutputOptions &o) {
         // The calls follow the record's field order with the always-applied fields in between;
         // CropLeft -1 makes no call, and start time and duration in microseconds print as seconds
         // with six decimals.
         o.ForceFormat = "mp4";
         o.MuxDelay = 0.7f;
         o.DisableAudio = true;
         o.AudioBitrate = 128000;
         o.AudioTag = "mp4a";
         o.DisableVideo = true;
         o.FrameRate = "25";
         o.CropTop = 8;
         o.CropLeft = -1;
         o.VideoBitrate = 900000;
         o.CopyTimestamps = true;
         o.InputSync = true;
         o.StartTime = 1500000;
         o.Duration = 10000001;
         o.Metadata.Year = 2010;
         o.Metadata.Title = "T";
         o.Metadata.Genre = "G";
       },
       {{"f", "mp4"},
        {"muxdelay", "0.7"},
        {"an", "1"},
        {"ab", "128000"},
        {"alang", ""},
        {"async", "0"},
        {"atag", "mp4a"},
        {"vn", "1"},
        {"r", "25"},
        {"croptop", "8"},
        {"vb", "900000"},
        {"vsync", "-1"},
        {"vlang", ""},
        {"slang", ""},
        {"isync", "1"},
        {"copyts", "1"},
        {"ss", "1.500000"},
        {"t", "10.000001"},
        {"metadata", "year=2010"},
        {"metadata", "title=T"},
        {"metadata", "genre=G"}},
       {}},
  };
  for (const RecordCase &c : cases) {
    SCOPED_TRACE(c.Label);
    // Translation runs in two steps, and Calls is cleared in between so each step's calls are
    // compared on their own.
    TOutputOptions o;
    c.Fill(o);
    TRecordingFFmpeg t;
    t.ApplyOutputRecord(o);
    EXPECT_EQ(t.Calls, c.Before);
    t.Calls.clear();
    t.ApplyAdditionalStreams(o);
    EXPECT_EQ(t.Calls, c.Additional);
  }
}

TEST(OptionRecords, InputRecordCalls) {
  TInputOptions in;
  // Input records keep the codec, size and rate from the text but not vpre and newvideo, and the
  // text's calls come before the record's own fields.
  in.ExtOptions = "vcodec=h264<CRLF>s=320x240<CRLF>vpre=fast<CRLF>newvideo=<CRLF>r=25";
  in.ForceFormat = "mp4";
  in.StartTime = 1500000;
  in.ProgramId = 2;
  TRecordingFFmpeg t;
  t.ApplyInputRecord(in);
  EXPECT_EQ(
      t.Calls,
      (Calls{{"vcodec", "h264"}, {"s", "320x240"}, {"r", "25"}, {"f", "mp4"}, {"ss", "1.500000"}, {"programid", "2"}}));
}

TEST_F(OptionsTest, OutputRecordOnRealTask) {
  // Only markers: nothing changes.
  TOutputOptions o;
  // Markers alone produce empty lines, which leave the prepared task as it was.
  o.ExtOptions = "<CRLF><CRLF>";
  Task.ApplyOutputRecord(o);
  EXPECT_EQ(Task.RecordingTimestamp, 0);
  EXPECT_EQ(Task.VideoCodecName, "");

  // Timestamp 0 is the time of the call; metadata and a bad tag.
  TFFmpeg t;
  t.PrepareTask();
  TOutputOptions m;
  m.Metadata.Timestamp = 0.0;
  m.Metadata.Author = "A";
  // The timestamp is taken during the call, so it must lie between before and one second after the
  // call.
  const int64_t before = time(nullptr);
  t.ApplyOutputRecord(m);
  EXPECT_GE(t.RecordingTimestamp, before);
  EXPECT_LE(t.RecordingTimestamp, time(nullptr) + 1);
  ASSERT_EQ(t.Metadata.size(), 1u);
  EXPECT_EQ(t.Metadata[0].first, "author");

  // A fixed date-time (local time, days since 1899-12-30) arrives as UTC.
  TFFmpeg d;
  d.PrepareTask();
  TOutputOptions fixed;
  // The record field holds a local date-time; the record converts it so RecordingTimestamp equals
  // the Unix time passed in.
  fixed.Metadata.Timestamp = UnixToLocalDateTime(1262347200); // 2010-01-01 12:00:00 UTC
  d.ApplyOutputRecord(fixed);
  EXPECT_EQ(d.RecordingTimestamp, 1262347200);

  TFFmpeg tag;
  tag.PrepareTask();
  TOutputOptions shortTag;
  shortTag.VideoTag = "XVI";
  // A three-character video tag makes the record fail with the dispatcher's tag error.
  EXPECT_EQ(vt::ErrorOf([&] { tag.ApplyOutputRecord(shortTag); }), "video tag parameter must be 4 chars");
}

// ---------------------------------------------------------------- frame hooks

namespace {

// Test modules are built into the modules folder below the test binary folder.
std::string ModulePath(const char *name) {
  return std::string(VANTIC_TEST_BINARY_DIR) + "/modules/" + name;
}

// RTLD_NOLOAD finds the module only when it is already loaded; the function reads the int counter
// it exports, returns -1 when either is missing, and dlclose drops only the reference taken here.
int ModuleCounter(const char *module, const char *counter) {
  void *h = dlopen(ModulePath(module).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h)
    return -1;
  const int *p = static_cast<const int *>(dlsym(h, counter));
  const int v = p ? *p : -1;
  dlclose(h);
  return v;
}

} // namespace

TEST_F(OptionsTest, FrameHookModuleLoadsAndRuns) {
  // Words after the path, separated by spaces, go to the module as its arguments.
  Task.SetOption("vhook", ModulePath("vhook_fill.so") + " 7");
  EXPECT_TRUE(Task.UsingFrameHooks);
  ASSERT_EQ(Task.FrameHooks.Count(), 1u);

  // Arguments separated by "|" may contain spaces.
  Task.SetOption("vhook", ModulePath("vhook_fill.so") + "|9|x y");
  ASSERT_EQ(Task.FrameHooks.Count(), 2u);

  // A 4-row gray plane with a stride of 8; processing at width 6 must leave bytes 6 and 7 of each
  // row untouched.
  uint8_t plane[4 * 8] = {};
  TFrameHookPicture pict{{plane, nullptr, nullptr, nullptr}, {8, 0, 0, 0}};
  Task.FrameHooks.Process(&pict, AV_PIX_FMT_GRAY8, 6, 4, 0);
  EXPECT_EQ(plane[0], 9); // the hooks ran in order: 7, then 9
  EXPECT_EQ(plane[6], 0); // beyond the width

  // ResetOptions must release both hooks, raising the module's release counter by 2.
  const int released = ModuleCounter("vhook_fill.so", "vhook_release_count");
  Task.ResetOptions();
  EXPECT_TRUE(Task.FrameHooks.Empty());
  EXPECT_EQ(ModuleCounter("vhook_fill.so", "vhook_release_count"), released + 2);
}

TEST_F(OptionsTest, FrameHookFailures) {
  struct HookCase {
    std::string Value;
    std::string Logged; // error line written to the log
  };
  // A missing Process, a missing Configure when arguments are given, a Configure that fails on
  // "fail" and a missing file each make SetOption throw and leave no hook installed.
  const std::vector<HookCase> cases = {
      {ModulePath("vhook_noprocess.so"), "Failed to find Process entrypoint in " + ModulePath("vhook_noprocess.so")},
      {ModulePath("vhook_processonly.so") + " 1",
       "Failed to find Configure entrypoint in " + ModulePath("vhook_processonly.so")},
      {ModulePath("vhook_fill.so") + " fail", "Failed to Configure " + ModulePath("vhook_fill.so")},
      {ModulePath("no_such_module.so"), "no_such_module.so"},
  };
  for (const HookCase &c : cases) {
    SCOPED_TRACE(c.Value);
    LogCapture log;
    TFFmpeg t;
    t.PrepareTask();
    EXPECT_EQ(vt::ErrorOf([&] { t.SetOption("vhook", c.Value); }), "Failed to add video hook function: " + c.Value);
    EXPECT_TRUE(log.Contains(c.Logged, llError));
    EXPECT_FALSE(t.UsingFrameHooks);
    EXPECT_TRUE(t.FrameHooks.Empty());
  }
  // Without arguments a module needs no Configure.
  TFFmpeg t;
  t.PrepareTask();
  // Without arguments the module is added even though it has no Configure.
  t.SetOption("vhook", ModulePath("vhook_processonly.so"));
  EXPECT_EQ(t.FrameHooks.Count(), 1u);
}

TEST(FrameHookWords, Splitting) {
  using W = std::vector<std::string>;
  // Without "|", words split at runs of spaces; with "|", only "|" separates, empty pieces are
  // dropped and spaces stay inside words.
  EXPECT_EQ(TFrameHookList::SplitWords("m.so  a b"), (W{"m.so", "a", "b"}));
  EXPECT_EQ(TFrameHookList::SplitWords("m.so|a b||c"), (W{"m.so", "a b", "c"}));
  EXPECT_EQ(TFrameHookList::SplitWords("  "), W{});
  TFrameHookList hooks;
  // Empty text has no module name, and Add returns -2.
  EXPECT_EQ(hooks.Add(""), -2);
}
