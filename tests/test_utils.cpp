// Engine utilities: texts, the generic option holders, whole-file reading,
// dates and the picture-to-bitmap converter (in row bands on the helper
// threads, too).
//
// Test labels: threads
#include "TestSupport.h"
#include "core/FFUtils.h"
#include "core/FFmpegLogger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

namespace {

using namespace vt;

// Loads the libraries once for the suite; the plain TEST cases in this file do not use this
// fixture.
class UtilsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { LoadLibrariesOrFail(); }
};

// Collects engine log lines while alive.
class LogCapture {
public:
  LogCapture() {
    // Each log line is appended with its level in arrival order.
    FFLogger().SetOnLog([this](const void *, uint32_t, TLogLevel level, const std::string &msg) {
      Lines.push_back({level, msg});
    });
  }
  // Unregisters the callback, so the logger never calls into a destroyed capture.
  ~LogCapture() { FFLogger().SetOnLog(nullptr); }
  // A match needs the exact level and the text anywhere within the message.
  bool Contains(const std::string &text, TLogLevel level) const {
    for (const auto &l : Lines)
      if (l.first == level && l.second.find(text) != std::string::npos)
        return true;
    return false;
  }
  std::vector<std::pair<TLogLevel, std::string>> Lines;
};

// Microseconds are truncated to milliseconds, not rounded: 999 gives .000 and 1500 gives .001.
// Hours do not wrap, so 25 hours shows as 25:00:00.000, and AV_NOPTS_VALUE shows as N/A.
TEST(TimeTextTest, Table) {
  const struct {
    int64_t Us;
    const char *Text;
  } cases[] = {
      {0, "00:00:00.000"},
      {999, "00:00:00.000"},
      {1500, "00:00:00.001"},
      {((1 * 60 + 2) * 60 + 3) * 1000000LL + 4000, "01:02:03.004"},
      {25LL * 3600 * 1000000, "25:00:00.000"},
      {59999999, "00:00:59.999"},
      {AV_NOPTS_VALUE, "N/A"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(TimeText(c.Us), c.Text) << c.Us;
}

// A unit changes only once the value exceeds 1024 of the one below. So 1024 stays "1024 Byte" and
// 1025 becomes "1.00 KB"; 1048576 stays "1024.00 KB" and one byte more becomes "1.00 MB".
TEST(SizeTextTest, Table) {
  const struct {
    int64_t Bytes;
    const char *Text;
  } cases[] = {
      {0, "0 Byte"},        {1024, "1024 Byte"},        {1025, "1.00 KB"},       {1048576, "1024.00 KB"},
      {1048577, "1.00 MB"}, {1073741824, "1024.00 MB"}, {1073741825, "1.00 GB"}, {5LL << 30, "5.00 GB"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(SizeText(c.Bytes), c.Text) << c.Bytes;
}

// Each code maps to a text after the file name and ": ". Several symbolic codes share one text,
// and a symbolic code and its raw number give the same text, so the lookup goes by value. Unknown
// codes fall back to "Error number N occurred".
TEST(ErrorTextTest, Table) {
  const struct {
    int Code;
    const char *Text;
  } cases[] = {
      {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg"},
      {-1163346256, "Not yet implemented in FFmpeg"},
      {AVERROR(EPROTONOSUPPORT), "Unsupported network protocol"},
      {AVERROR_PROTOCOL_NOT_FOUND, "Unsupported network protocol"},
      {AVERROR(EILSEQ), "Unknown format"},
      {AVERROR_DEMUXER_NOT_FOUND, "Unknown format"},
      {AVERROR_MUXER_NOT_FOUND, "Unknown format"},
      {-33, "Number syntax expected in filename"},
      {AVERROR_EOF, "End of file"},
      {-32, "End of file"},
      {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
      {-22, "Invalid data found when processing input"},
      {-12, "Not enough memory"},
      {-5, "I/O error"},
      {-2, "No such file or directory"},
      {-7, "Error number -7 occurred"},
      // Windows-only numbers of old mean nothing here.
      {-10043, "Error number -10043 occurred"},
      {-42, "Error number -42 occurred"},
      {AVERROR_BUG, "Error number -558323010 occurred"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ErrorText("x.mp4", c.Code), std::string("x.mp4: ") + c.Text) << c.Code;
}

TEST(TextsTest, MediaTypeAndMetadata) {
  EXPECT_EQ(MediaTypeName(AVMEDIA_TYPE_VIDEO), "Video");
  EXPECT_EQ(MediaTypeName(AVMEDIA_TYPE_ATTACHMENT), "Attachment");
  // Values outside the known range, negative or too large, give "Unknown".
  EXPECT_EQ(MediaTypeName(-1), "Unknown");
  EXPECT_EQ(MediaTypeName(7), "Unknown");
}

TEST_F(UtilsTest, CodecNameAndMetadata) {
  // With a decoder, the text is the decoder name followed by the codec's long name in brackets;
  // MPEG2TS gets only its name.
  EXPECT_EQ(CodecNameText(AV_CODEC_ID_MP3, 0, false), "mp3float(MP3 (MPEG audio layer 3))");
  EXPECT_EQ(CodecNameText(AV_CODEC_ID_MPEG2TS, 0, false), "mpeg2ts");
  // With no codec id, a printable tag is shown as its four characters plus the tag in hex, and a
  // tag that is not printable as hex only.
  EXPECT_EQ(CodecNameText(AV_CODEC_ID_NONE, MKTAG('X', 'V', 'I', 'D'), false), "XVID / 0x44495658");
  EXPECT_EQ(CodecNameText(AV_CODEC_ID_NONE, 0x0161, false), "0x0161");

  AVDictionary *m = nullptr;
  ff.av_dict_set(&m, "Title", "first", 0);
  ff.av_dict_set(&m, "artist", "someone", 0);
  const TDictPtr metadata(m);
  // The key was set as "Title", so the lookup ignores case.
  EXPECT_EQ(MetadataValue(m, "title", "none"), "first");
  EXPECT_EQ(MetadataValue(m, "album", "none"), "none");
  // Both a missing key and a null dictionary return the default.
  EXPECT_EQ(MetadataValue(nullptr, "album", "none"), "none");
}

TEST_F(UtilsTest, SetDefaultOptionResults) {
  TOptionHolders h;
  h.Alloc(SWS_BICUBIC);
  // Capturing starts after Alloc, so only lines logged by SetDefaultOption are checked.
  LogCapture log;

  // Empty names or values, unknown names: false without a word.
  EXPECT_FALSE(SetDefaultOption(h, "", "1"));
  // A value of spaces only counts as empty.
  EXPECT_FALSE(SetDefaultOption(h, "b", "  "));
  EXPECT_FALSE(SetDefaultOption(h, "nosuchoption", "1"));
  EXPECT_TRUE(log.Lines.empty());

  // A known option with a bad value: the invalid-value line at error level.
  EXPECT_FALSE(SetDefaultOption(h, "b", "fast"));
  EXPECT_TRUE(log.Contains("Invalid value \"fast\" for option \"b\"", llError));
  // A failed call records no name.
  EXPECT_TRUE(h.Names.empty());

  // Codec, format and prefixed names land on their holders.
  // "b" is the video bit rate only, although today's audio options know it.
  const int64_t audioDefault = h.CodecCtx[AVMEDIA_TYPE_AUDIO]->bit_rate;
  EXPECT_TRUE(SetDefaultOption(h, "b", "500k"));
  EXPECT_EQ(h.CodecCtx[AVMEDIA_TYPE_VIDEO]->bit_rate, 500000);
  EXPECT_EQ(h.CodecCtx[AVMEDIA_TYPE_AUDIO]->bit_rate, audioDefault);
  EXPECT_TRUE(SetDefaultOption(h, "ab", "96k"));
  EXPECT_EQ(h.CodecCtx[AVMEDIA_TYPE_AUDIO]->bit_rate, 96000);
  EXPECT_EQ(h.CodecCtx[AVMEDIA_TYPE_VIDEO]->bit_rate, 500000);
  EXPECT_TRUE(SetDefaultOption(h, "probesize", "123456"));
  EXPECT_EQ(h.FormatCtx->probesize, 123456);
  // Names lists the successful options in call order; the failed ones are absent.
  EXPECT_EQ(h.Names, (std::vector<std::string>{"b", "ab", "probesize"}));

  // Debug flags raise the engine log to debug.
  const TLogLevel before = FFLogger().LogLevel();
  EXPECT_TRUE(SetDefaultOption(h, "debug", "pict"));
  EXPECT_EQ(FFLogger().LogLevel(), llDebug);
  FFLogger().SetLogLevel(before);

  // Clear frees the format holder and forgets the recorded names.
  h.Clear();
  EXPECT_EQ(h.FormatCtx, nullptr);
  EXPECT_TRUE(h.Names.empty());
}

TEST_F(UtilsTest, RecordedOptionsReachAnEncoder) {
  TOptionHolders h;
  h.Alloc(SWS_BICUBIC);
  // The five options mix generic codec options (b, g), encoder-private ones (crf, preset) and a
  // muxer-private one (movflags), each expected to reach only its own place.
  ASSERT_TRUE(SetDefaultOption(h, "b", "300k"));
  ASSERT_TRUE(SetDefaultOption(h, "g", "7"));
  ASSERT_TRUE(SetDefaultOption(h, "crf", "31"));
  ASSERT_TRUE(SetDefaultOption(h, "preset", "ultrafast"));
  ASSERT_TRUE(SetDefaultOption(h, "movflags", "+faststart"));

  const AVCodec *x264 = ff.avcodec_find_encoder_by_name("libx264");
  ASSERT_NE(x264, nullptr);
  TCodecContext enc(ff.avcodec_alloc_context3(x264));
  enc->width = 160;
  enc->height = 120;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = {1, 25};
  // Copies the recorded values from the holder's video context into enc, limited to options whose
  // flags match the mask.
  ApplyRecordedOptions(h, enc.get(), h.CodecCtx[AVMEDIA_TYPE_VIDEO].get(),
                       AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM);
  EXPECT_EQ(enc->bit_rate, 300000);
  EXPECT_EQ(enc->gop_size, 7);

  TDictPtr optsOwner = CodecPrivateOptions(h, x264);
  // The muxer option is not among the encoder's private options.
  EXPECT_EQ(MetadataValue(optsOwner.get(), "movflags", "none"), "none");
  // Released before Open, which receives a pointer to the dictionary and takes it over for the
  // call; ownership is taken back right after.
  AVDictionary *opts = optsOwner.release();
  const int opened = enc.Open(x264, &opts);
  optsOwner.reset(opts);
  ASSERT_EQ(opened, 0);
  // Open left no options in the dictionary.
  EXPECT_EQ(ff.av_dict_count(opts), 0) << "every private option was taken";
  uint8_t *crf = nullptr, *preset = nullptr;
  // av_opt_get allocates the text, and the owner below frees it.
  ASSERT_GE(ff.av_opt_get(enc->priv_data, "crf", 0, &crf), 0);
  const TAVMemPtr<uint8_t> crfText(crf);
  ASSERT_GE(ff.av_opt_get(enc->priv_data, "preset", 0, &preset), 0);
  const TAVMemPtr<uint8_t> presetText(preset);
  // Compared as a number, since crf is read back as text.
  EXPECT_DOUBLE_EQ(std::atof(reinterpret_cast<char *>(crf)), 31.0);
  EXPECT_STREQ(reinterpret_cast<char *>(preset), "ultrafast");

  // Format private options go to the muxer that knows them, not to others.
  const AVOutputFormat *mp4 = ff.av_guess_format("mp4", nullptr, nullptr);
  // The mp4 muxer's class knows movflags, so the option is passed on to it.
  const TDictPtr fopts = FormatPrivateOptions(h, mp4->priv_class);
  EXPECT_EQ(MetadataValue(fopts.get(), "movflags"), "+faststart");
  // For a muxer whose class does not know the option, null is returned rather than an empty
  // dictionary.
  EXPECT_EQ(FormatPrivateOptions(h, ff.av_guess_format("avi", nullptr, nullptr)->priv_class), nullptr);

  // Decoding mask: "b" is an encoding option, so nothing is copied.
  const TCodecContextPtr dec(ff.avcodec_alloc_context3(nullptr));
  const int64_t defaultRate = dec->bit_rate;
  ApplyRecordedOptions(h, dec.get(), h.CodecCtx[AVMEDIA_TYPE_VIDEO].get(),
                       AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM);
  // The decoding mask does not match "b", so the default rate is untouched.
  EXPECT_EQ(dec->bit_rate, defaultRate);
}

// Length counts a terminating NUL: "abc" gives 4 and an empty file gives 1. A failure returns -1
// and leaves length as it was.
TEST(ReadWholeFileTest, Table) {
  TempDir dir;
  std::ofstream(dir / "three.txt", std::ios::binary) << "abc";
  std::ofstream(dir / "empty.txt", std::ios::binary);
  fs::create_directory(dir / "folder");

  const struct {
    const char *Name;
    int Result;
    int64_t Length;
  } cases[] = {
      {"three.txt", 0, 4},
      {"empty.txt", 0, 1},
      {"folder", -1, -5},
      {"missing.txt", -1, -5},
  };
  for (const auto &c : cases) {
    std::vector<char> buf;
    // -5 is a marker that shows whether a call wrote length at all.
    int64_t length = -5;
    EXPECT_EQ(ReadWholeFile((dir / c.Name).string(), buf, length), c.Result) << c.Name;
    EXPECT_EQ(length, c.Length) << c.Name;
    if (c.Result == 0) {
      ASSERT_EQ(static_cast<int64_t>(buf.size()), c.Length);
      EXPECT_EQ(buf.back(), '\0');
    }
  }
  std::vector<char> buf;
  int64_t length = 0;
  ASSERT_EQ(ReadWholeFile((dir / "three.txt").string(), buf, length), 0);
  // The terminating NUL makes the buffer usable as a C string.
  EXPECT_STREQ(buf.data(), "abc");

  // FileSizeOf returns the plain byte count without the NUL, and -1 for a folder or a missing
  // file.
  EXPECT_EQ(FileSizeOf((dir / "three.txt").string()), 3);
  EXPECT_EQ(FileSizeOf((dir / "empty.txt").string()), 0);
  EXPECT_EQ(FileSizeOf((dir / "folder").string()), -1);
  EXPECT_EQ(FileSizeOf((dir / "missing.txt").string()), -1);
}

TEST(DateTest, LocalDateTimes) {
  {
    // ZoneScope sets the time zone only for its block, so the conversions below depend on it.
    vt::ZoneScope utc("UTC0");
    // The result is in days: Unix time 0 is 25569.0, and 43200 seconds, half a day, adds 0.5.
    EXPECT_DOUBLE_EQ(UnixToLocalDateTime(0), 25569.0);
    EXPECT_DOUBLE_EQ(UnixToLocalDateTime(43200), 25569.5);
    EXPECT_EQ(DateTimeText("%Y-%m-%d %H:%M:%S", UnixToLocalDateTime(1700000000)), "2023-11-14 22:13:20");
  }
  vt::ZoneScope berlin("CET-1CEST,M3.5.0,M10.5.0/3");
  // Winter (+1 h) and summer (+2 h).
  EXPECT_EQ(DateTimeText("%Y-%m-%d %H:%M:%S", UnixToLocalDateTime(1700000000)), "2023-11-14 23:13:20");
  EXPECT_EQ(DateTimeText("%Y-%m-%d %H:%M:%S", UnixToLocalDateTime(1690000000)), "2023-07-22 06:26:40");
  // The round trip must return the same second for every value, including one on a clock-change
  // day.
  for (int64_t s : {0LL, 1690000000LL, 1700000000LL, 1711846800LL /* DST switch day */})
    EXPECT_EQ(LocalDateTimeToUnix(UnixToLocalDateTime(s)), s) << s;
}

// A raw frame of a test pattern in the given pixel format, made by ffmpeg.
std::string RawFrame(const TempDir &dir, const std::string &name, const std::string &size, const std::string &pixFmt) {
  const fs::path out = dir / name;
  std::string log;
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
  EXPECT_EQ(Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=" + size,
                 "-frames:v", "1", "-pix_fmt", pixFmt, "-f", "rawvideo", out.string()},
                &log),
            0)
      << log;
  return ReadFileBytes(out);
}

TEST_F(UtilsTest, PictureToBitmapMatchesFfmpeg) {
  TempDir dir;
  // 321 wide goes through the aligned buffer, 320 wide straight into the
  // bitmap's rows; with KeepRows a copy of each row is kept aside.
  for (const int w : {321, 320}) {
    const int h = 240;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    std::string yuv = RawFrame(dir, "frame.yuv", size, "yuv420p");
    // Chroma planes round the width up and halve the height: at 321 wide, cw is 161 and ch is 120,
    // so the frame is 77040 + 2 × 19320 = 115680 bytes.
    const int cw = (w + 1) / 2, ch = h / 2;
    ASSERT_EQ(yuv.size(), static_cast<size_t>(w * h + 2 * cw * ch));
    // The reference: ffmpeg's own conversion of the same raw frame.
    std::string log;
    ASSERT_EQ(vt::Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                       "-s", size, "-i", (dir / "frame.yuv").string(), "-pix_fmt", "bgr24", "-f", "rawvideo",
                       (dir / "frame.bgr").string()},
                      &log),
              0)
        << log;
    const std::string ref = ReadFileBytes(dir / "frame.bgr");
    ASSERT_EQ(ref.size(), static_cast<size_t>(w * h * 3));

    auto *base = reinterpret_cast<const uint8_t *>(yuv.data());
    const uint8_t *data[4] = {base, base + w * h, base + w * h + cw * ch, nullptr};
    // Each plane's rows are packed tight, with no padding.
    const int linesize[4] = {w, cw, cw, 0};
    TRGBContext ctx;
    ctx.KeepRows = true;
    // The height is passed before the width.
    ASSERT_TRUE(PictureToBitmap(ctx, data, linesize, AV_PIX_FMT_YUV420P, h, w));
    ASSERT_NE(ctx.Bitmap, nullptr);
    EXPECT_EQ(ctx.Bitmap->Width(), w);
    EXPECT_EQ(ctx.Bitmap->Height(), h);
    EXPECT_EQ(ctx.Buffer == nullptr, w == 320) << "only the odd width needs the conversion buffer";
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 3; ++x)
        worst = std::max(worst, std::abs(int(ctx.Bitmap->ScanLine(y)[x]) - int(uint8_t(ref[size_t(y * w * 3 + x)]))));
    EXPECT_LE(worst, 1) << size;
    // The kept rows are one block of w*3 bytes per row, in order.
    ASSERT_EQ(ctx.KeptRows.size(), size_t(w) * 3 * h);
    for (int y = 0; y < h; ++y)
      ASSERT_EQ(0, std::memcmp(ctx.KeptRow(y), ctx.Bitmap->ScanLine(y), size_t(w) * 3)) << y;
  }
  // One context is reused for the next three calls, so each case runs on the state the previous
  // one left.
  TRGBContext ctx;

  // An even-sized BGR picture whose rows match the bitmap is copied as it is.
  const std::string bgr = RawFrame(dir, "even.bgr", "320x240", "bgr24");
  ResetConverter(ctx);
  const uint8_t *rgb[4] = {reinterpret_cast<const uint8_t *>(bgr.data()), nullptr, nullptr, nullptr};
  // 960 bytes per row, matching the bitmap's rows, so the picture is copied without a converter.
  const int rgbLines[4] = {320 * 3, 0, 0, 0};
  ASSERT_TRUE(PictureToBitmap(ctx, rgb, rgbLines, AV_PIX_FMT_BGR24, 240, 320));
  EXPECT_EQ(ctx.ToRGB, nullptr) << "no conversion needed";
  EXPECT_EQ(0, std::memcmp(ctx.Bitmap->Bits(), bgr.data(), bgr.size()));

  // A 321-wide BGR picture is not copied directly (its rows do not match).
  const std::string odd = RawFrame(dir, "odd.bgr", "321x240", "bgr24");
  const uint8_t *oddData[4] = {reinterpret_cast<const uint8_t *>(odd.data()), nullptr, nullptr, nullptr};
  // 963 bytes per row, for 321 pixels of 3 bytes each.
  const int oddLines[4] = {321 * 3, 0, 0, 0};
  ASSERT_TRUE(PictureToBitmap(ctx, oddData, oddLines, AV_PIX_FMT_BGR24, 240, 321));
  EXPECT_NE(ctx.ToRGB, nullptr);
  // Every 47th row is sampled: rows 0, 47, 94, 141, 188 and 235.
  for (int y = 0; y < 240; y += 47)
    EXPECT_EQ(0, std::memcmp(ctx.Bitmap->ScanLine(y), odd.data() + y * 963, 963)) << y;

  // A height of zero is refused.
  EXPECT_FALSE(PictureToBitmap(ctx, oddData, oddLines, AV_PIX_FMT_BGR24, 0, 321));
  // The reset frees both the bitmap and the conversion buffer.
  ResetConverter(ctx);
  EXPECT_EQ(ctx.Bitmap, nullptr);
  EXPECT_EQ(ctx.Buffer, nullptr);
}

// The hook path converts in row bands on all cores with a scaler per band:
// the same bytes and kept rows as one conversion of the whole picture, for
// 4:2:0 (bands on even rows) and 4:2:2.
TEST_F(UtilsTest, PictureToBitmapInBandsMatchesOnePiece) {
  TempDir dir;
  for (const char *pixFmt : {"yuv420p", "yuv422p"}) {
    const int w = 640, h = 480;
    const std::string raw = RawFrame(dir, std::string("big.") + pixFmt, "640x480", pixFmt);
    const AVPixelFormat format = std::string(pixFmt) == "yuv420p" ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P;
    // A 4:2:0 chroma plane has half the rows and a 4:2:2 plane all of them; both are half the
    // width.
    const int ch = format == AV_PIX_FMT_YUV420P ? h / 2 : h;
    auto *base = reinterpret_cast<const uint8_t *>(raw.data());
    const uint8_t *data[4] = {base, base + w * h, base + w * h + (w / 2) * ch, nullptr};
    const int linesize[4] = {w, w / 2, w / 2, 0};
    TRGBContext whole, bands;
    whole.KeepRows = bands.KeepRows = true;
    // Only this context converts in bands; the other converts the picture in one piece as the
    // reference.
    bands.Parallel = true;
    for (int round = 0; round < 2; ++round) { // the second round reuses the band scalers
      ASSERT_TRUE(PictureToBitmap(whole, data, linesize, format, h, w));
      ASSERT_TRUE(PictureToBitmap(bands, data, linesize, format, h, w));
      // The whole bitmap must match byte for byte, with no tolerance.
      EXPECT_EQ(0, std::memcmp(whole.Bitmap->Bits(), bands.Bitmap->Bits(), whole.Bitmap->ByteCount())) << pixFmt;
      EXPECT_EQ(whole.KeptRows, bands.KeptRows) << pixFmt;
    }
  }
}

} // namespace
