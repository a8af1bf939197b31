#pragma once
// Test helpers for 24-bit pictures: random content, single pixels and
// comparisons of the pixel bytes (row padding is not part of a picture).

#include "core/Bitmap24.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <random>

namespace vt {

using Px = std::array<uint8_t, 3>; // blue, green, red

inline Px Pixel(const TBitmap24 &b, int x, int y) {
  const uint8_t *p = b.ScanLine(y) + 3 * x;
  return {p[0], p[1], p[2]};
}

inline TBitmap24 RandomPicture(int w, int h, unsigned seed) {
  TBitmap24 b(w, h);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < b.ByteCount(); ++i)
    b.Bits()[i] = static_cast<uint8_t>(rng());
  return b;
}

inline bool SamePixels(const TBitmap24 &a, const TBitmap24 &b) {
  if (a.Width() != b.Width() || a.Height() != b.Height())
    return false;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(a.Width()) * 3) != 0)
      return false;
  return true;
}

} // namespace vt
