// BGR24 rows back into 4:2:0 YUV: known colours, a round trip through the
// scaler's own picture-to-RGB conversion, bands, odd sizes, and the vector
// loops against the plain ones.
#include "TestSupport.h"
#include "core/AVOwners.h"
#include "video/PixelConvert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

// A planar 4:2:0 picture in plain vectors, filled with a marker byte.
struct Planes420 {
  int Width, Height;
  std::vector<uint8_t> Y, U, V;
  uint8_t *Data[3];
  int Strides[3];
  Planes420(int w, int h, uint8_t fill = 0xEE)
      : Width(w), Height(h), Y(static_cast<size_t>(w) * h, fill),
        U(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2), fill),
        V(U.size(), fill), Data{Y.data(), U.data(), V.data()}, Strides{w, (w + 1) / 2, (w + 1) / 2} {}
};

std::vector<uint8_t> RandomBGR(int h, ptrdiff_t stride, unsigned seed) {
  std::vector<uint8_t> bgr(static_cast<size_t>(stride) * h);
  std::mt19937 rng(seed);
  for (uint8_t &b : bgr)
    b = static_cast<uint8_t>(rng());
  return bgr;
}

void Convert(const std::vector<uint8_t> &bgr, ptrdiff_t stride, Planes420 &out, bool full, int top = 0,
             int bottom = -1) {
  if (bottom < 0)
    bottom = out.Height;
  BGR24ToYUV420(bgr.data() + top * stride, stride, out.Width, top, bottom, out.Data, out.Strides, full);
}

struct ForcePlain {
  bool Before;
  explicit ForcePlain(bool force) : Before(pixel_convert_detail::ForcePlainLoops(force)) {}
  ~ForcePlain() { pixel_convert_detail::ForcePlainLoops(Before); }
};

TEST(PixelConvert, KnownColoursInBothRanges) {
  struct Case {
    uint8_t B, G, R;
    bool Full;
    int Y, U, V;
  } cases[] = {
      {255, 255, 255, false, 235, 128, 128}, {0, 0, 0, false, 16, 128, 128},
      {128, 128, 128, false, 126, 128, 128}, {0, 0, 255, false, 82, 90, 240},
      {0, 255, 0, false, 145, 54, 34},       {255, 0, 0, false, 41, 240, 110},
      {255, 255, 255, true, 255, 128, 128},  {0, 0, 0, true, 0, 128, 128},
      {255, 0, 0, true, 29, 255, 107}, // full-range blue rounds above 255 and is clamped
      {0, 0, 255, true, 76, 85, 255},
  };
  for (bool plain : {false, true}) {
    ForcePlain force(plain);
    for (const Case &c : cases) {
      const int w = 24, h = 4; // wide enough for the vector loops
      std::vector<uint8_t> bgr(static_cast<size_t>(w) * 3 * h);
      for (size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = c.B;
        bgr[i + 1] = c.G;
        bgr[i + 2] = c.R;
      }
      Planes420 out(w, h);
      Convert(bgr, w * 3, out, c.Full);
      SCOPED_TRACE(testing::Message() << "bgr " << int(c.B) << "," << int(c.G) << "," << int(c.R)
                                      << (c.Full ? " full" : " limited") << (plain ? " plain" : " vector"));
      for (uint8_t y : out.Y)
        ASSERT_NEAR(y, c.Y, 1);
      for (size_t i = 0; i < out.U.size(); ++i) {
        ASSERT_NEAR(out.U[i], c.U, 1);
        ASSERT_NEAR(out.V[i], c.V, 1);
      }
    }
  }
}

// Every size class the loops treat apart: tails shorter than a vector step,
// odd widths and heights, single rows and columns; and bands that start
// inside the picture. The vector loops must give the plain loops' bytes and
// leave every row outside the band alone.
TEST(PixelConvert, VectorLoopsMatchPlainLoopsOnEverySizeAndBand) {
  struct Case {
    int W, H, Top, Bottom;
  } cases[] = {{1, 1, 0, 1},     {2, 2, 0, 2},    {7, 3, 0, 3},    {8, 2, 0, 2},  {9, 4, 0, 4},
               {10, 2, 0, 2},    {17, 5, 0, 5},   {33, 6, 2, 4},   {64, 8, 4, 8}, {101, 9, 2, 9},
               {640, 12, 0, 12}, {1921, 7, 2, 7}, {1920, 10, 6, 8}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " rows " << c.Top << ".." << c.Bottom);
    const ptrdiff_t stride = (c.W * 3 + 3) & ~3;
    const std::vector<uint8_t> bgr = RandomBGR(c.H, stride, static_cast<unsigned>(c.W * 31 + c.H));
    for (bool full : {false, true}) {
      Planes420 vec(c.W, c.H), plain(c.W, c.H);
      {
        ForcePlain force(false);
        Convert(bgr, stride, vec, full, c.Top, c.Bottom);
      }
      {
        ForcePlain force(true);
        Convert(bgr, stride, plain, full, c.Top, c.Bottom);
      }
      EXPECT_EQ(vec.Y, plain.Y);
      EXPECT_EQ(vec.U, plain.U);
      EXPECT_EQ(vec.V, plain.V);
      for (int y = 0; y < c.H; ++y) {
        if (y >= c.Top && y < c.Bottom)
          continue;
        for (int x = 0; x < c.W; ++x)
          ASSERT_EQ(vec.Y[static_cast<size_t>(y) * c.W + x], 0xEE) << "row " << y << " column " << x;
      }
      const int cw = (c.W + 1) / 2;
      for (int y = 0; y < (c.H + 1) / 2; ++y) {
        if (y >= c.Top / 2 && y < (c.Bottom + 1) / 2)
          continue;
        for (int x = 0; x < cw; ++x)
          ASSERT_EQ(vec.U[static_cast<size_t>(y) * cw + x], 0xEE) << "chroma row " << y << " column " << x;
      }
    }
  }
}

// yuv420p -> BGR24 with the scaler (the conversion the hook path uses) and
// back: the picture comes back within rounding. Chroma is flat over each 2x2
// block as the scaler's conversion assumes, so the block means give it back.
TEST(PixelConvert, RoundTripThroughTheScalerKeepsThePicture) {
  vt::LoadLibrariesOrFail();
  const int w = 96, h = 48;
  for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P}) {
    const bool full = format == AV_PIX_FMT_YUVJ420P;
    Planes420 source(w, h);
    std::mt19937 rng(7);
    // Colours well inside the gamut (no clipping in RGB).
    for (uint8_t &y : source.Y)
      y = static_cast<uint8_t>(full ? 60 + rng() % 130 : 70 + rng() % 110);
    for (size_t i = 0; i < source.U.size(); ++i) {
      source.U[i] = static_cast<uint8_t>(118 + rng() % 20);
      source.V[i] = static_cast<uint8_t>(118 + rng() % 20);
    }
    const int stride = w * 3;
    std::vector<uint8_t> bgr(static_cast<size_t>(stride) * h + 64);
    const TSwsPtr sws(ff.sws_getContext(w, h, format, w, h, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    ASSERT_NE(sws, nullptr);
    uint8_t *dst[4] = {bgr.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {stride, 0, 0, 0};
    const uint8_t *src[4] = {source.Data[0], source.Data[1], source.Data[2], nullptr};
    const int srcStride[4] = {source.Strides[0], source.Strides[1], source.Strides[2], 0};
    ff.sws_scale(sws.get(), src, srcStride, 0, h, dst, dstStride);

    Planes420 back(w, h);
    Convert(bgr, stride, back, full);
    int worstY = 0, worstC = 0;
    for (size_t i = 0; i < source.Y.size(); ++i)
      worstY = std::max(worstY, std::abs(source.Y[i] - back.Y[i]));
    for (size_t i = 0; i < source.U.size(); ++i)
      worstC = std::max({worstC, std::abs(source.U[i] - back.U[i]), std::abs(source.V[i] - back.V[i])});
    EXPECT_LE(worstY, 2) << (full ? "yuvj420p" : "yuv420p");
    EXPECT_LE(worstC, 2) << (full ? "yuvj420p" : "yuv420p");
  }
}

TEST(PixelConvert, RefusesBadArgumentsWithoutWriting) {
  Planes420 out(16, 4);
  const std::vector<uint8_t> bgr(16 * 3 * 4, 200);
  BGR24ToYUV420(bgr.data(), 48, 16, 1, 4, out.Data, out.Strides, false); // odd top
  BGR24ToYUV420(bgr.data(), 48, 0, 0, 4, out.Data, out.Strides, false);  // no width
  BGR24ToYUV420(bgr.data(), 48, 16, 2, 2, out.Data, out.Strides, false); // empty band
  BGR24ToYUV420(nullptr, 48, 16, 0, 4, out.Data, out.Strides, false);
  for (uint8_t b : out.Y)
    ASSERT_EQ(b, 0xEE);
  EXPECT_FALSE(CanConvertBGR24To(AV_PIX_FMT_YUV422P));
  EXPECT_FALSE(CanConvertBGR24To(AV_PIX_FMT_NV12));
}

} // namespace
