#pragma once
// Picture effects on 24-bit blue-green-red pictures: brightness, contrast
// and saturation in one table-driven pass, exposure in one pass, blending of
// one picture onto another at a signed offset with an opacity, and the rule
// that fits a picture into a rectangle keeping its aspect ratio.
//
// The pixel passes change the picture in place; every table is built once
// per call from the given values, so the functions are safe to call from
// any thread on pictures that the caller alone touches (the frame hook runs
// them on the conversion's worker thread, the crop dialog on its own).

#include <array>
#include <cstddef>
#include <cstdint>

class TBitmap24;

// A view on 24-bit pixels: three bytes per pixel (blue, green, red), rows
// Stride bytes apart, top row first. TBitmap24 and a QImage of
// Format_BGR888 both have this layout.
struct TPixels24 {
  uint8_t *Bits = nullptr;
  int Width = 0;
  int Height = 0;
  ptrdiff_t Stride = 0;
};
struct TConstPixels24 {
  const uint8_t *Bits = nullptr;
  int Width = 0;
  int Height = 0;
  ptrdiff_t Stride = 0;
};
TPixels24 PixelsOf(TBitmap24 &bitmap);
TConstPixels24 PixelsOf(const TBitmap24 &bitmap);
inline TConstPixels24 ConstPixels(const TPixels24 &p) {
  return {p.Bits, p.Width, p.Height, p.Stride};
}

// Effect ranges and neutral values. The pass functions clamp their inputs to
// these ranges. Note that applying brightness 255 is not the identity (it
// maps 255 to 254): callers skip a pass whose values are all neutral.
constexpr int kBrightnessMin = 0, kBrightnessMax = 512, kBrightnessNeutral = 255;
constexpr int kContrastMin = -100, kContrastMax = 100, kContrastNeutral = 0;
constexpr int kSaturationMin = 0, kSaturationMax = 512, kSaturationNeutral = 255;
constexpr int kExposureMin = -255, kExposureMax = 512, kExposureNeutral = 0;

inline bool BcsIsNeutral(int brightness, int contrast, int saturation) {
  return brightness == kBrightnessNeutral && contrast == kContrastNeutral && saturation == kSaturationNeutral;
}

// The tables of the brightness/contrast/saturation pass, for the given
// values (clamped to their ranges). For a pixel (b, g, r) with s = b + g + r
// each channel x becomes Brightness[clamp(Grey[s] + Saturation[x], 0, 255)].
struct TBcsTables {
  std::array<uint8_t, 256> Contrast{};    // pivot 170
  std::array<uint8_t, 256> Brightness{};  // brightness then contrast
  std::array<uint16_t, 256> Saturation{}; // (saturation * (i + 1)) >> 8
  std::array<int32_t, 768> Grey{};        // [3l .. 3l+2] = l - Saturation[l]

  // The same tables arranged for the pixel loops (derived from the above):
  // Output[v + kOutputBias] = Brightness[clamp(v, 0, 255)] for every sum
  // the loop can form, so the clamp is part of the lookup; GreyLo/GreyHi
  // and SatLo/SatHi are the low and high bytes of l - Saturation[l] and of
  // Saturation[x] for the byte-wide lookups of the vector loop.
  static constexpr int kOutputBias = 512;
  std::array<uint8_t, 1280> Output{};
  std::array<uint8_t, 256> GreyLo{}, GreyHi{}, SatLo{}, SatHi{};
};
TBcsTables MakeBcsTables(int brightness, int contrast, int saturation);

// The exposure table for e (clamped to its range; NaN counts as 0).
std::array<uint8_t, 256> MakeExposureTable(double exposure);

// Brightness (0..512, 255 neutral), contrast (-100..100, 0 neutral) and
// saturation (0..512, 255 neutral) in one pass over the picture.
void ApplyBrightnessContrastSaturation(const TPixels24 &pic, int brightness, int contrast, int saturation);
void ApplyBrightnessContrastSaturation(TBitmap24 &pic, int brightness, int contrast, int saturation);

// Exposure (-255..512, 0 neutral) in one pass: every byte goes through the
// exposure table.
void ApplyExposure(const TPixels24 &pic, double exposure);
void ApplyExposure(TBitmap24 &pic, double exposure);

// Blends src onto dst with its top-left corner at (x, y) (either may be
// negative) and opacity 0..255 (clamped): every channel of the overlap
// becomes ((256 - a) * dst + a * src) >> 8. Parts outside dst are clipped;
// no overlap draws nothing. src and dst must not overlap in memory.
void BlendPicture(const TPixels24 &dst, const TConstPixels24 &src, int x, int y, int opacity);
void BlendPicture(TBitmap24 &dst, const TBitmap24 &src, int x, int y, int opacity);

// A rectangle: Left/Top inclusive, Right/Bottom exclusive.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TRect &) const = default;
};

// The largest rectangle of the source's aspect ratio centred in dst: full
// width with top and bottom inset, or full height with left and right inset
// (insets rounded to nearest, halves to even). When either size is not
// positive, dst itself.
TRect FitRect(int srcWidth, int srcHeight, const TRect &dst);

// The pixel loops behind the passes above, exposed so that tests can check
// that the vectorised loops agree with the plain ones. Each works on one
// row of count pixels (count * 3 bytes).
namespace effects_detail {
// True when the CPU runs the AVX-512 (VBMI) loops; they are used then.
bool HaveVectorLoops();
// Plain loops: only table lookups, additions and clamps.
void BcsRowPlain(uint8_t *row, int count, const TBcsTables &t);
void ExposureRowPlain(uint8_t *row, int count, const std::array<uint8_t, 256> &table);
// Vectorised loops; call only when HaveVectorLoops().
void BcsRowVector(uint8_t *row, int count, const TBcsTables &t);
void ExposureRowVector(uint8_t *row, int count, const std::array<uint8_t, 256> &table);
// Forces the plain loops (for tests and benchmarks); returns the old value.
bool ForcePlainLoops(bool force);
} // namespace effects_detail
