// Picture effects: the tables against hand-computed values, the passes on
// whole pictures, blending with clipping, the fit rule, and the vectorised
// loops against the plain ones.

#include "Bitmaps.h"
#include "Effects.h"
#include "core/Bitmap24.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using vt::Pixel;
using vt::RandomPicture;
using vt::SamePixels;

TBitmap24 Filled(int w, int h, uint8_t blue, uint8_t green, uint8_t red) {
  TBitmap24 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *p = b.ScanLine(y) + 3 * x;
      p[0] = blue;
      p[1] = green;
      p[2] = red;
    }
  return b;
}

// Runs a test body once with the vectorised loops (when the CPU has them)
// and once with the plain ones.
class EffectsLoops : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    if (!GetParam() && !effects_detail::HaveVectorLoops())
      GTEST_SKIP() << "no AVX-512 VBMI on this CPU";
    FOld = effects_detail::ForcePlainLoops(GetParam());
  }
  void TearDown() override { effects_detail::ForcePlainLoops(FOld); }
  bool FOld = false;
};
INSTANTIATE_TEST_SUITE_P(Loops, EffectsLoops, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Plain" : "Vector"; });

} // namespace

TEST(EffectTables, ContrastHandValues) {
  struct Case {
    int contrast, index, expected;
  } cases[] = {
      {0, 0, 0},       {0, 128, 128},  {0, 255, 255}, // k = cos 0 = 1: identity
      {50, 128, 111},                                 // k = 1/cos(pi/4) = 1.4142: 170 - 42 * 1.4142 = 110.6
      {50, 200, 212},                                 // 170 + 30 * 1.4142 = 212.4
      {-50, 0, 50},                                   // k = cos(pi/4) = 0.7071: 170 - 120.2 = 49.8
      {-50, 255, 230},                                // 170 + 60.1
      {99, 168, 43},                                  // k = 1/sin(pi/200) = 63.66: 170 - 127.3
      {99, 169, 106},  {99, 170, 170}, {99, 171, 234}, {99, 172, 255}, {99, 167, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(MakeBcsTables(256, c.contrast, 255).Contrast[c.index], c.expected)
        << "contrast " << c.contrast << " index " << c.index;
}

TEST(EffectTables, ContrastLimits) {
  // 100 is a right angle (1/cos explodes): it acts as 99.
  const TBcsTables at100 = MakeBcsTables(300, 100, 200), at99 = MakeBcsTables(300, 99, 200);
  EXPECT_EQ(at100.Contrast, at99.Contrast);
  EXPECT_EQ(at100.Brightness, at99.Brightness);
  // -100: k = cos(-pi/2) ~ 0, every entry is the pivot.
  for (uint8_t v : MakeBcsTables(255, -100, 255).Contrast)
    EXPECT_EQ(v, 170);
  // Out-of-range values are clamped, not extrapolated.
  EXPECT_EQ(MakeBcsTables(255, 1000, 255).Contrast, at99.Contrast);
  EXPECT_EQ(MakeBcsTables(2000, 0, 255).Brightness, MakeBcsTables(512, 0, 255).Brightness);
  EXPECT_EQ(MakeBcsTables(255, 0, 99999).Saturation, MakeBcsTables(255, 0, 512).Saturation);
}

TEST(EffectTables, BrightnessHandValues) {
  // Brightness 256 is the identity.
  const TBcsTables id = MakeBcsTables(256, 0, 255);
  for (int j = 0; j < 256; ++j)
    ASSERT_EQ(id.Brightness[j], j);
  // The neutral 255: d = (1 + 255 j) / 256, so j >= 2 maps to j - 1 and 1 stays 1.
  const TBcsTables n = MakeBcsTables(255, 0, 255);
  EXPECT_EQ(n.Brightness[0], 0);
  EXPECT_EQ(n.Brightness[1], 1);
  EXPECT_EQ(n.Brightness[2], 1);
  EXPECT_EQ(n.Brightness[255], 254);
  // 0: d = 256 / 256 = 1 for every j. 512: d = (512 j - 256) / 256 = 2j - 1 (j = 0: -1 -> 0).
  EXPECT_EQ(MakeBcsTables(0, 0, 255).Brightness[200], 1);
  const TBcsTables b512 = MakeBcsTables(512, 0, 255);
  EXPECT_EQ(b512.Brightness[0], 0);
  EXPECT_EQ(b512.Brightness[1], 1);
  EXPECT_EQ(b512.Brightness[100], 199);
  EXPECT_EQ(b512.Brightness[128], 255);
  // Brightness goes through the contrast curve: C(50)[128] = 111.
  EXPECT_EQ(MakeBcsTables(256, 50, 255).Brightness[128], 111);
}

TEST(EffectTables, ExposureHandValues) {
  // q = round((1 - exp(-i e / 16384)) * 256); E = i + (q (255 - i)) >> 8.
  const auto e512 = MakeExposureTable(512);
  EXPECT_EQ(e512[0], 0);
  EXPECT_EQ(e512[1], 8);     // q = round(256 (1 - e^(-1/32))) = 8; 1 + 8 * 254 / 256
  EXPECT_EQ(e512[2], 17);    // q = 16; 2 + 16 * 253 / 256 = 2 + 15
  EXPECT_EQ(e512[16], 110);  // q = 101; 16 + 101 * 239 / 256 = 16 + 94 (truncated)
  EXPECT_EQ(e512[128], 252); // q = 251; 128 + 251 * 127 / 256 = 128 + 124
  EXPECT_EQ(e512[255], 255);
  for (int i = 1; i < 255; ++i)
    EXPECT_GT(e512[i], i) << i; // every dark and mid value brightens
  const auto dark = MakeExposureTable(-255);
  EXPECT_EQ(dark[254], 203); // q = round(256 (1 - e^3.953)) = -13079; 254 - 13079 / 256
  EXPECT_EQ(dark[128], 0);
  EXPECT_EQ(dark[255], 255);
  // 0 and NaN are the identity.
  for (double e : {0.0, std::nan("")}) {
    const auto t = MakeExposureTable(e);
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(t[i], i);
  }
}

TEST_P(EffectsLoops, NeutralAndPivot) {
  const TBitmap24 src = RandomPicture(67, 5, 1);
  // Brightness 256, contrast 0, saturation 255 change nothing: S[x] = x for
  // saturation 255 (255 (x+1) >> 8 = x) and the grey term is 0.
  TBitmap24 pic = src;
  ApplyBrightnessContrastSaturation(pic, 256, 0, 255);
  EXPECT_TRUE(SamePixels(pic, src));
  // Contrast -100 flattens every channel of every pixel to 170.
  ApplyBrightnessContrastSaturation(pic, 255, -100, 255);
  for (int y = 0; y < pic.Height(); ++y)
    for (int x = 0; x < pic.Width(); ++x)
      ASSERT_EQ(Pixel(pic, x, y), (std::array<uint8_t, 3>{170, 170, 170})) << x << "," << y;
  // Exposure 0 is the identity.
  pic = src;
  ApplyExposure(pic, 0);
  EXPECT_TRUE(SamePixels(pic, src));
}

TEST_P(EffectsLoops, SaturationHandValues) {
  // Pixel (b, g, r) = (10, 20, 60): s = 90, l = 30. Brightness 256, contrast 0.
  struct Case {
    int saturation;
    std::array<uint8_t, 3> expected;
  } cases[] = {
      {0, {30, 30, 30}},   // S = 0: grey l
      {255, {10, 20, 60}}, // S[x] = x, G = 30 - 30 = 0
      {512, {0, 10, 90}},  // S[x] = 2 (x + 1), G = 30 - 62 = -32: -10 -> 0, 10, 90
      {384, {0, 15, 75}},  // S = (384 (x+1)) >> 8: 16, 31, 91; G = 30 - 46 = -16
  };
  for (const Case &c : cases) {
    TBitmap24 pic = Filled(70, 2, 10, 20, 60);
    ApplyBrightnessContrastSaturation(pic, 256, 0, c.saturation);
    EXPECT_EQ(Pixel(pic, 0, 0), c.expected) << "saturation " << c.saturation;
    EXPECT_EQ(Pixel(pic, 69, 1), c.expected) << "saturation " << c.saturation;
  }
}

TEST_P(EffectsLoops, ExposurePass) {
  TBitmap24 pic = Filled(65, 3, 0, 1, 128);
  pic.ScanLine(2)[3 * 64] = 255;
  ApplyExposure(pic, 512);
  EXPECT_EQ(Pixel(pic, 0, 0), (std::array<uint8_t, 3>{0, 8, 252}));
  EXPECT_EQ(Pixel(pic, 64, 2), (std::array<uint8_t, 3>{255, 8, 252}));
}

// The passes agree with a per-pixel reading of the tables, on pictures whose
// widths exercise the vector loop's 64-pixel blocks and the tails, for a
// spread of values.
TEST_P(EffectsLoops, PassesMatchTables) {
  std::mt19937 rng(7);
  for (int width : {1, 63, 64, 65, 130, 191}) {
    for (int round = 0; round < 20; ++round) {
      const int b = static_cast<int>(rng() % 513), c = static_cast<int>(rng() % 201) - 100,
                s = static_cast<int>(rng() % 513);
      const double e = static_cast<int>(rng() % 768) - 255;
      const TBitmap24 src = RandomPicture(width, 3, rng());
      TBitmap24 pic = src;
      ApplyBrightnessContrastSaturation(pic, b, c, s);
      TBitmap24 exp = src;
      ApplyExposure(exp, e);
      const TBcsTables t = MakeBcsTables(b, c, s);
      const auto et = MakeExposureTable(e);
      for (int y = 0; y < src.Height(); ++y)
        for (int x = 0; x < width; ++x) {
          const auto in = Pixel(src, x, y), out = Pixel(pic, x, y), ex = Pixel(exp, x, y);
          const int sum = in[0] + in[1] + in[2];
          for (int k = 0; k < 3; ++k) {
            const int v = std::clamp(t.Grey[sum] + t.Saturation[in[k]], 0, 255);
            ASSERT_EQ(out[k], t.Brightness[v]) << "b " << b << " c " << c << " s " << s << " at " << x;
            ASSERT_EQ(ex[k], et[in[k]]) << "e " << e << " at " << x;
          }
        }
    }
  }
}

TEST(EffectLoops, VectorMatchesPlainOnRows) {
  if (!effects_detail::HaveVectorLoops())
    GTEST_SKIP() << "no AVX-512 VBMI on this CPU";
  std::mt19937 rng(3);
  std::vector<uint8_t> a(3 * 300 + 64), v;
  for (int round = 0; round < 300; ++round) {
    const TBcsTables t = MakeBcsTables(static_cast<int>(rng() % 513), static_cast<int>(rng() % 201) - 100,
                                       static_cast<int>(rng() % 513));
    const auto et = MakeExposureTable(static_cast<int>(rng() % 768) - 255);
    const int n = static_cast<int>(rng() % 300);
    for (auto &x : a)
      x = static_cast<uint8_t>(rng());
    v = a;
    effects_detail::BcsRowPlain(a.data(), n, t);
    effects_detail::BcsRowVector(v.data(), n, t);
    ASSERT_EQ(a, v) << "bcs round " << round; // includes the bytes past the row: untouched by both
    effects_detail::ExposureRowPlain(a.data(), n, et);
    effects_detail::ExposureRowVector(v.data(), n, et);
    ASSERT_EQ(a, v) << "exposure round " << round;
  }
}

TEST(Blend, OpacityHandValues) {
  struct Case {
    int opacity;
    uint8_t expected; // destination 100, source 200
  } cases[] = {
      {0, 100},   // unchanged
      {255, 199}, // (100 + 255 * 200) >> 8 = 199.6 -> 199
      {128, 150}, // (128 * 100 + 128 * 200) >> 8
      {-7, 100},  // clamped to 0
      {999, 199}, // clamped to 255
  };
  for (const Case &c : cases) {
    TBitmap24 dst = Filled(4, 4, 100, 100, 100);
    BlendPicture(dst, Filled(2, 2, 200, 200, 200), 1, 1, c.opacity);
    EXPECT_EQ(Pixel(dst, 1, 1)[0], c.expected) << c.opacity;
    EXPECT_EQ(Pixel(dst, 2, 2)[2], c.expected) << c.opacity;
    EXPECT_EQ(Pixel(dst, 0, 0)[0], 100);
    EXPECT_EQ(Pixel(dst, 3, 3)[0], 100);
  }
  // 255 gives 255/256 of the source over black.
  TBitmap24 black = Filled(1, 1, 0, 0, 0);
  BlendPicture(black, Filled(1, 1, 255, 128, 1), 0, 0, 255);
  EXPECT_EQ(Pixel(black, 0, 0), (std::array<uint8_t, 3>{254, 127, 0}));
}

// Clipping at every edge against a per-pixel reference: every source pixel
// whose place lies inside the destination is blended there, nothing else
// changes.
TEST(Blend, ClipsAtEveryEdge) {
  const int dw = 9, dh = 7, sw = 4, sh = 3;
  TBitmap24 src(sw, sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x)
      for (int k = 0; k < 3; ++k)
        src.ScanLine(y)[3 * x + k] = static_cast<uint8_t>(40 * x + 80 * y + k + 1);
  const TBitmap24 base = RandomPicture(dw, dh, 11);
  const int offsets[] = {INT_MIN, -100, -5, -4, -3, -1, 0, 1, 5, 6, 7, 8, 9, 100, INT_MAX};
  for (int ox : offsets)
    for (int oy : offsets) {
      TBitmap24 dst = base;
      BlendPicture(dst, src, ox, oy, 255);
      for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
          const long long sx = static_cast<long long>(x) - ox, sy = static_cast<long long>(y) - oy;
          const bool inside = sx >= 0 && sx < sw && sy >= 0 && sy < sh;
          for (int k = 0; k < 3; ++k) {
            const int d = base.ScanLine(y)[3 * x + k];
            const int expected = inside ? (d + 255 * src.ScanLine(static_cast<int>(sy))[3 * sx + k]) >> 8 : d;
            ASSERT_EQ(dst.ScanLine(y)[3 * x + k], expected)
                << "offset " << ox << "," << oy << " pixel " << x << "," << y;
          }
        }
    }
  // At (0, 0) the source's first row and column land on the frame's.
  TBitmap24 dst = Filled(dw, dh, 0, 0, 0);
  BlendPicture(dst, src, 0, 0, 255);
  EXPECT_EQ(Pixel(dst, 0, 0), (std::array<uint8_t, 3>{0, 1, 2})); // (1, 2, 3) * 255 / 256
}

TEST(Fit, Rule) {
  struct Case {
    int sw, sh;
    TRect dst, expected;
  } cases[] = {
      {640, 480, {0, 0, 420, 303}, {8, 0, 412, 303}},     // full height, inset (420 - 404.0) / 2 = 8
      {1920, 1080, {0, 0, 420, 303}, {0, 33, 420, 270}},  // full width, inset (303 - 236.25) / 2 = 33.4
      {100, 100, {10, 20, 110, 120}, {10, 20, 110, 120}}, // same shape
      {4, 2, {0, 0, 4, 5}, {0, 2, 4, 3}},                 // inset 1.5 -> 2 (halves to even)
      {4, 2, {0, 0, 4, 3}, {0, 0, 4, 3}},                 // inset 0.5 -> 0
      {0, 0, {0, 0, 420, 303}, {0, 0, 420, 303}},         // no source size: the destination
      {640, 480, {5, 5, 5, 9}, {5, 5, 5, 9}},             // empty destination
  };
  for (const Case &c : cases)
    EXPECT_EQ(FitRect(c.sw, c.sh, c.dst), c.expected) << c.sw << "x" << c.sh;
}
