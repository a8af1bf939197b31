// Video output: pre-processing with the frame hooks, filter graph and
// scaling, frame-rate synchronisation, encoding and the preview hand-off.
// Fixtures are small clips made with the ffmpeg program; outputs are decoded
// back or read with ffprobe.
#include "MediaFrames.h"
#include "TestSupport.h"
#include "video/VideoOutput.h"

#include "component/FFmpegTask.h"
#include "core/FFBaseComponent.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

using vt::fs::path;

constexpr AVRational kFrameRate{25, 1};

class VideoOutputTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { vt::LoadLibrariesOrFail(); }
  vt::TempDir Dir;
};

// Sets a fixed quantiser: with AV_CODEC_FLAG_QSCALE the encoder uses global_quality as the lambda,
// here quantiser 2, which the report check later expects back as CodedQuality. The time base 1/25
// is why packet pts come out as plain frame indices (0, 1, 2) while the tests feed 40000 per
// frame.
void SetupVideoEncoder(AVCodecContext *c, int w, int h, AVPixelFormat fmt) {
  c->width = w;
  c->height = h;
  c->pix_fmt = fmt;
  c->time_base = av_inv_q(kFrameRate);
  c->framerate = kFrameRate;
  c->flags |= AV_CODEC_FLAG_QSCALE;
  c->global_quality = 2 * FF_QP2LAMBDA;
}

// Decoded source -> pre-processing -> video output -> file.
struct Conversion {
  // Filled by the output during the run; the tests read VideoBytes, DuplicatedFrames,
  // DroppedFrames and DropOrDup from it afterwards.
  TRunCounters Counters;
  TCodecContext Enc;
  std::unique_ptr<vt::TestMuxer> Mux;
  std::unique_ptr<TVideoPreprocessor> Pre;
  std::unique_ptr<TVideoOutput> Out;
  // Set only from Mux->Finish(), so any early return in the constructor leaves it false and the
  // caller's ASSERT_TRUE(c.Ok) stops the test.
  bool Ok = false;

  // Runs the whole pipeline inside the constructor; tests then inspect the fields and the written
  // file.
  Conversion(const vt::DecodedStream &src, const path &file, const std::string &encoder, int w, int h,
             AVPixelFormat fmt, TVideoPreprocessConfig pre = {},
             const std::function<void(TVideoOutputConfig &)> &tweak = {}) {
    Mux = std::make_unique<vt::TestMuxer>(file);
    AVStream *st = Mux->AddStream();
    Enc = vt::AllocEncoder(encoder, [&](AVCodecContext *c) { SetupVideoEncoder(c, w, h, fmt); });
    // With no stream, no encoder or an empty source there is nothing to run; Ok stays false.
    if (!st || !Enc || src.Frames.empty())
      return;
    TVideoOutputConfig cfg;
    cfg.Enc = Enc.get();
    cfg.Stream = st;
    // The output's input geometry and pixel format come from the first decoded frame; later frames
    // are assumed to match it.
    const AVFrame *first = src.Frames.front().get();
    cfg.InputWidth = first->width;
    cfg.InputHeight = first->height;
    cfg.InputFormat = static_cast<AVPixelFormat>(first->format);
    cfg.Counters = &Counters;
    cfg.Sink = Mux->Sink();
    // The tweak runs after the defaults are filled in, so it can override any of them or set flags
    // on cfg.Enc before the codec is opened.
    if (tweak)
      tweak(cfg);
    Pre = std::make_unique<TVideoPreprocessor>(std::move(pre));
    Out = std::make_unique<TVideoOutput>(std::move(cfg));
    // Configure runs before the codec is opened because it can rewrite the encoder's size: in the
    // crop-filter case 160x120 is asked and 100x80 is what the encoder ends up with.
    Out->Configure();
    // The global-header flag only takes effect if set before the codec is opened.
    if (Mux->Format()->flags & AVFMT_GLOBALHEADER)
      Enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (!vt::OpenCodec(Enc) || !Mux->Start({Enc.get()}))
      return;
    // Each frame goes through the pre-processor with its own pts, and the result (possibly the
    // source frame itself) is sent on with the same pts.
    for (size_t i = 0; i < src.Frames.size(); ++i)
      Out->SendFrame(Pre->Process(src.Frames[i].get(), src.Pts[i]), src.Pts[i]);
    // Drain flushes frames still held by the output and encoder before the muxer writes its
    // trailer.
    Out->Drain();
    Ok = Mux->Finish();
  }
};

// A raw clip of the test pattern at 25 frames per second (testsrc keeps odd
// widths, unlike testsrc2).
vt::DecodedStream MakeSource(const path &file, const std::string &size, double seconds, const std::string &pixfmt) {
  std::string out;
  // At rate 25 the clip holds seconds * 25 frames: 1.0 gives 25, 0.4 gives 10, 0.2 gives 5, as the
  // tests assert.
  const int rc = vt::Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc=size=" + size + ":rate=25:duration=" + std::to_string(seconds), "-c:v", "rawvideo",
                          "-pix_fmt", pixfmt, file.string()},
                         &out);
  // EXPECT rather than ASSERT, since a function returning a value cannot use ASSERT; the
  // frame-count checks in the callers then catch a failed run.
  EXPECT_EQ(rc, 0) << out;
  return vt::DecodeStream(file, AVMEDIA_TYPE_VIDEO);
}

// The hook paints this rectangle in this colour.
constexpr int RX = 40, RY = 32, RW = 64, RH = 48;
// Byte order is blue, green, red, matching the three bytes per pixel that Paint writes.
constexpr uint8_t CB = 30, CG = 200, CR = 90;

// Writes straight into each scan line at byte offset 3 * x, so the bitmap must be at least RX + RW
// = 104 pixels wide and RY + RH = 80 rows high.
void Paint(TBitmap24 *bitmap) {
  for (int y = RY; y < RY + RH; ++y) {
    uint8_t *row = bitmap->ScanLine(y);
    for (int x = RX; x < RX + RW; ++x) {
      row[3 * x] = CB;
      row[3 * x + 1] = CG;
      row[3 * x + 2] = CR;
    }
  }
}

// Averages the inner 56x40 block starting at (44, 36) after conversion to BGR; each channel mean
// must lie within tolerance of the painted colour.
bool HasRectangle(const AVFrame *frame, double tolerance) {
  const std::vector<uint8_t> bgr = vt::ToBGR(frame);
  // The inside, away from the edges that the codec blurs.
  const vt::MeanColour m = vt::MeanOf(bgr, frame->width, RX + 4, RY + 4, RW - 8, RH - 8);
  return std::abs(m.B - CB) <= tolerance && std::abs(m.G - CG) <= tolerance && std::abs(m.R - CR) <= tolerance;
}

// The hook sees update set and stop clear on entry, a 160x120 bitmap, frame numbers counting from
// 1 and the source pts; its painting must survive the lossy mpeg4 encode on all 25 frames.
TEST_F(VideoOutputTest, HookPaintingReachesTheEncodedVideo) {
  const vt::DecodedStream src = MakeSource(Dir / "src.nut", "160x120", 1.0, "yuv420p");
  ASSERT_EQ(src.Frames.size(), 25u);
  std::vector<int32_t> numbers;
  std::vector<int64_t> times;
  TVideoPreprocessConfig pre;
  pre.CustomHook = [&](TBitmap24 *bitmap, int32_t frameNumber, int64_t pts, bool &update, bool &stop) {
    EXPECT_TRUE(update);
    EXPECT_FALSE(stop);
    EXPECT_EQ(bitmap->Width(), 160);
    EXPECT_EQ(bitmap->Height(), 120);
    numbers.push_back(frameNumber);
    times.push_back(pts);
    Paint(bitmap);
  };
  Conversion c(src, Dir / "out.avi", "mpeg4", 160, 120, AV_PIX_FMT_YUV420P, std::move(pre));
  ASSERT_TRUE(c.Ok);

  ASSERT_EQ(numbers.size(), 25u);
  for (size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_EQ(numbers[i], static_cast<int32_t>(i + 1));
    EXPECT_EQ(times[i], src.Pts[i]);
  }
  const vt::DecodedStream out = vt::DecodeStream(Dir / "out.avi", AVMEDIA_TYPE_VIDEO);
  ASSERT_EQ(out.Frames.size(), 25u);
  for (const auto &f : out.Frames)
    EXPECT_TRUE(HasRectangle(f.get(), 10.0));
  EXPECT_GT(c.Counters.VideoBytes, 0);
  EXPECT_EQ(c.Out->FrameNumber(), 25);
}

// Setting stop on the first call ends the hook calls after that one, yet all 25 frames are still
// encoded; only the first carries the rectangle.
TEST_F(VideoOutputTest, StopHookEndsTheCallsButNotTheVideo) {
  const vt::DecodedStream src = MakeSource(Dir / "src.nut", "160x120", 1.0, "yuv420p");
  int calls = 0;
  TVideoPreprocessConfig pre;
  pre.CustomHook = [&](TBitmap24 *bitmap, int32_t, int64_t, bool &, bool &stop) {
    ++calls;
    Paint(bitmap);
    stop = true; // this frame's painting still counts
  };
  Conversion c(src, Dir / "out.avi", "mpeg4", 160, 120, AV_PIX_FMT_YUV420P, std::move(pre));
  ASSERT_TRUE(c.Ok);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(c.Pre->HooksActive());
  const vt::DecodedStream out = vt::DecodeStream(Dir / "out.avi", AVMEDIA_TYPE_VIDEO);
  ASSERT_EQ(out.Frames.size(), 25u);
  EXPECT_TRUE(HasRectangle(out.Frames.front().get(), 10.0));
  EXPECT_FALSE(HasRectangle(out.Frames.back().get(), 10.0));
}

TEST_F(VideoOutputTest, OddWidthBgrSourceKeepsTheHookChanges) {
  // 641 pixels wide: rows of the picture and of the bitmap differ in
  // length, so the picture is converted for the hook and copied back. The
  // output is lossless, so every pixel can be compared.
  const vt::DecodedStream src = MakeSource(Dir / "src.nut", "641x120", 0.2, "bgr24");
  // 0.2 seconds at 25 frames per second.
  ASSERT_EQ(src.Frames.size(), 5u);
  TVideoPreprocessConfig pre;
  pre.CustomHook = [&](TBitmap24 *bitmap, int32_t, int64_t, bool &, bool &) {
    EXPECT_EQ(bitmap->Width(), 641);
    Paint(bitmap);
    // The last column too.
    for (int y = 0; y < bitmap->Height(); ++y)
      std::memset(bitmap->ScanLine(y) + 640 * 3, 0xEE, 3);
  };
  // Same size and format as the source and a raw encoder, so no scaling happens and each pixel
  // should round-trip exactly.
  Conversion c(src, Dir / "out.nut", "rawvideo", 641, 120, AV_PIX_FMT_BGR24, std::move(pre));
  ASSERT_TRUE(c.Ok);
  EXPECT_FALSE(c.Out->ResampleNeeded());
  const vt::DecodedStream out = vt::DecodeStream(Dir / "out.nut", AVMEDIA_TYPE_VIDEO);
  ASSERT_EQ(out.Frames.size(), 5u);
  for (size_t i = 0; i < out.Frames.size(); ++i) {
    const AVFrame *o = out.Frames[i].get();
    const AVFrame *s = src.Frames[i].get();
    ASSERT_EQ(o->width, 641);
    int wrong = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 641; ++x) {
        // Each frame is addressed through its own linesize, since the decoded output and the
        // source may pad their rows differently.
        const uint8_t *po = o->data[0] + y * o->linesize[0] + 3 * x;
        const uint8_t *ps = s->data[0] + y * s->linesize[0] + 3 * x;
        const bool inRect = x >= RX && x < RX + RW && y >= RY && y < RY + RH;
        uint8_t want[3] = {ps[0], ps[1], ps[2]};
        if (inRect) {
          want[0] = CB;
          want[1] = CG;
          want[2] = CR;
        } else if (x == 640) {
          want[0] = want[1] = want[2] = 0xEE;
        }
        // Mismatches are counted rather than reported per pixel, keeping a failure to one line per
        // frame.
        wrong += std::memcmp(po, want, 3) != 0;
      }
    EXPECT_EQ(wrong, 0) << "frame " << i;
  }
}

TEST_F(VideoOutputTest, HookThatThrowsIsCalledAgainAndItsChangesAreDropped) {
  auto frame = vt::MakeVideoFrame(160, 120, AV_PIX_FMT_YUV420P);
  // Luma has 120 rows and each 4:2:0 chroma plane 60, so all three planes are filled with 128.
  for (int p = 0; p < 3; ++p)
    std::memset(frame->data[p], 128, static_cast<size_t>(frame->linesize[p]) * (p ? 60 : 120));
  int calls = 0;
  TVideoPreprocessConfig cfg;
  cfg.CustomHook = [&](TBitmap24 *bitmap, int32_t, int64_t, bool &, bool &) {
    ++calls;
    Paint(bitmap);
    if (calls == 1)
      throw std::runtime_error("drawing failed");
  };
  TVideoPreprocessor pre(std::move(cfg));
  // The first call throws inside the hook; Process still returns, and it returns the input frame
  // itself.
  const AVFrame *first = pre.Process(frame.get(), 0);
  EXPECT_EQ(first, frame.get()) << "the decoded picture goes on unchanged";
  // The top-left luma byte of the rectangle area is still 128, so the half-painted bitmap of the
  // failed call was not written back.
  EXPECT_EQ(frame->data[0][RY * frame->linesize[0] + RX], 128);
  // The hook is not disabled by the throw: it is called again and this time its painting reaches a
  // new frame.
  const AVFrame *second = pre.Process(frame.get(), 40000);
  EXPECT_EQ(calls, 2);
  EXPECT_NE(second, frame.get());
  // The streamed lambda only runs when the check fails, printing the measured mean colour.
  EXPECT_TRUE(HasRectangle(second, 6.0)) << [&] {
    const auto m = vt::MeanOf(vt::ToBGR(second), 160, RX + 4, RY + 4, RW - 8, RH - 8);
    return testing::Message() << m.B << " " << m.G << " " << m.R;
  }();
  // The frame number counts both calls, the failed one included.
  EXPECT_EQ(pre.FrameNumber(), 2);
}

// A 160x120 yuv420p picture whose every row differs from the others.
auto GradientFrame() {
  // Each byte is (x * 3 + y * 5 + p * 40) mod 256, e.g. luma (0,0) is 0, luma (0,1) is 5 and the
  // first chroma plane's (0,0) is 40.
  auto frame = vt::MakeVideoFrame(160, 120, AV_PIX_FMT_YUV420P);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p ? 60 : 120); ++y)
      for (int x = 0; x < (p ? 80 : 160); ++x)
        frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>(x * 3 + y * 5 + p * 40);
  return frame;
}

TEST_F(VideoOutputTest, RowsTheHookLeavesAloneKeepTheSourcePicture) {
  auto frame = GradientFrame();
  bool paint = false;
  TVideoPreprocessConfig cfg;
  cfg.CustomHook = [&](TBitmap24 *bitmap, int32_t, int64_t, bool &, bool &) {
    if (paint)
      Paint(bitmap);
  };
  TVideoPreprocessor pre(std::move(cfg));
  // With paint false the hook leaves the bitmap as it was, and Process hands back the source
  // frame.
  EXPECT_EQ(pre.Process(frame.get(), 0), frame.get()) << "an untouched bitmap needs no conversion back";
  paint = true;
  const AVFrame *out = pre.Process(frame.get(), 40000);
  ASSERT_NE(out, frame.get());
  EXPECT_TRUE(HasRectangle(out, 6.0));
  // Luma rows 32 to 79 hold the rectangle; every other row must be byte-for-byte the source.
  for (int y = 0; y < 120; ++y) {
    if (y >= RY && y < RY + RH)
      continue;
    EXPECT_EQ(0, std::memcmp(out->data[0] + y * out->linesize[0], frame->data[0] + y * frame->linesize[0], 160))
        << "row " << y;
  }
  // In 4:2:0 the rectangle covers chroma rows RY / 2 = 16 to (RY + RH) / 2 - 1 = 39; the rest of
  // the first chroma plane must match the source.
  for (int y = 0; y < 60; ++y) {
    if (y >= RY / 2 && y < (RY + RH) / 2)
      continue;
    EXPECT_EQ(0, std::memcmp(out->data[1] + y * out->linesize[1], frame->data[1] + y * frame->linesize[1], 80))
        << "chroma row " << y;
  }
}

// Rows outside the rectangle, luma and chroma, are the source's bytes.
void ExpectSourceOutsideRectangle(const AVFrame *out, const AVFrame *src, const char *when) {
  // Widths 160 and 80 are fixed, so this helper fits only the 160x120 gradient picture; ASSERT
  // here returns from the helper alone, not from the calling test.
  for (int y = 0; y < src->height; ++y) {
    if (y < RY || y >= RY + RH) {
      ASSERT_EQ(0, std::memcmp(out->data[0] + y * out->linesize[0], src->data[0] + y * src->linesize[0], 160))
          << when << ": row " << y;
    }
  }
  for (int y = 0; y < src->height / 2; ++y) {
    if (y < RY / 2 || y >= (RY + RH) / 2) {
      ASSERT_EQ(0, std::memcmp(out->data[1] + y * out->linesize[1], src->data[1] + y * src->linesize[1], 80))
          << when << ": chroma row " << y;
    }
  }
}

// The hook path keeps no copy of the rows inside last picture's changed band.
// When the hook changes fewer rows than before, the first picture may carry
// extra rows back (never drop a change); the next one is exact again.
TEST_F(VideoOutputTest, ChangedRowsAreFoundAgainWhenTheHookChangesLess) {
  // The hook paints the whole picture white, paints just the rectangle, or does nothing, depending
  // on mode, which the test switches between runs.
  auto frame = GradientFrame();
  enum { Whole, Rectangle, Nothing } mode = Whole;
  TVideoPreprocessConfig cfg;
  cfg.CustomHook = [&](TBitmap24 *bitmap, int32_t, int64_t, bool &, bool &) {
    if (mode == Whole)
      for (int y = 0; y < bitmap->Height(); ++y)
        std::memset(bitmap->ScanLine(y), 0xFF, static_cast<size_t>(bitmap->Width()) * 3);
    else if (mode == Rectangle)
      Paint(bitmap);
  };
  TVideoPreprocessor pre(std::move(cfg));
  int64_t pts = 0;
  // Samples 18 luma points spread from corner to corner and the middle; each must be at least 234
  // for the picture to count as white.
  auto whiteEverywhere = [&](const AVFrame *out) {
    for (int y : {0, 1, 59, 60, 118, 119})
      for (int x : {0, 80, 159})
        if (out->data[0][y * out->linesize[0] + x] < 234)
          return false;
    return true;
  };
  for (int i = 0; i < 3; ++i) {
    const AVFrame *out = pre.Process(frame.get(), pts += 40000);
    ASSERT_NE(out, frame.get());
    EXPECT_TRUE(whiteEverywhere(out)) << "picture " << i;
  }
  mode = Rectangle;
  // The first rectangle picture after white may still carry white rows back, so the source check
  // starts with the second.
  for (int i = 0; i < 3; ++i) {
    const AVFrame *out = pre.Process(frame.get(), pts += 40000);
    ASSERT_NE(out, frame.get());
    EXPECT_TRUE(HasRectangle(out, 6.0)) << "picture " << i;
    if (i > 0)
      ExpectSourceOutsideRectangle(out, frame.get(), "rectangle after white");
  }
  mode = Nothing;
  // The first picture with no change may still return a copy carrying earlier rows; its result is
  // deliberately not checked.
  pre.Process(frame.get(), pts += 40000); // may still carry rows back
  EXPECT_EQ(pre.Process(frame.get(), pts += 40000), frame.get()) << "nothing changed: the source goes on";
  mode = Rectangle;
  // After a picture with no change the band is exact again from the first rectangle picture.
  for (int i = 0; i < 2; ++i) {
    const AVFrame *out = pre.Process(frame.get(), pts += 40000);
    EXPECT_TRUE(HasRectangle(out, 6.0));
    ExpectSourceOutsideRectangle(out, frame.get(), "rectangle after nothing");
  }
}

TEST_F(VideoOutputTest, VideoHookChainChangesTheWorkingPicture) {
  auto frame = vt::MakeVideoFrame(32, 32, AV_PIX_FMT_GRAY8);
  std::memset(frame->data[0], 10, static_cast<size_t>(frame->linesize[0]) * 32);
  TVideoPreprocessConfig cfg;
  // A video hook writes into the working picture, not into the frame passed to Process.
  cfg.VideoHooks = [](AVFrame *picture, int64_t) { picture->data[0][0] = 99; };
  TVideoPreprocessor pre(std::move(cfg));
  const AVFrame *out = pre.Process(frame.get(), 0);
  EXPECT_EQ(out->data[0][0], 99);
  EXPECT_EQ(out->data[0][1], 10);
  EXPECT_EQ(frame->data[0][0], 10) << "the decoder's picture is never written";
}

TEST_F(VideoOutputTest, DeinterlaceRemovesCombing) {
  auto src = vt::MakeVideoFrame(16, 16, AV_PIX_FMT_GRAY8);
  auto dst = vt::MakeVideoFrame(16, 16, AV_PIX_FMT_GRAY8);
  // Even rows 200 and odd rows 40 give the strongest possible combing.
  for (int y = 0; y < 16; ++y)
    std::memset(src->data[0] + y * src->linesize[0], (y & 1) ? 40 : 200, 16);
  // Every output row at column 5 must come out 200, so the odd rows are rebuilt from the even
  // ones.
  ASSERT_TRUE(DeinterlacePicture(dst.get(), src.get()));
  for (int y = 0; y < 16; ++y)
    EXPECT_EQ(dst->data[0][y * dst->linesize[0] + 5], 200) << "row " << y;

  auto odd = vt::MakeVideoFrame(18, 16, AV_PIX_FMT_GRAY8);
  auto oddDst = vt::MakeVideoFrame(18, 16, AV_PIX_FMT_GRAY8);
  // Width 18 is rejected.
  EXPECT_FALSE(DeinterlacePicture(oddDst.get(), odd.get())) << "width not a multiple of 4";
  auto rgb = vt::MakeVideoFrame(16, 16, AV_PIX_FMT_BGR24);
  auto rgbDst = vt::MakeVideoFrame(16, 16, AV_PIX_FMT_BGR24);
  // BGR24 is rejected as well.
  EXPECT_FALSE(DeinterlacePicture(rgbDst.get(), rgb.get())) << "packed formats are not handled";
}

TEST_F(VideoOutputTest, FilterTextUsesTheClassicCropOrder) {
  // A positional crop x:y:w:h is rewritten to named options.
  EXPECT_EQ(TVideoOutput::TranslateFilterText("crop=10:20:100:80"), "crop=x=10:y=20:w=100:h=80");
  EXPECT_EQ(TVideoOutput::TranslateFilterText("crop=20:10:600:460,scale=320:240,pad=320:240:0:0"),
            "crop=x=20:y=10:w=600:h=460,scale=320:240,pad=320:240:0:0");
  // A crop already using names passes through unchanged, as do other filters such as pad.
  EXPECT_EQ(TVideoOutput::TranslateFilterText("crop=w=100:h=80"), "crop=w=100:h=80");
  EXPECT_EQ(TVideoOutput::TranslateFilterText("pad=200:160:20:20:black"), "pad=200:160:20:20:black");
}

TEST_F(VideoOutputTest, SizesFromFiltersCropAndScaling) {
  const vt::DecodedStream src = MakeSource(Dir / "src.nut", "160x120", 0.4, "yuv420p");
  ASSERT_EQ(src.Frames.size(), 10u);
  struct Case {
    std::string filters;
    int top, bottom, left, right;
    int askW, askH; // frame size asked for
    int wantW, wantH;
    bool resample;
    int srcX, srcY; // source pixel that lands at (0, 0), -1 when scaled
  } cases[] = {
      {"", 0, 0, 0, 0, 80, 60, 80, 60, true, -1, -1},
      {"", 8, 12, 10, 6, 144, 100, 144, 100, false, 10, 8},
      {"crop=10:20:100:80", 0, 0, 0, 0, 160, 120, 100, 80, false, 10, 20},
      {"pad=200:160:20:20:black", 0, 0, 0, 0, 160, 120, 200, 160, false, -1, -1},
      {"crop=20:10:100:80,scale=50:40,pad=60:50:5:5", 0, 0, 0, 0, 160, 120, 60, 50, false, -1, -1},
      {"null", 8, 12, 10, 6, 72, 50, 72, 50, false, -1, -1},
  };
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "filters '" << k.filters << "' crop " << k.top << "," << k.left);
    const path file = Dir / ("out" + std::to_string(n++) + ".nut");
    Conversion c(src, file, "rawvideo", k.askW, k.askH, AV_PIX_FMT_YUV420P, {}, [&](TVideoOutputConfig &cfg) {
      cfg.VideoFilters = k.filters;
      cfg.CropTop = k.top;
      cfg.CropBottom = k.bottom;
      cfg.CropLeft = k.left;
      cfg.CropRight = k.right;
    });
    ASSERT_TRUE(c.Ok);
    EXPECT_EQ(c.Enc->width, k.wantW);
    EXPECT_EQ(c.Enc->height, k.wantH);
    // ResampleNeeded is only checked when no filter text is given.
    if (k.filters.empty()) {
      EXPECT_EQ(c.Out->ResampleNeeded(), k.resample);
    }
    auto facts = vt::Probe(file);
    EXPECT_EQ(facts["stream.0.width"], std::to_string(k.wantW));
    EXPECT_EQ(facts["stream.0.height"], std::to_string(k.wantH));
    const vt::DecodedStream out = vt::DecodeStream(file, AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(out.Frames.size(), 10u);
    // Compares the first 16 luma bytes of four rows of frame 3 against the source shifted by
    // (srcX, srcY), proving a pure crop with no scaling.
    if (k.srcX >= 0) {
      const AVFrame *o = out.Frames[3].get();
      const AVFrame *s = src.Frames[3].get();
      for (int y = 0; y < 4; ++y)
        EXPECT_EQ(
            0, std::memcmp(o->data[0] + y * o->linesize[0], s->data[0] + (k.srcY + y) * s->linesize[0] + k.srcX, 16));
    }
  }
}

TEST_F(VideoOutputTest, BadFilterTextFailsTheSetUp) {
  vt::MemoryStream st(av_inv_q(kFrameRate));
  auto enc = vt::AllocEncoder("rawvideo", [](AVCodecContext *c) { SetupVideoEncoder(c, 32, 32, AV_PIX_FMT_GRAY8); });
  TRunCounters counters;
  TVideoOutputConfig cfg;
  cfg.Enc = enc.get();
  cfg.Stream = st.St;
  cfg.InputWidth = 32;
  cfg.InputHeight = 32;
  cfg.InputFormat = AV_PIX_FMT_GRAY8;
  cfg.VideoFilters = "nosuchfilter=1";
  cfg.Counters = &counters;
  cfg.Sink = [](AVPacket *) {};
  TVideoOutput out(std::move(cfg));
  try {
    // The unknown filter name makes Configure throw EFFmpegError.
    out.Configure();
    FAIL() << "no error";
  } catch (const EFFmpegError &e) {
    // rfind with position 0 returns 0 only when the message starts with the given prefix.
    EXPECT_EQ(std::string(e.what()).rfind("Error opening filters: ", 0), 0u) << e.what();
  }
}

// Feeds gray 16x16 frames with given times straight into an output with a
// raw encoder, recording the packets.
struct SyncRun {
  TRunCounters Counters;
  std::vector<int64_t> PacketPts;
  int32_t Frames = 0;

  // Frame times are in frame durations and are multiplied by 40000, so 4.8 becomes 192000. sizes
  // gives optional per-frame dimensions, and encSize sets the encoder's square size.
  SyncRun(const std::vector<double> &frameTimes, int vsync, bool vfrFormat, int32_t limit,
          const std::string &error = {}, const std::vector<std::pair<int, int>> &sizes = {},
          const std::function<void(TVideoOutputConfig &)> &tweak = {}, int encSize = 16) {
    vt::MemoryStream st(av_inv_q(kFrameRate));
    auto enc = vt::AllocEncoder("rawvideo",
                                [&](AVCodecContext *c) { SetupVideoEncoder(c, encSize, encSize, AV_PIX_FMT_GRAY8); });
    TVideoOutputConfig cfg;
    cfg.Enc = enc.get();
    cfg.Stream = st.St;
    cfg.InputWidth = 16;
    cfg.InputHeight = 16;
    cfg.InputFormat = AV_PIX_FMT_GRAY8;
    cfg.VideoSync = vsync;
    cfg.VariableFrameRateFormat = vfrFormat;
    cfg.FrameLimit = limit;
    cfg.Counters = &Counters;
    // Only pts are kept, which at time base 1/25 are frame indices.
    cfg.Sink = [&](AVPacket *p) { PacketPts.push_back(p->pts); };
    if (tweak)
      tweak(cfg);
    TVideoOutput out(std::move(cfg));
    out.Configure();
    EXPECT_TRUE(vt::OpenCodec(enc));
    for (size_t i = 0; i < frameTimes.size(); ++i) {
      const int w = i < sizes.size() ? sizes[i].first : 16, h = i < sizes.size() ? sizes[i].second : 16;
      auto f = vt::MakeVideoFrame(w, h, AV_PIX_FMT_GRAY8);
      std::memset(f->data[0], 50, static_cast<size_t>(f->linesize[0]) * h);
      try {
        // An expected error is compared with the thrown message, and the run stops there without
        // draining, so Frames stays 0.
        out.SendFrame(f.get(), static_cast<int64_t>(frameTimes[i] * 40000));
      } catch (const EFFmpegError &e) {
        EXPECT_EQ(e.what(), error);
        return;
      }
    }
    // Fails when an error was expected and none was thrown.
    EXPECT_TRUE(error.empty()) << "expected: " << error;
    out.Drain();
    Frames = out.FrameNumber();
  }
};

TEST_F(VideoOutputTest, FrameRateSynchronisation) {
  // Frame times in frame durations: three regular frames, a gap of three
  // durations, a frame 1.2 durations early, then one on time.
  const std::vector<double> times = {0, 1, 2, 6, 4.8, 7};
  struct Case {
    int vsync;
    bool vfrFormat;
    int32_t limit;
    std::vector<int64_t> pts;
    int dups, drops;
  } cases[] = {
      {1, false, 1000, {0, 1, 2, 3, 4, 5, 6}, 2, 1},
      {-1, false, 1000, {0, 1, 2, 3, 4, 5, 6}, 2, 1},
      {2, false, 1000, {0, 1, 2, 6, 7}, 0, 1},
      {-1, true, 1000, {0, 1, 2, 6, 7}, 0, 1},
      {1, false, 4, {0, 1, 2, 3}, 4, 0}, // counted even past the limit
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "vsync " << k.vsync << " vfr " << k.vfrFormat << " limit " << k.limit);
    SyncRun run(times, k.vsync, k.vfrFormat, k.limit);
    EXPECT_EQ(run.PacketPts, k.pts);
    EXPECT_EQ(run.Counters.DuplicatedFrames, k.dups);
    EXPECT_EQ(run.Counters.DroppedFrames, k.drops);
    // Set in every case, since each run has at least one drop or duplicate.
    EXPECT_TRUE(run.Counters.DropOrDup);
    EXPECT_EQ(run.Frames, static_cast<int32_t>(k.pts.size()));
  }
}

TEST_F(VideoOutputTest, SizeChangeWithoutScalingEndsTheRun) {
  // The second frame is 32x16 while the output expects 16x16 with no scaler, so SendFrame throws;
  // only the first frame was encoded.
  SyncRun run({0, 1, 2}, 1, false, 1000, "Input Stream #0.0 frame size changed to 32x16, gray", {{16, 16}, {32, 16}});
  EXPECT_EQ(run.PacketPts.size(), 1u);
}

TEST_F(VideoOutputTest, SizeChangeWithScalingRescalesTheCropBands) {
  // The 8x8 encoder and a left crop band put scaling in the path, so the switch from 16x16 to
  // 32x32 input does not stop the run and all three frames are encoded.
  SyncRun run(
      {0, 1, 2}, 1, false, 1000, {}, {{16, 16}, {32, 32}, {32, 32}}, [](TVideoOutputConfig &cfg) { cfg.CropLeft = 4; },
      8);
  EXPECT_EQ(run.PacketPts, (std::vector<int64_t>{0, 1, 2}));
}

TEST_F(VideoOutputTest, PreviewHandOffIsThrottledAndHonoursTheFlags) {
  auto picture = vt::MakeVideoFrame(64, 48, AV_PIX_FMT_YUV420P);
  for (int p = 0; p < 3; ++p)
    std::memset(picture->data[p], 100, static_cast<size_t>(picture->linesize[p]) * (p ? 24 : 48));
  uint8_t flags = PREVIEW_BITMAP | PREVIEW_WINDOW;
  std::vector<int32_t> bitmaps, windows;
  bool windowOpen = true;
  TPreviewHandOff::TTarget target;
  target.Flags = [&] { return flags; };
  target.ClearFlag = [&](uint8_t bit) { flags &= static_cast<uint8_t>(~bit); };
  target.OnBitmap = [&](TBitmap24 *bitmap, int32_t frame, int64_t) {
    EXPECT_EQ(bitmap->Width(), 64);
    EXPECT_EQ(bitmap->Height(), 48);
    bitmaps.push_back(frame);
  };
  target.ShowWindow = [&](TBitmap24 *, int32_t frame, int64_t) {
    windows.push_back(frame);
    return windowOpen;
  };
  // Pictures are handed out at most once per 100000 units of the last Offer argument.
  TPreviewHandOff preview(target, 100000);
  preview.Offer(picture.get(), 1, 0, 1000000);
  preview.Offer(picture.get(), 2, 40000, 1050000); // within the interval
  // Frame 3's last argument is exactly 100000 after frame 1's and it is still skipped, so the
  // interval must be exceeded, not just reached.
  preview.Offer(picture.get(), 3, 80000, 1100000); // exactly the interval: not yet
  preview.Offer(picture.get(), 4, 120000, 1150000);
  // While the bitmap flag is set, ShowWindow is never called.
  EXPECT_EQ(bitmaps, (std::vector<int32_t>{1, 4})) << "the bitmap wins over the window";
  EXPECT_TRUE(windows.empty());

  flags = PREVIEW_WINDOW;
  preview.Offer(picture.get(), 5, 160000, 1300000);
  windowOpen = false;
  // ShowWindow now returns false, which clears the window flag through ClearFlag.
  preview.Offer(picture.get(), 6, 200000, 1500000);
  EXPECT_EQ(windows, (std::vector<int32_t>{5, 6}));
  EXPECT_EQ(flags, 0) << "a window closed by the user ends the preview";
  // With no flags left, frame 7 is not shown.
  preview.Offer(picture.get(), 7, 240000, 1700000);
  EXPECT_EQ(windows.size(), 2u);
}

TEST_F(VideoOutputTest, PreviewComesFromTheEncoderPicture) {
  const vt::DecodedStream src = MakeSource(Dir / "src.nut", "160x120", 0.4, "yuv420p");
  std::vector<std::pair<int, int>> sizes;
  TPreviewHandOff::TTarget target;
  target.Flags = [] { return PREVIEW_BITMAP; };
  target.OnBitmap = [&](TBitmap24 *b, int32_t, int64_t) { sizes.emplace_back(b->Width(), b->Height()); };
  // An interval of 0 lets every picture through.
  TPreviewHandOff preview(target, 0);
  Conversion c(src, Dir / "out.nut", "rawvideo", 80, 60, AV_PIX_FMT_YUV420P, {},
               [&](TVideoOutputConfig &cfg) { cfg.Preview = &preview; });
  ASSERT_TRUE(c.Ok);
  ASSERT_FALSE(sizes.empty());
  // The bitmap has the encoder's 80x60 size, not the source's 160x120.
  EXPECT_EQ(sizes.front(), std::make_pair(80, 60));
}

TEST_F(VideoOutputTest, PassOneStatisticsAndVideoStatisticsLog) {
  const vt::DecodedStream src = MakeSource(Dir / "src.nut", "160x120", 0.4, "yuv420p");
  FILE *passLog = std::fopen((Dir / "pass-0.log").c_str(), "wb");
  ASSERT_TRUE(passLog);
  auto stats = std::make_unique<TVideoStatsLog>((Dir / "vstats.log").string());
  Conversion c(src, Dir / "out.avi", "mpeg4", 160, 120, AV_PIX_FMT_YUV420P, {}, [&](TVideoOutputConfig &cfg) {
    // Both flags are set through the tweak, so they are on the encoder before it is opened.
    cfg.Enc->flags |= AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PSNR;
    cfg.PassLog = passLog;
    cfg.StatsLog = stats.get();
  });
  // Both logs are closed before reading, so buffered text reaches the files.
  std::fclose(passLog);
  stats.reset(); // closes the file
  ASSERT_TRUE(c.Ok);
  EXPECT_GT(vt::fs::file_size(Dir / "pass-0.log"), 100u);
  const std::string log = vt::ReadFileBytes(Dir / "vstats.log");
  size_t lines = 0;
  for (size_t p = log.find("frame= "); p != std::string::npos; p = log.find("frame= ", p + 1))
    ++lines;
  // One "frame= " line for each of the ten encoded frames.
  EXPECT_EQ(lines, 10u);
  EXPECT_NE(log.find("PSNR= "), std::string::npos) << log;
  EXPECT_NE(log.find("type= I\n"), std::string::npos) << log;

  TReportStream report;
  c.Out->FillReport(report);
  EXPECT_EQ(report.FrameNumber, 10);
  // Equals the fixed quantiser set in SetupVideoEncoder.
  EXPECT_EQ(report.CodedQuality, 2 * FF_QP2LAMBDA);
  EXPECT_TRUE(report.ComputesPsnr);
  EXPECT_GT(report.TotalError[0], 0u);
}

TEST_F(VideoOutputTest, RestartAfterDrainContinuesNumberingThroughTheGraph) {
  // Join mode: the first input is drained, the encoder is opened afresh and
  // the second input continues the frame numbers and timestamps.
  vt::MemoryStream st(av_inv_q(kFrameRate));
  auto setup = [](AVCodecContext *c) { SetupVideoEncoder(c, 16, 16, AV_PIX_FMT_GRAY8); };
  auto first = vt::AllocEncoder("rawvideo", setup);
  TRunCounters counters;
  std::vector<int64_t> pts;
  TVideoOutputConfig cfg;
  cfg.Enc = first.get();
  cfg.Stream = st.St;
  cfg.InputWidth = 32;
  cfg.InputHeight = 32;
  cfg.InputFormat = AV_PIX_FMT_GRAY8;
  // Input is 32x32 while the encoder takes 16x16, so frames pass through the scale filter.
  cfg.VideoFilters = "scale=16:16";
  cfg.Counters = &counters;
  cfg.Sink = [&](AVPacket *p) { pts.push_back(p->pts); };
  TVideoOutput out(std::move(cfg));
  out.Configure();
  ASSERT_TRUE(vt::OpenCodec(first));
  auto frame = vt::MakeVideoFrame(32, 32, AV_PIX_FMT_GRAY8);
  std::memset(frame->data[0], 70, static_cast<size_t>(frame->linesize[0]) * 32);
  for (int i = 0; i < 3; ++i)
    out.SendFrame(frame.get(), i * 40000);
  out.Drain();
  // Sent after Drain and before Restart; no packet comes from it, as the pts list shows.
  out.SendFrame(frame.get(), 3 * 40000); // ignored until the restart
  // The second encoder is already open when it is handed to Restart.
  auto second = vt::OpenEncoder("rawvideo", setup);
  out.Restart(second.get());
  for (int i = 3; i < 5; ++i)
    out.SendFrame(frame.get(), i * 40000);
  out.Drain();
  // Pts continue at 3 after the restart instead of starting again at 0.
  EXPECT_EQ(pts, (std::vector<int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(out.FrameNumber(), 5);
}

TEST_F(VideoOutputTest, StatisticsLineText) {
  TVideoStatsLog::TLine line;
  line.FrameNumber = 50;
  // FF_QP2LAMBDA is 118, so 354 / 118 gives q 3.0.
  line.Quality = 3 * 118;
  line.FrameSize = 1000;
  line.VideoBytes = 51200;
  line.TimeBase = AVRational{1, 25};
  line.PictType = 'P';
  // s_size is 51200 / 1024 = 50 kB; time is 50 * 1/25 = 2.000; br is 1000 bytes * 8 * 25 = 200.0
  // kbit/s; avg_br is 51200 * 8 / 2.0 = 204.8 kbit/s.
  EXPECT_EQ(TVideoStatsLog::Format(line), "frame=    50 q= 3.0 f_size=   1000 s_size=       50kB time= 2.000 "
                                          "br=   200.0kbits/s avg_br=   204.8kbits/s type= P\n");
  // Construction does not throw for a folder that does not exist; the error only comes from Write,
  // which reports the path it could not open.
  TVideoStatsLog unwritable("/nonexistent-folder/vstats.log");
  try {
    unwritable.Write(line);
    FAIL() << "no error";
  } catch (const EFFmpegError &e) {
    EXPECT_STREQ(e.what(), "fopen fail: /nonexistent-folder/vstats.log");
  }
}

} // namespace
