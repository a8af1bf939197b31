/*
 * Builds lookup tables for brightness/contrast/saturation and for exposure, then rewrites a
 * picture in place row by row, blends one picture onto another, and centres an aspect-kept
 * rectangle. Each pass builds its tables once and hands them read-only to ParallelRows; the lambda
 * gets a half-open range [top, bottom) of rows, and bands touch disjoint rows. On each pass,
 * UseVector picks the AVX-512 VBMI row loop or the plain one, from a cached CPU check and the
 * shared GForcePlain flag. The vector loops must give the same bytes as the plain ones, so they
 * reuse the same tables split into byte halves.
 */
#include "Effects.h"

#include "core/Bitmap24.h"
#include "core/ParallelRows.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Only x86-64 GCC/Clang builds get the vector loops; elsewhere the vector names forward to the
// plain loops.
#define VANTIC_EFFECTS_X86 1
#include <immintrin.h>
#endif

TPixels24 PixelsOf(TBitmap24 &bitmap) {
  return {bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.Stride()};
}

TConstPixels24 PixelsOf(const TBitmap24 &bitmap) {
  return {bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.Stride()};
}

namespace {

// Takes long long so 64-bit results such as the exposure value are clamped before narrowing.
int Clamp255(long long v) {
  return static_cast<int>(std::clamp<long long>(v, 0, 255));
}

// A null buffer or a non-positive side makes every pass return without touching anything.
bool Usable(const TPixels24 &p) {
  return p.Bits && p.Width > 0 && p.Height > 0;
}

} // namespace

TBcsTables MakeBcsTables(int brightness, int contrast, int saturation) {
  brightness = std::clamp(brightness, kBrightnessMin, kBrightnessMax);
  contrast = std::clamp(contrast, kContrastMin, kContrastMax);
  saturation = std::clamp(saturation, kSaturationMin, kSaturationMax);
  TBcsTables t;

  // Contrast around the pivot 170. At 100 the angle is a right angle and
  // 1/cos explodes, so 100 acts as 99. The two angle constants differ in
  // their last digits on purpose: they are the ones the effect was tuned
  // with (in range they never change an entry).
  if (contrast == 100)
    contrast = 99;
  // Positive contrast gives k > 1 and steepens the curve; negative gives k < 1 and flattens it.
  // Example: contrast 50 gives cos(0.785) ≈ 0.707 and k ≈ 1.414. Entry 0 becomes -70.4, clamped to
  // 0, and entry 255 becomes 290, clamped to 255.
  const double k = contrast > 0 ? 1.0 / std::cos(contrast * 0.015707963267948967) : std::cos(contrast * 0.015708);
  for (int i = 0; i < 256; ++i)
    t.Contrast[i] = static_cast<uint8_t>(std::clamp(std::nearbyint((i - 170) * k + 170), 0.0, 255.0));

  // Brightness scales by brightness/256 around 1 (256 is the identity),
  // then goes through the contrast curve.
  for (int j = 0; j < 256; ++j) {
    // Brightness 256 gives (256j)/256 = j. Brightness 255 maps 255 to (1 + 65025)/256 = 254.
    // Brightness 512 maps 0 to -256/256 = -1, which Clamp255 turns into 0.
    const int d = ((256 - brightness) + brightness * j) / 256; // truncates toward zero
    t.Brightness[j] = t.Contrast[Clamp255(d)];
  }

  // Saturation 256 gives i + 1, and 255 gives 0 for i = 0. The largest value, 512 · 256 >> 8 =
  // 512, fits in uint16.
  for (int i = 0; i < 256; ++i)
    t.Saturation[i] = static_cast<uint16_t>((saturation * (i + 1)) >> 8);
  // Grey is indexed by b + g + r (0..765), so Grey[s] is l - Saturation[l] with l = s / 3
  // truncated. At saturation 0 every channel becomes l, so the pixel turns grey. At 256 the base
  // is -1 and each channel x maps to -1 + x + 1 = x.
  for (int l = 0; l < 256; ++l)
    t.Grey[3 * l] = t.Grey[3 * l + 1] = t.Grey[3 * l + 2] = l - t.Saturation[l];

  // Loop forms.
  for (int v = -TBcsTables::kOutputBias; v < static_cast<int>(t.Output.size()) - TBcsTables::kOutputBias; ++v)
    t.Output[v + TBcsTables::kOutputBias] = t.Brightness[Clamp255(v)];
  // The loop sum Grey + Saturation lies in -257..767. The low end is l = 255 at saturation 512,
  // giving 255 - 512; the high end is 255 + 512. Output covers -512..767, so the clamp never reads
  // outside it.
  for (int i = 0; i < 256; ++i) {
    // The signed value goes through int16 so negatives keep their two's-complement bits: -257
    // becomes 0xFEFF, so Lo is 0xFF and Hi is 0xFE. The vector loop rebuilds exactly these 16
    // bits.
    const auto grey = static_cast<uint16_t>(static_cast<int16_t>(i - t.Saturation[i]));
    t.GreyLo[i] = static_cast<uint8_t>(grey & 0xFF);
    t.GreyHi[i] = static_cast<uint8_t>(grey >> 8);
    t.SatLo[i] = static_cast<uint8_t>(t.Saturation[i] & 0xFF);
    t.SatHi[i] = static_cast<uint8_t>(t.Saturation[i] >> 8);
  }
  return t;
}

std::array<uint8_t, 256> MakeExposureTable(double exposure) {
  if (std::isnan(exposure))
    exposure = 0;
  const long double e = std::clamp(exposure, static_cast<double>(kExposureMin), static_cast<double>(kExposureMax));
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    // 1 - exp(-i * e / 16384) in extended precision, operands in this order.
    const long double x = static_cast<long double>(i) / -128.0L * (e / 128.0L);
    // q is the rise toward 255 in 256ths. Example: e = 128 and i = 128 give x = -1 and q =
    // round(0.632 · 256) = 162, so v = 128 + (162 · 127 >> 8) = 128 + 80 = 208.
    const auto q = static_cast<int64_t>(std::nearbyint((1.0L - std::exp(x)) * 256.0L));
    int64_t v;
    // A negative e makes q negative, so its magnitude is subtracted instead. Both branches leave 0
    // and 255 unchanged, since x = 0 at i = 0 and 255 - i = 0 at i = 255.
    if (e >= 0)
      v = i + ((q * (255 - i)) >> 8);
    else
      v = i - (((-q) * (255 - i)) >> 8);
    table[i] = static_cast<uint8_t>(Clamp255(v));
  }
  return table;
}

// ---------------------------------------------------------------------------
// Pixel loops

namespace effects_detail {

namespace {
// Shared by all threads. It is atomic because tests may flip it while passes read it.
std::atomic<bool> GForcePlain{false};
}

bool ForcePlainLoops(bool force) {
  // Returns the previous value so a caller can restore it afterwards.
  return GForcePlain.exchange(force);
}

void BcsRowPlain(uint8_t *row, int count, const TBcsTables &t) {
  const int32_t *grey = t.Grey.data();
  const uint16_t *sat = t.Saturation.data();
  // Biased by kOutputBias so a negative sum indexes before the pointer but still inside Output.
  const uint8_t *out = t.Output.data() + TBcsTables::kOutputBias;
  for (int i = 0; i < count; ++i, row += 3) {
    const unsigned b = row[0], g = row[1], r = row[2];
    // b + g + r is at most 765, inside Grey's 768 entries.
    const int32_t base = grey[b + g + r];
    row[0] = out[base + sat[b]];
    row[1] = out[base + sat[g]];
    row[2] = out[base + sat[r]];
  }
}

// The same table serves all three channels, so the row is handled as count * 3 plain bytes.
void ExposureRowPlain(uint8_t *row, int count, const std::array<uint8_t, 256> &table) {
  const uint8_t *e = table.data();
  const size_t n = static_cast<size_t>(count) * 3;
  for (size_t i = 0; i < n; ++i)
    row[i] = e[row[i]];
}

#ifdef VANTIC_EFFECTS_X86

// The target attribute lets only these functions use AVX-512, so they may run only after
// HaveVectorLoops() is true.
#define VANTIC_VECTOR __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace {

// A 256-entry byte table held in four registers.
struct TLut {
  // T0..T3 hold entries 0-63, 64-127, 128-191 and 192-255.
  __m512i T0, T1, T2, T3;
};

VANTIC_VECTOR inline TLut LoadLut(const uint8_t *table) {
  return {_mm512_loadu_si512(table), _mm512_loadu_si512(table + 64), _mm512_loadu_si512(table + 128),
          _mm512_loadu_si512(table + 192)};
}

// 64 lookups at once: the low seven index bits pick within each half, the
// top bit picks the half.
VANTIC_VECTOR inline __m512i Lookup(__m512i idx, const TLut &t) {
  // permutex2var_epi8 uses only the low 7 bits of each index byte, choosing among the 128 bytes of
  // the two registers.
  const __m512i lo = _mm512_permutex2var_epi8(t.T0, idx, t.T1);
  const __m512i hi = _mm512_permutex2var_epi8(t.T2, idx, t.T3);
  // movepi8_mask takes each index byte's top bit, which selects entries 128..255.
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(idx), lo, hi);
}

// Shuffle controls between 64 interleaved pixels (three registers) and
// three planes of 64 bytes, built once.
struct TPlaneShuffles {
  alignas(64) uint8_t Gather01[3][64]; // plane c from registers 0 and 1
  alignas(64) uint8_t Gather2[3][64];  // plane c from register 2
  uint64_t Gather2Mask[3];
  alignas(64) uint8_t Scatter01[3][64]; // output register j from planes 0 and 1
  alignas(64) uint8_t Scatter2[3][64];  // output register j from plane 2
  uint64_t Scatter2Mask[3];

  // Channel c of pixel p is byte 3p + c of the 192 loaded bytes; bytes below 128 lie in registers
  // 0 and 1. Example: c = 2, p = 42 gives byte 128, so register 2 byte 0 is used and mask bit 42
  // is set. Unused lanes get 0 and are replaced under the mask.
  TPlaneShuffles() {
    for (int c = 0; c < 3; ++c) {
      Gather2Mask[c] = 0;
      for (int p = 0; p < 64; ++p) {
        const int src = 3 * p + c;
        Gather01[c][p] = static_cast<uint8_t>(src < 128 ? src : 0);
        Gather2[c][p] = static_cast<uint8_t>(src >= 128 ? src - 128 : 0);
        if (src >= 128)
          Gather2Mask[c] |= uint64_t{1} << p;
      }
    }
    for (int j = 0; j < 3; ++j) {
      Scatter2Mask[j] = 0;
      for (int k = 0; k < 64; ++k) {
        // Example: j = 1, k = 0 is byte 64, which is pixel 21, channel 1 (green). Scatter01 then
        // holds 21 + 64 = 85.
        const int byte = 64 * j + k, p = byte / 3, c = byte % 3;
        // Index bit 6 selects the second plane of the pair (green).
        Scatter01[j][k] = static_cast<uint8_t>(c < 2 ? p + 64 * c : 0);
        Scatter2[j][k] = static_cast<uint8_t>(c == 2 ? p : 0);
        if (c == 2)
          Scatter2Mask[j] |= uint64_t{1} << k;
      }
    }
  }
};

const TPlaneShuffles &PlaneShuffles() {
  // A function-local static is built once on first use, and concurrent first callers wait for it.
  static const TPlaneShuffles s;
  return s;
}

} // namespace

VANTIC_VECTOR void BcsRowVector(uint8_t *row, int count, const TBcsTables &t) {
  const TPlaneShuffles &sh = PlaneShuffles();
  const TLut greyLo = LoadLut(t.GreyLo.data()), greyHi = LoadLut(t.GreyHi.data());
  const TLut satLo = LoadLut(t.SatLo.data()), satHi = LoadLut(t.SatHi.data());
  // Only Brightness is needed as the final table: packus already clamps each sum to 0..255, which
  // matches Output for clamped values.
  const TLut bright = LoadLut(t.Brightness.data());
  __m512i g01[3], g2[3], s01[3], s2[3];
  for (int c = 0; c < 3; ++c) {
    g01[c] = _mm512_load_si512(sh.Gather01[c]);
    g2[c] = _mm512_load_si512(sh.Gather2[c]);
    s01[c] = _mm512_load_si512(sh.Scatter01[c]);
    s2[c] = _mm512_load_si512(sh.Scatter2[c]);
  }
  const __m512i zero = _mm512_setzero_si512();
  const __m512i third = _mm512_set1_epi16(static_cast<short>(0xAAAB));

  int i = 0;
  // Each step takes 64 pixels, which is 192 bytes in three unaligned loads.
  for (; i + 64 <= count; i += 64, row += 192) {
    const __m512i a0 = _mm512_loadu_si512(row), a1 = _mm512_loadu_si512(row + 64), a2 = _mm512_loadu_si512(row + 128);
    __m512i plane[3];
    for (int c = 0; c < 3; ++c)
      plane[c] = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(a0, g01[c], a1), sh.Gather2Mask[c], g2[c], a2);

    // Sums in 16-bit lanes. Unpack and pack work within 128-bit lanes and
    // undo each other, so every 16-bit quantity below stays in this order.
    const __m512i sumLo =
        _mm512_add_epi16(_mm512_add_epi16(_mm512_unpacklo_epi8(plane[0], zero), _mm512_unpacklo_epi8(plane[1], zero)),
                         _mm512_unpacklo_epi8(plane[2], zero));
    const __m512i sumHi =
        _mm512_add_epi16(_mm512_add_epi16(_mm512_unpackhi_epi8(plane[0], zero), _mm512_unpackhi_epi8(plane[1], zero)),
                         _mm512_unpackhi_epi8(plane[2], zero));
    // The grey table repeats each entry three times: its index is s / 3,
    // exact as (s * 0xAAAB) >> 17 for every s below 2^17.
    const __m512i level = _mm512_packus_epi16(_mm512_srli_epi16(_mm512_mulhi_epu16(sumLo, third), 1),
                                              _mm512_srli_epi16(_mm512_mulhi_epu16(sumHi, third), 1));
    // level is at most 765 / 3 = 255, so packus never saturates it. Unpacking the two byte halves
    // in the same order as the sums rebuilds each pixel's 16-bit grey in its own lane.
    const __m512i gLoBytes = Lookup(level, greyLo), gHiBytes = Lookup(level, greyHi);
    const __m512i greyLoW = _mm512_unpacklo_epi8(gLoBytes, gHiBytes);
    const __m512i greyHiW = _mm512_unpackhi_epi8(gLoBytes, gHiBytes);

    __m512i result[3];
    for (int c = 0; c < 3; ++c) {
      const __m512i sLoBytes = Lookup(plane[c], satLo), sHiBytes = Lookup(plane[c], satHi);
      // 16-bit addition wraps, but the true value lies in -257..767, which fits in int16, so each
      // lane holds the exact signed sum.
      const __m512i vLo = _mm512_add_epi16(greyLoW, _mm512_unpacklo_epi8(sLoBytes, sHiBytes));
      const __m512i vHi = _mm512_add_epi16(greyHiW, _mm512_unpackhi_epi8(sLoBytes, sHiBytes));
      // Signed-to-unsigned saturation is the clamp to 0..255.
      result[c] = Lookup(_mm512_packus_epi16(vLo, vHi), bright);
    }
    for (int j = 0; j < 3; ++j) {
      const __m512i o = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(result[0], s01[j], result[1]),
                                                     sh.Scatter2Mask[j], s2[j], result[2]);
      _mm512_storeu_si512(row + 64 * j, o);
    }
  }
  // Fewer than 64 pixels are left; the plain loop finishes them in place.
  if (i < count)
    BcsRowPlain(row, count - i, t);
}

VANTIC_VECTOR void ExposureRowVector(uint8_t *row, int count, const std::array<uint8_t, 256> &table) {
  const TLut lut = LoadLut(table.data());
  const size_t n = static_cast<size_t>(count) * 3;
  size_t i = 0;
  for (; i + 64 <= n; i += 64)
    _mm512_storeu_si512(row + i, Lookup(_mm512_loadu_si512(row + i), lut));
  if (i < n) {
    // n - i is below 64, so the shift is defined. The masked load and store touch no byte past the
    // row's end.
    const __mmask64 m = (uint64_t{1} << (n - i)) - 1; // n - i < 64
    _mm512_mask_storeu_epi8(row + i, m, Lookup(_mm512_maskz_loadu_epi8(m, row + i), lut));
  }
}

bool HaveVectorLoops() {
  // The CPU checks run once; later calls read the cached result.
  static const bool have =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  return have;
}

#else

void BcsRowVector(uint8_t *row, int count, const TBcsTables &t) {
  BcsRowPlain(row, count, t);
}
void ExposureRowVector(uint8_t *row, int count, const std::array<uint8_t, 256> &table) {
  ExposureRowPlain(row, count, table);
}
bool HaveVectorLoops() {
  return false;
}

#endif

} // namespace effects_detail

namespace {
bool UseVector() {
  // Checked on every pass, so ForcePlainLoops takes effect from the next pass on.
  return effects_detail::HaveVectorLoops() && !effects_detail::GForcePlain.load();
}
} // namespace

void ApplyBrightnessContrastSaturation(const TPixels24 &pic, int brightness, int contrast, int saturation) {
  if (!Usable(pic))
    return;
  const TBcsTables t = MakeBcsTables(brightness, contrast, saturation);
  const auto rowFn = UseVector() ? effects_detail::BcsRowVector : effects_detail::BcsRowPlain;
  ParallelRows(pic.Height, 1, kMinRowsPerBand, [&](int top, int bottom) {
    for (int y = top; y < bottom; ++y)
      rowFn(pic.Bits + y * pic.Stride, pic.Width, t);
  });
}

void ApplyBrightnessContrastSaturation(TBitmap24 &pic, int brightness, int contrast, int saturation) {
  ApplyBrightnessContrastSaturation(PixelsOf(pic), brightness, contrast, saturation);
}

void ApplyExposure(const TPixels24 &pic, double exposure) {
  if (!Usable(pic))
    return;
  const std::array<uint8_t, 256> table = MakeExposureTable(exposure);
  const auto rowFn = UseVector() ? effects_detail::ExposureRowVector : effects_detail::ExposureRowPlain;
  ParallelRows(pic.Height, 1, kMinRowsPerBand, [&](int top, int bottom) {
    for (int y = top; y < bottom; ++y)
      rowFn(pic.Bits + y * pic.Stride, pic.Width, table);
  });
}

void ApplyExposure(TBitmap24 &pic, double exposure) {
  ApplyExposure(PixelsOf(pic), exposure);
}

// One axis of the blend: the first source index, the first destination
// index and the extent of the overlap (not positive: none).
static void BlendSpan(int offset, int srcSize, int dstSize, int &srcStart, int &dstStart, int &extent) {
  // Works in long long so o + s cannot overflow. Example (dst 100, src 30): offset -10 gives
  // srcStart 10, dstStart 0, extent 20; offset 90 gives extent 10 at 90; offset 150 gives n = -50,
  // so extent is 0.
  const long long o = offset, s = srcSize, d = dstSize;
  long long n;
  if (o >= 0) {
    n = (o + s < d) ? s : d - o;
    srcStart = 0;
    dstStart = static_cast<int>(std::min<long long>(o, d));
  } else {
    n = (s + o < d) ? s + o : d;
    srcStart = static_cast<int>(std::min<long long>(-o, s));
    dstStart = 0;
  }
  extent = static_cast<int>(std::clamp<long long>(n, 0, d));
}

void BlendPicture(const TPixels24 &dst, const TConstPixels24 &src, int x, int y, int opacity) {
  if (!Usable(dst) || !src.Bits || src.Width <= 0 || src.Height <= 0)
    return;
  int sx, dx, w, sy, dy, h;
  BlendSpan(x, src.Width, dst.Width, sx, dx, w);
  BlendSpan(y, src.Height, dst.Height, sy, dy, h);
  if (w <= 0 || h <= 0)
    return;
  // Opacity 0 makes na = 256 and leaves dst unchanged. Opacity 255 is not a full copy: d = 0 and s
  // = 255 give 65025 >> 8 = 254.
  const unsigned a = static_cast<unsigned>(std::clamp(opacity, 0, 255));
  const unsigned na = 256 - a;
  const size_t bytes = static_cast<size_t>(w) * 3;
  for (int r = 0; r < h; ++r) {
    uint8_t *d = dst.Bits + (dy + r) * dst.Stride + dx * 3;
    const uint8_t *s = src.Bits + (sy + r) * src.Stride + sx * 3;
    for (size_t i = 0; i < bytes; ++i)
      d[i] = static_cast<uint8_t>((na * d[i] + a * s[i]) >> 8);
  }
}

void BlendPicture(TBitmap24 &dst, const TBitmap24 &src, int x, int y, int opacity) {
  BlendPicture(PixelsOf(dst), PixelsOf(src), x, y, opacity);
}

TRect FitRect(int srcWidth, int srcHeight, const TRect &dst) {
  // a >= b means the source is relatively wider, so it keeps the full width. Example: 1920x1080
  // into 1000x1000 gives a = 1.92 and b = 1.08. The inset is round((1000 - 562.5) / 2) = 219, so
  // Top is 219 and Bottom is 781.
  const int dw = dst.Width(), dh = dst.Height();
  if (srcWidth <= 0 || srcHeight <= 0 || dw <= 0 || dh <= 0)
    return dst;
  const double a = static_cast<double>(srcWidth) / dw;
  const double b = static_cast<double>(srcHeight) / dh;
  TRect r = dst;
  if (a >= b) {
    const int inset = static_cast<int>(std::nearbyint((dh - srcHeight / a) / 2));
    r.Top += inset;
    r.Bottom -= inset;
  } else {
    const int inset = static_cast<int>(std::nearbyint((dw - srcWidth / b) / 2));
    r.Left += inset;
    r.Right -= inset;
  }
  return r;
}
