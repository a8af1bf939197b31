// Encoder presets: the built-in table against a real libx264 encoder, and
// preset files.
#include "TestSupport.h"
#include "core/FFmpegLogger.h"
#include "transcode/FFmpeg.h"
#include "transcode/FFmpegPresets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <strings.h>

namespace {

// The fixture loads the media libraries once per suite through vt::LoadLibrariesOrFail, so every
// test below can call the ff entry points.
class PresetsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { vt::LoadLibrariesOrFail(); }
};

// Opens a libx264 encoder the way stream creation does: the recorded
// generic options copied from the video holder, the private ones handed to
// the open call. Returns the open result; *leftover receives the private
// options the encoder did not take.
int OpenLibx264(TFFmpeg &t, TCodecContext &ctx, std::string *leftover) {
  // When the loaded libraries have no libx264, the function returns AVERROR_ENCODER_NOT_FOUND, and
  // a caller's check for a zero result then fails.
  const AVCodec *codec = ff.avcodec_find_encoder_by_name("libx264");
  if (!codec)
    return AVERROR_ENCODER_NOT_FOUND;
  ctx.Reset(ff.avcodec_alloc_context3(codec));
  // The recorded generic options are applied before the fixed picture settings below, so those
  // settings overwrite any recorded value for the same fields. The two flags limit what is copied
  // to options that are both encoding and video options.
  ApplyRecordedOptions(t.OptionHolders, ctx.get(), t.OptionHolders.CodecCtx[AVMEDIA_TYPE_VIDEO].get(),
                       AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM);
  // A 160x120 yuv420p picture at 25 fps. An encoder needs a size, a pixel format and a time base
  // before it will open.
  ctx->width = 160;
  ctx->height = 120;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 25};
  ctx->framerate = AVRational{25, 1};
  // release() passes the raw dictionary to Open, which takes its address. TDictPtr on the line
  // after the open takes ownership back and frees whatever Open left in it.
  AVDictionary *opts = CodecPrivateOptions(t.OptionHolders, codec).release();
  const int ret = ctx.Open(codec, &opts);
  const TDictPtr left(opts);
  leftover->clear();
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so the loop walks the whole
  // dictionary. Entries a=1 and b=2 would give "a=1 b=2 ", with a trailing space.
  for (const AVDictionaryEntry *e = nullptr; (e = ff.av_dict_get(opts, "", e, AV_DICT_IGNORE_SUFFIX));)
    *leftover += std::string(e->key) + "=" + e->value + " ";
  return ret;
}

} // namespace

// Names go into a set, so a duplicate name in the table would bring the count below 40.
TEST_F(PresetsTest, TableHasTheFortyNames) {
  std::set<std::string> names;
  for (const TBuiltinPreset &p : BuiltinPresets())
    names.insert(p.Name);
  EXPECT_EQ(names.size(), 40u);
  for (const char *n : {"libx264-baseline", "libx264-default", "libx264-fastfirstpass", "libx264-ipod320",
                        "libx264-lossless_max", "libx264-slowfirstpass", "libx264-veryslow_firstpass", "libx264-psp",
                        "libx264-ps3", "libx264-ipod", "libx264-mp4"})
    EXPECT_TRUE(names.count(n)) << n;
  // The lookup ignores case: the mixed-case query finds the entry spelled in lower case. The
  // ASSERT guards the dereference on the next line.
  ASSERT_NE(FindBuiltinPreset("LIBX264-Default"), nullptr);
  EXPECT_STREQ(FindBuiltinPreset("LIBX264-Default")->Name, "libx264-default");
}

// Each built-in preset is set through vpre on a fresh task. Libx264 must then open with result 0,
// leave no private option untaken and log no warning or error.
TEST_F(PresetsTest, EveryBuiltinPresetOpensLibx264) {
  if (!ff.avcodec_find_encoder_by_name("libx264"))
    GTEST_SKIP() << "no libx264 encoder in these libraries";
  // Warnings and errors of the encoder (an option value it ignores, a
  // setting it had to correct) count as failures too.
  std::vector<std::string> complaints;
  // With this turned off, the callback is not routed through the main-thread event path, so
  // complaints fill while the open call is still running.
  FFLogger().TriggerEventInMainThread = false;
  FFLogger().SetOnLog([&](const void *, uint32_t, TLogLevel level, const std::string &msg) {
    // The check keeps llWarning and every level ordered before it.
    if (level <= llWarning)
      complaints.push_back(msg);
  });
  for (const TBuiltinPreset &p : BuiltinPresets()) {
    SCOPED_TRACE(p.Name);
    // The list is emptied for each preset, so a failure shows only the lines that preset caused.
    complaints.clear();
    // Each preset gets a new TFFmpeg, so options from one preset cannot carry into the next.
    TFFmpeg t;
    t.PrepareTask();
    t.SetOption("vcodec", "libx264");
    // By its short name, as the option records give it.
    const std::string shortName = std::string(p.Name).substr(strlen("libx264-"));
    // ASSERT_EQ stops the whole test at the first preset whose short name vpre rejects.
    ASSERT_EQ(vt::ErrorOf([&] { t.SetOption("vpre", shortName); }), "");
    TCodecContext ctx;
    std::string leftover;
    EXPECT_EQ(OpenLibx264(t, ctx, &leftover), 0);
    EXPECT_EQ(leftover, "") << "options the encoder did not take";
    EXPECT_EQ(complaints, std::vector<std::string>{});
  }
  // The callback is removed so that later log lines do not write into this test's vector after it
  // has been destroyed.
  FFLogger().SetOnLog(nullptr);
}

TEST_F(PresetsTest, PresetSettingsReachTheEncoder) {
  if (!ff.avcodec_find_encoder_by_name("libx264"))
    GTEST_SKIP() << "no libx264 encoder in these libraries";
  struct Case {
    const char *Preset;
    // Refs and MaxBFrames are skipped when -1; BitRate and Profile are always compared. For
    // example, "psp" must yield max_b_frames 3, refs 1 and bit_rate 1250000.
    int MaxBFrames, Refs; // -1: not checked
    int64_t BitRate;
    int Profile;
  };
  for (const Case &c :
       {Case{"default", 3, 3, 0, FF_PROFILE_UNKNOWN}, Case{"baseline", 0, -1, 0, FF_PROFILE_UNKNOWN},
        Case{"psp", 3, 1, 1250000, FF_PROFILE_UNKNOWN}, Case{"ps3", 3, 1, 0, FF_PROFILE_UNKNOWN},
        Case{"ipod320", 0, 1, 0, FF_PROFILE_H264_BASELINE}, Case{"main", -1, -1, 0, FF_PROFILE_H264_MAIN}}) {
    SCOPED_TRACE(c.Preset);
    TFFmpeg t;
    t.PrepareTask();
    t.SetOption("vcodec", "libx264");
    t.SetOption("vpre", c.Preset);
    TCodecContext ctx;
    std::string leftover;
    // The field checks below read the opened context, so a failed open ends the test here.
    ASSERT_EQ(OpenLibx264(t, ctx, &leftover), 0);
    if (c.MaxBFrames >= 0) {
      EXPECT_EQ(ctx->max_b_frames, c.MaxBFrames);
    }
    if (c.Refs >= 0) {
      EXPECT_EQ(ctx->refs, c.Refs);
    }
    // 0 means the preset sets no bit rate.
    EXPECT_EQ(ctx->bit_rate, c.BitRate);
    EXPECT_EQ(ctx->profile, c.Profile);
  }
}

TEST_F(PresetsTest, PresetFiles) {
  vt::TempDir dir;
  auto write = [&](const char *name, const std::string &text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  };
  // The good file has a leading blank CRLF line, spaces around the key and value, an upper-case
  // key and an empty line. All of these are accepted: VCODEC sets VideoCodecName, acodec=copy sets
  // AudioStreamCopy, and g=30 lands on the video option holder.
  const std::string good = write("good.ffpreset", "\r\n VCODEC = mpeg4 \r\ng=30\n\nacodec=copy\n");
  const std::string bad = write("bad.ffpreset", "g=30\nqmin\n");
  const std::string badValue = write("badvalue.ffpreset", "g=thirty\n");
  const std::string unknown = write("unknown.ffpreset", "nosuchoption=1\n");

  TFFmpeg t;
  t.PrepareTask();
  t.SetOption("fpre", good);
  EXPECT_EQ(t.VideoCodecName, "mpeg4");
  EXPECT_EQ(t.AudioStreamCopy, 1);
  int64_t gop = 0;
  // gop starts at 0, so a failed read shows up as 0 and not as 30.
  ff.av_opt_get_int(t.OptionHolders.CodecCtx[AVMEDIA_TYPE_VIDEO].get(), "g", 0, &gop);
  EXPECT_EQ(gop, 30);

  // A line without '=' is a syntax error. The message starts with the file path and quotes the
  // line.
  EXPECT_EQ(vt::ErrorOf([&] { t.SetOption("vpre", bad); }), bad + ": Invalid syntax: \"qmin\"");
  // A value that does not parse gives the raw line together with the key and value it was split
  // into.
  EXPECT_EQ(vt::ErrorOf([&] { t.SetOption("apre", badValue); }),
            badValue + ": Invalid option or argument: \"g=thirty\", parsed as \"g\" = \"thirty\"");
  EXPECT_EQ(vt::ErrorOf([&] { t.SetOption("spre", unknown); }),
            unknown + ": Invalid option or argument: \"nosuchoption=1\", parsed as \"nosuchoption\" = \"1\"");
  // "fpre" names a file only; a folder is no preset file.
  EXPECT_EQ(vt::ErrorOf([&] { t.SetOption("fpre", "libx264-fast"); }), "Preset \"libx264-fast\" not found");
  // A path that names a directory is also reported as not found.
  EXPECT_EQ(vt::ErrorOf([&] { t.SetOption("vpre", dir.path().string()); }),
            "Preset \"" + dir.path().string() + "\" not found");
  // An empty preset name is accepted without an error.
  EXPECT_EQ(vt::ErrorOf([&] { t.SetOption("vpre", ""); }), "");
}
