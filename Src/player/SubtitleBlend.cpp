/*
 * Turns subtitle palettes from RGB into studio-range YUV, then alpha-blends palette-indexed
 * rectangles into a 4:2:0 picture. Callers convert a palette once with PaletteToYUVA and then pass
 * it in a TSubRect to BlendSubRect. Luma is blended pixel by pixel. Chroma is blended per 2 x 2
 * block, with each pixel weighted by its own alpha.
 */
#include "player/SubtitleBlend.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr int kScaleBits = 10;
constexpr int kOneHalf = 1 << (kScaleBits - 1);
// Rounds a coefficient to 10-bit fixed point: Fix(0.5 * 224 / 255) = 450.
constexpr int Fix(double x) {
  return static_cast<int>(x * (1 << kScaleBits) + 0.5);
}

// Full-range RGB to studio-range Y (16..235) and Cb, Cr (16..240).
constexpr int LumaOf(int r, int g, int b) {
  // The 16 << kScaleBits term adds the studio black offset before the shift: black gives (512 +
  // 16384) >> 10 = 16, and white gives (879 * 255 + 16896) >> 10 = 235.
  return (Fix(0.29900 * 219.0 / 255.0) * r + Fix(0.58700 * 219.0 / 255.0) * g + Fix(0.11400 * 219.0 / 255.0) * b +
          (kOneHalf + (16 << kScaleBits))) >>
         kScaleBits;
}
constexpr int CbOf(int r, int g, int b) {
  // The rounded coefficients add up to 0 (-152 - 298 + 450), so any grey gives exactly 128; the
  // same holds for Cr (450 - 377 - 73).
  return ((-Fix(0.16874 * 224.0 / 255.0) * r - Fix(0.33126 * 224.0 / 255.0) * g + Fix(0.50000 * 224.0 / 255.0) * b +
           kOneHalf - 1) >>
          kScaleBits) +
         128;
}
constexpr int CrOf(int r, int g, int b) {
  return ((Fix(0.50000 * 224.0 / 255.0) * r - Fix(0.41869 * 224.0 / 255.0) * g - Fix(0.08131 * 224.0 / 255.0) * b +
           kOneHalf - 1) >>
          kScaleBits) +
         128;
}

} // namespace

void PaletteToYUVA(uint32_t *palette, int count) {
  for (int i = 0; i < count; ++i) {
    const uint32_t c = palette[i];
    const int a = static_cast<int>(c >> 24);
    const int r = static_cast<int>((c >> 16) & 0xff);
    const int g = static_cast<int>((c >> 8) & 0xff);
    const int b = static_cast<int>(c & 0xff);
    // Alpha is carried over unchanged into bits 24-31.
    palette[i] = PackYUVA(LumaOf(r, g, b), CbOf(r, g, b), CrOf(r, g, b), a);
  }
}

void BlendSubRect(uint8_t *const planes[3], const int linesizes[3], int width, int height, const TSubRect &rect) {
  if (!rect.Indexes || !rect.Palette || rect.Width <= 0 || rect.Height <= 0)
    return;
  // The rectangle is clipped to the picture; a rectangle wholly outside it draws nothing.
  const int x0 = std::max(rect.X, 0), y0 = std::max(rect.Y, 0);
  const int x1 = std::min(rect.X + rect.Width, width), y1 = std::min(rect.Y + rect.Height, height);
  if (x0 >= x1 || y0 >= y1)
    return;
  // The entry of a picture pixel; clear outside the rectangle.
  auto entry = [&](int x, int y) -> uint32_t {
    if (x < x0 || x >= x1 || y < y0 || y >= y1)
      return 0;
    // Index positions are relative to the rectangle's own origin, not to the clipped corner.
    const int index = rect.Indexes[(y - rect.Y) * rect.Linesize + (x - rect.X)];
    return index < rect.Colors ? rect.Palette[index] : 0;
  };

  for (int y = y0; y < y1; ++y) {
    uint8_t *row = planes[0] + static_cast<std::ptrdiff_t>(y) * linesizes[0];
    for (int x = x0; x < x1; ++x) {
      const uint32_t c = entry(x, y);
      const int a = static_cast<int>(c >> 24);
      if (a)
        row[x] = static_cast<uint8_t>((a * static_cast<int>((c >> 16) & 0xff) + (255 - a) * row[x] + 127) / 255);
    }
  }

  // Chroma: the four pixels of each block blend separately and average.
  const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
  // The block range covers every block touched by the clipped rectangle, including partly covered
  // ones at odd edges; blocks are also bounded by the rounded-up chroma size.
  for (int by = y0 / 2; by <= (y1 - 1) / 2 && by < chromaHeight; ++by) {
    uint8_t *urow = planes[1] + static_cast<std::ptrdiff_t>(by) * linesizes[1];
    uint8_t *vrow = planes[2] + static_cast<std::ptrdiff_t>(by) * linesizes[2];
    for (int bx = x0 / 2; bx <= (x1 - 1) / 2 && bx < chromaWidth; ++bx) {
      int alphaSum = 0, uSum = 0, vSum = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          // Pixels of the block outside the rectangle read as alpha 0 and count only through keep.
          const uint32_t c = entry(bx * 2 + dx, by * 2 + dy);
          const int a = static_cast<int>(c >> 24);
          alphaSum += a;
          uSum += a * static_cast<int>((c >> 8) & 0xff);
          vSum += a * static_cast<int>(c & 0xff);
        }
      if (!alphaSum)
        continue;
      // The old chroma is weighted by the alpha the four pixels leave over. For example, two
      // opaque pixels with U = 90 and two clear ones over an old value of 128 give (45900 + 510 *
      // 128 + 510) / 1020 = 109.
      const int keep = 4 * 255 - alphaSum;
      urow[bx] = static_cast<uint8_t>((uSum + keep * urow[bx] + 510) / 1020);
      vrow[bx] = static_cast<uint8_t>((vSum + keep * vrow[bx] + 510) / 1020);
    }
  }
}
