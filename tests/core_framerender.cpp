// Per-frame rendering of a row record: effects, text and picture watermarks,
// their periods, the picture cache and unreadable pictures.

#include "Bitmaps.h"
#include "BmpFile.h"
#include "Effects.h"
#include "FilesRecord.h"
#include "FrameRender.h"
#include "QtTextEnvironment.h"
#include "TestSupport.h"
#include "core/Bitmap24.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace {

using vt::Pixel;
using vt::Px;
using vt::RandomPicture;
using vt::SamePixels;

TBitmap24 Filled(int w, int h, Px c) {
  TBitmap24 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::memcpy(b.ScanLine(y) + 3 * x, c.data(), 3);
  return b;
}

// Pixels that differ between a and b inside the rectangle [x0, x1) x [y0, y1).
int Changed(const TBitmap24 &a, const TBitmap24 &b, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, a.Height()); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, a.Width()); ++x)
      n += Pixel(a, x, y) != Pixel(b, x, y);
  return n;
}

TWmRec TextMark(const std::string &text, int x, int y, int w, int h) {
  TWmRec wm;
  wm.Kind = wmkText;
  wm.Text = text;
  wm.Font.Face = "DejaVu Sans";
  wm.Font.Size = 20;
  wm.Font.Color = MakeColorRef(255, 255, 0); // yellow
  wm.TextX = x;
  wm.TextY = y;
  wm.TextWidth = w;
  wm.TextHeight = h;
  wm.TextOpacity = 255;
  wm.Start = 0;
  wm.End = 1000;
  return wm;
}

TWmRec PictureMark(const std::string &path, int x, int y, int opacity = 255) {
  TWmRec wm;
  wm.Kind = wmkPicture;
  wm.PicturePath = path;
  wm.PicX = x;
  wm.PicY = y;
  wm.PicOpacity = opacity;
  wm.Start = 0;
  wm.End = 1000;
  return wm;
}

// Sets a file's modification time to one fixed moment an hour ago, as for
// a picture made before the conversion started (and rewritten by a tool that
// keeps modification times).
void MakeOld(const std::filesystem::path &file) {
  static const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(file, old);
}

} // namespace

TEST(FilesRecord, InitialValues) {
  const TlvFilesRecord r;
  EXPECT_EQ(r.Brightness, 255);
  EXPECT_EQ(r.Contrast, 0);
  EXPECT_EQ(r.Saturation, 255);
  EXPECT_EQ(r.Exposure, 0);
  EXPECT_EQ(r.ZoomMode, "lbox");
  EXPECT_EQ(r.TrimStart, 0);
  EXPECT_EQ(r.TrimLength, 0);
  EXPECT_TRUE(r.Watermarks.empty());
  EXPECT_EQ(MakeColorRef(1, 2, 3), 0x00030201u);
}

TEST(FrameRender, NeutralRecordLeavesFrameUnchanged) {
  const TBitmap24 src = RandomPicture(64, 48, 1);
  TlvFilesRecord rec;
  rec.Watermarks.push_back(TextMark("outside its period", 0, 0, 60, 30));
  rec.Watermarks.back().Start = rec.Watermarks.back().End = 7;
  TBitmap24 frame = src;
  THookInfo hook;
  hook.Bitmap = &frame;
  hook.PTS = 3'000'000;
  hook.Update = true;
  hook.StopHook = false;
  TFrameRenderer r;
  r.Render(hook, rec);
  EXPECT_TRUE(SamePixels(frame, src));
  EXPECT_TRUE(hook.Update);
  EXPECT_FALSE(hook.StopHook);
}

TEST(FrameRender, EffectsRunWhenNotNeutral) {
  const TBitmap24 src = RandomPicture(70, 9, 2);
  struct Case {
    int b, c, s, e;
  } cases[] = {{300, 0, 255, 0}, {255, -100, 255, 0}, {255, 0, 0, 0}, {255, 0, 255, 512}, {100, 40, 400, -60}};
  for (const Case &c : cases) {
    TlvFilesRecord rec;
    rec.Brightness = c.b;
    rec.Contrast = c.c;
    rec.Saturation = c.s;
    rec.Exposure = c.e;
    TBitmap24 frame = src, expected = src;
    if (!BcsIsNeutral(c.b, c.c, c.s))
      ApplyBrightnessContrastSaturation(expected, c.b, c.c, c.s);
    if (c.e != 0)
      ApplyExposure(expected, c.e);
    TFrameRenderer().Render(frame, 0, rec);
    EXPECT_TRUE(SamePixels(frame, expected)) << c.b << " " << c.c << " " << c.s << " " << c.e;
    EXPECT_FALSE(SamePixels(frame, src));
  }
}

TEST(FrameRender, PeriodHoldsForWholeSeconds) {
  vt::TempDir dir;
  const std::string pic = (dir / "p.bmp").string();
  ASSERT_TRUE(SaveBmpFile(pic, Filled(4, 4, {255, 255, 255})));
  TlvFilesRecord rec;
  rec.Watermarks.push_back(PictureMark(pic, 2, 2));
  rec.Watermarks.back().Start = 5;
  rec.Watermarks.back().End = 5;
  struct Case {
    int64_t pts, trimStart;
    bool drawn;
  } cases[] = {
      {4'999'999, 0, false},
      {5'000'000, 0, true},
      {5'999'999, 0, true},
      {6'000'000, 0, false},
      // The hook's time counts from the trim start; periods count from the file's start.
      {3'000'000, 2'000'000, true},
      {5'000'000, 2'000'000, false},
      {AV_NOPTS_TIME, 0, false},
  };
  TFrameRenderer r;
  for (const Case &c : cases) {
    rec.TrimStart = c.trimStart;
    TBitmap24 frame = Filled(8, 8, {0, 0, 0});
    r.Render(frame, c.pts, rec);
    EXPECT_EQ(Pixel(frame, 3, 3) != (Px{0, 0, 0}), c.drawn) << c.pts << " trim " << c.trimStart;
  }
  // Just before the file's start (decoder lead-in) truncates toward 0.
  EXPECT_EQ(WatermarkSecond(-500'000, 0), 0);
  EXPECT_EQ(WatermarkSecond(-1'500'000, 0), -1);
  EXPECT_EQ(WatermarkSecond(INT64_MAX, 10), INT64_MAX / 1'000'000);
}

TEST(FrameRender, PictureWatermarkPlacementAndOpacity) {
  vt::TempDir dir;
  const std::string pic = (dir / "p.bmp").string();
  ASSERT_TRUE(SaveBmpFile(pic, Filled(3, 2, {200, 100, 50})));
  TlvFilesRecord rec;
  rec.Watermarks.push_back(PictureMark(pic, -1, 7, 255)); // one column off the left, last row off the bottom
  TBitmap24 frame = Filled(10, 8, {0, 0, 0});
  TFrameRenderer().Render(frame, 0, rec);
  EXPECT_EQ(Pixel(frame, 0, 7), (Px{199, 99, 49})); // 255/256 of the source
  EXPECT_EQ(Pixel(frame, 1, 7), (Px{199, 99, 49}));
  EXPECT_EQ(Pixel(frame, 2, 7), (Px{0, 0, 0}));
  EXPECT_EQ(Pixel(frame, 0, 6), (Px{0, 0, 0}));

  // Opacity 0 changes nothing; a picture past the right edge draws nothing.
  rec.Watermarks = {PictureMark(pic, 0, 0, 0), PictureMark(pic, 10, 0, 255)};
  frame = Filled(10, 8, {0, 0, 0});
  TFrameRenderer().Render(frame, 0, rec);
  EXPECT_TRUE(SamePixels(frame, Filled(10, 8, {0, 0, 0})));
}

TEST(FrameRender, WatermarksDrawInArrayOrder) {
  vt::TempDir dir;
  const std::string red = (dir / "r.bmp").string(), blue = (dir / "b.bmp").string();
  ASSERT_TRUE(SaveBmpFile(red, Filled(2, 2, {0, 0, 255})));
  ASSERT_TRUE(SaveBmpFile(blue, Filled(2, 2, {255, 0, 0})));
  TlvFilesRecord rec;
  rec.Watermarks = {PictureMark(red, 0, 0), PictureMark(blue, 1, 0)};
  TBitmap24 frame = Filled(4, 2, {0, 0, 0});
  TFrameRenderer().Render(frame, 0, rec);
  EXPECT_EQ(Pixel(frame, 0, 0), (Px{0, 0, 254}));
  EXPECT_EQ(Pixel(frame, 1, 0), (Px{254, 0, 0})); // the later one lies on top: (254 + 255 * 255) >> 8 = 254 red 0
}

// A stored size other than the file's (the picture was resized in the
// watermark dialog) draws the picture at that size.
TEST(FrameRender, PictureScaledToStoredSize) {
  vt::TempDir dir;
  const std::string pic = (dir / "p.bmp").string();
  ASSERT_TRUE(SaveBmpFile(pic, Filled(2, 2, {255, 255, 255})));
  TlvFilesRecord rec;
  rec.Watermarks = {PictureMark(pic, 1, 1)};
  rec.Watermarks[0].PicWidth = 6;
  rec.Watermarks[0].PicHeight = 4;
  TBitmap24 frame = Filled(10, 10, {0, 0, 0});
  TFrameRenderer().Render(frame, 0, rec);
  EXPECT_EQ(Changed(frame, Filled(10, 10, {0, 0, 0}), 0, 0, 10, 10), 24);
  EXPECT_EQ(Pixel(frame, 6, 4), (Px{254, 254, 254}));
  EXPECT_EQ(Pixel(frame, 7, 4), (Px{0, 0, 0}));
}

// Resizing interpolates when enlarging and averages when shrinking.
TEST(FrameRender, PictureResizeInterpolatesAndAverages) {
  vt::TempDir dir;
  const std::string pic = (dir / "p.bmp").string();
  TBitmap24 halves = Filled(4, 2, {0, 0, 0}); // left half black, right half white
  for (int y = 0; y < 2; ++y)
    std::memset(halves.ScanLine(y) + 6, 255, 6);
  ASSERT_TRUE(SaveBmpFile(pic, halves));
  struct TCase {
    int Width, Height;
    std::vector<uint8_t> Row; // grey levels of the top row, after blending at full opacity
  };
  // Blending at opacity 255 gives v * 255 >> 8.
  const TCase cases[] = {
      {2, 1, {0, 254}},                          // each output pixel averages its half
      {8, 2, {0, 0, 0, 63, 190, 254, 254, 254}}, // the edge is spread over the middle
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Width);
    TlvFilesRecord rec;
    rec.Watermarks = {PictureMark(pic, 0, 0)};
    rec.Watermarks[0].PicWidth = c.Width;
    rec.Watermarks[0].PicHeight = c.Height;
    TBitmap24 frame = Filled(10, 4, {0, 0, 0});
    TFrameRenderer().Render(frame, 0, rec);
    for (int x = 0; x < c.Width; ++x)
      EXPECT_EQ(Pixel(frame, x, 0)[1], c.Row[static_cast<size_t>(x)]) << "x=" << x;
    EXPECT_EQ(Pixel(frame, c.Width, 0)[1], 0) << "nothing beyond the resized picture";
  }
}

TEST(FrameRender, UnreadablePictureSkipsOnlyThatWatermark) {
  vt::TempDir dir;
  const std::string good = (dir / "good.bmp").string(), missing = (dir / "missing.bmp").string(),
                    junk = (dir / "junk.bmp").string();
  ASSERT_TRUE(SaveBmpFile(good, Filled(2, 2, {255, 255, 255})));
  {
    FILE *f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("BM not really", f);
    std::fclose(f);
  }
  TlvFilesRecord rec;
  rec.Brightness = 128;
  rec.Watermarks = {PictureMark(missing, 0, 0), PictureMark(junk, 0, 0), PictureMark(good, 4, 4)};
  TFrameRenderer r;
  std::vector<std::string> warnings;
  r.SetOnWarning([&](const std::string &msg) { warnings.push_back(msg); });
  for (int frameNo = 0; frameNo < 3; ++frameNo) {
    TBitmap24 frame = Filled(8, 8, {100, 100, 100});
    r.Render(frame, frameNo * 40'000, rec);
    TBitmap24 expected = Filled(8, 8, {100, 100, 100});
    ApplyBrightnessContrastSaturation(expected, 128, 0, 255);
    EXPECT_EQ(Pixel(frame, 0, 0), Pixel(expected, 0, 0)) << "effects still applied";
    EXPECT_EQ(Pixel(frame, 5, 5), (Px{254, 254, 254})) << "later watermark still drawn";
  }
  ASSERT_EQ(warnings.size(), 2u) << "each unreadable file reported once";
  EXPECT_NE(warnings[0].find("missing.bmp"), std::string::npos);
  EXPECT_NE(warnings[1].find("junk.bmp"), std::string::npos);
}

// The cache gives what reading the file for every frame would give: a
// settled file is read once, a changed one is read again, and a file that
// changed moments before it was read is not trusted at all.
TEST(FrameRender, PictureCacheFollowsTheFile) {
  vt::TempDir dir;
  const std::filesystem::path pic = dir / "p.bmp";
  TlvFilesRecord rec;
  rec.Watermarks = {PictureMark(pic.string(), 0, 0)};
  TFrameRenderer r;
  r.SetOnWarning([](const std::string &) {});
  auto render = [&] {
    TBitmap24 frame = Filled(2, 2, {0, 0, 0});
    r.Render(frame, 0, rec);
    return Pixel(frame, 1, 1);
  };
  auto rewrite = [&](uint8_t v) { // same size, same (old) modification time
    ASSERT_TRUE(SaveBmpFile(pic, Filled(2, 2, {v, v, v})));
    MakeOld(pic);
  };

  // Rewrites within one tick of the file clock leave every time the same;
  // they are still seen because a file that new is never trusted.
  for (uint8_t v : {30, 60, 90}) {
    rewrite(v);
    const auto seen = static_cast<uint8_t>((v * 255) >> 8);
    EXPECT_EQ(render(), (Px{seen, seen, seen}));
  }
  EXPECT_EQ(r.Pictures().Reads(), 3u);

  // A settled file is read once; a later rewrite shows in its change time.
  r.Pictures().SetSettleMargin(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20)); // past the file clock's tick
  rewrite(10);
  EXPECT_EQ(render(), (Px{9, 9, 9}));
  EXPECT_EQ(render(), (Px{9, 9, 9}));
  EXPECT_EQ(r.Pictures().Reads(), 4u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rewrite(100);
  EXPECT_EQ(render(), (Px{99, 99, 99}));

  // Replaced by another file, then removed.
  const std::filesystem::path other = dir / "q.bmp";
  ASSERT_TRUE(SaveBmpFile(other, Filled(2, 2, {50, 50, 50})));
  std::filesystem::rename(other, pic);
  EXPECT_EQ(render(), (Px{49, 49, 49}));
  std::filesystem::remove(pic);
  EXPECT_EQ(render(), (Px{0, 0, 0}));
  EXPECT_EQ(r.Pictures().Count(), 0u);
}

TEST(TextWatermark, OpaqueBackground) {
  const TTextExtent ext = MeasureWatermarkText(TextMark("Ab", 0, 0, 0, 0).Font, "Ab");
  ASSERT_GT(ext.Width, 0);
  ASSERT_GT(ext.Height, 0);
  TWmRec wm = TextMark("Ab", 5, 4, ext.Width, ext.Height);
  wm.BackOpaque = true;
  wm.BackColor = MakeColorRef(200, 100, 50);
  const TBitmap24 black = Filled(80, 60, {0, 0, 0});
  TBitmap24 frame = black;
  DrawTextWatermark(frame, wm);
  // Every pixel of the box changed (background or text), none outside it.
  EXPECT_EQ(Changed(frame, black, 5, 4, 5 + ext.Width, 4 + ext.Height), ext.Width * ext.Height);
  EXPECT_EQ(Changed(frame, black, 0, 0, 80, 60), ext.Width * ext.Height);
  // Background: 255/256 of (red 200, green 100, blue 50); text pixels are yellow-ish.
  EXPECT_EQ(Pixel(frame, 5, 4 + ext.Height - 1), (Px{49, 99, 199}));
  int yellow = 0;
  for (int y = 4; y < 4 + ext.Height; ++y)
    for (int x = 5; x < 5 + ext.Width; ++x) {
      const Px p = Pixel(frame, x, y);
      yellow += p[2] > 240 && p[1] > 240 && p[0] < 60;
    }
  EXPECT_GT(yellow, 10);
}

TEST(TextWatermark, TransparentBackgroundChangesOnlyText) {
  const TBitmap24 src = RandomPicture(90, 40, 4);
  TWmRec wm = TextMark("Hello", -7, -3, 0, 0);
  const TTextExtent ext = MeasureWatermarkText(wm.Font, wm.Text);
  wm.TextWidth = ext.Width;
  wm.TextHeight = ext.Height;
  wm.TextOpacity = 255;
  TBitmap24 frame = src;
  DrawTextWatermark(frame, wm);
  const int changed = Changed(frame, src, 0, 0, 90, 40);
  EXPECT_GT(changed, 20);
  // A pixel blended with itself stays the same, so only text pixels change.
  EXPECT_LT(changed, ext.Width * ext.Height);
  EXPECT_EQ(Changed(frame, src, ext.Width - 7, 0, 90, 40), 0) << "nothing right of the box";
  EXPECT_EQ(Changed(frame, src, 0, ext.Height - 3, 90, 40), 0) << "nothing below the box";

  // Opacity 0 leaves the frame as it was.
  wm.TextOpacity = 0;
  frame = src;
  DrawTextWatermark(frame, wm);
  EXPECT_TRUE(SamePixels(frame, src));
  // Over a black frame with a transparent background only text pixels change.
  wm.TextOpacity = 255;
  wm.TextX = wm.TextY = 0;
  const TBitmap24 black = Filled(90, 40, {0, 0, 0});
  frame = black;
  DrawTextWatermark(frame, wm);
  const int onBlack = Changed(frame, black, 0, 0, 90, 40);
  EXPECT_GT(onBlack, 20);
  EXPECT_LT(onBlack, ext.Width * ext.Height / 2);
  // Fully off the frame: nothing.
  wm.TextX = 90;
  frame = black;
  DrawTextWatermark(frame, wm);
  EXPECT_TRUE(SamePixels(frame, black));
}

TEST(TextWatermark, ResizedBoxStretchesText) {
  TWmRec wm = TextMark("I", 0, 0, 0, 0);
  const TTextExtent ext = MeasureWatermarkText(wm.Font, wm.Text);
  const TBitmap24 black = Filled(200, 60, {0, 0, 0});
  TBitmap24 natural = black, wide = black;
  wm.TextWidth = ext.Width;
  wm.TextHeight = ext.Height;
  DrawTextWatermark(natural, wm);
  wm.TextWidth = ext.Width * 8;
  DrawTextWatermark(wide, wm);
  EXPECT_EQ(Changed(natural, black, ext.Width, 0, 200, 60), 0);
  EXPECT_GT(Changed(wide, black, ext.Width * 4, 0, 200, 60), 0) << "the glyph is spread over the wider box";
}

TEST(TextWatermark, DrawsOnWorkerThread) {
  TlvFilesRecord rec;
  rec.Watermarks = {TextMark("worker", 2, 2, 100, 30)};
  rec.Watermarks[0].BackOpaque = true;
  rec.Watermarks[0].BackColor = MakeColorRef(0, 0, 255);
  TBitmap24 frame = Filled(120, 40, {0, 0, 0});
  THookInfo hook;
  hook.Bitmap = &frame;
  hook.PTS = 0;
  std::thread([&] { RenderHookFrame(hook, rec); }).join();
  EXPECT_EQ(Changed(frame, Filled(120, 40, {0, 0, 0}), 0, 0, 120, 40), 100 * 30);
}
