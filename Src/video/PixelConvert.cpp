#include "video/PixelConvert.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VANTIC_HAVE_AVX2_LOOPS 1
#endif

namespace {

// Fixed-point (15 fraction bits) BT.601 coefficients. Each row of the
// matrix is adjusted so that it sums exactly to its scale: white gives the
// top of the luma range and every grey gives chroma 128.
struct TCoefficients {
  int YR, YG, YB, YAdd;
  int UR, UG, UB;
  int VR, VG, VB;
};

constexpr int Round(double v) {
  return v < 0 ? -static_cast<int>(-v + 0.5) : static_cast<int>(v + 0.5);
}

constexpr TCoefficients MakeCoefficients(bool fullRange) {
  constexpr double kr = 0.299, kb = 0.114, one = 1 << 15;
  const double ys = fullRange ? 1.0 : 219.0 / 255.0;
  const double cs = fullRange ? 1.0 : 224.0 / 255.0;
  TCoefficients k{};
  k.YR = Round(kr * ys * one);
  k.YB = Round(kb * ys * one);
  k.YG = Round(ys * one) - k.YR - k.YB;
  k.YAdd = ((fullRange ? 0 : 16) << 15) + (1 << 14);
  k.UB = Round(0.5 * cs * one);
  k.UR = Round(-kr / (2 * (1 - kb)) * cs * one);
  k.UG = -k.UB - k.UR;
  k.VR = Round(0.5 * cs * one);
  k.VB = Round(-kb / (2 * (1 - kr)) * cs * one);
  k.VG = -k.VR - k.VB;
  return k;
}

constexpr TCoefficients kLimited = MakeCoefficients(false);
constexpr TCoefficients kFull = MakeCoefficients(true);

// Chroma comes from sums over four pixels: two more fraction bits.
constexpr int kChromaShift = 17;
constexpr int kChromaAdd = (128 << kChromaShift) + (1 << (kChromaShift - 1));

std::atomic<bool> GForcePlain{false};

inline uint8_t Clamp8(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline uint8_t Luma(const uint8_t *p, const TCoefficients &k) {
  return Clamp8((k.YR * p[2] + k.YG * p[1] + k.YB * p[0] + k.YAdd) >> 15);
}

// Pixels [x, width) of one row pair; yb is nullptr when row a is the
// picture's last, odd row (b then repeats a for the chroma). An odd last
// column repeats its pixel the same way.
void RowPairPlain(const uint8_t *a, const uint8_t *b, int x, int width, uint8_t *ya, uint8_t *yb, uint8_t *u,
                  uint8_t *v, const TCoefficients &k) {
  for (; x < width; x += 2) {
    const int x1 = x + 1 < width ? x + 1 : x;
    const uint8_t *quad[4] = {a + 3 * x, a + 3 * x1, b + 3 * x, b + 3 * x1};
    int bs = 0, gs = 0, rs = 0;
    for (const uint8_t *p : quad) {
      bs += p[0];
      gs += p[1];
      rs += p[2];
    }
    ya[x] = Luma(quad[0], k);
    if (x1 != x)
      ya[x1] = Luma(quad[1], k);
    if (yb) {
      yb[x] = Luma(quad[2], k);
      if (x1 != x)
        yb[x1] = Luma(quad[3], k);
    }
    u[x / 2] = Clamp8((k.UR * rs + k.UG * gs + k.UB * bs + kChromaAdd) >> kChromaShift);
    v[x / 2] = Clamp8((k.VR * rs + k.VG * gs + k.VB * bs + kChromaAdd) >> kChromaShift);
  }
}

#ifdef VANTIC_HAVE_AVX2_LOOPS

#define VANTIC_AVX2 __attribute__((target("avx2")))

// Two coefficients as one 32-bit lane: lo multiplies the lane's low 16-bit
// word, hi its high word (_mm256_madd_epi16).
VANTIC_AVX2 inline __m256i CoefficientPair(int lo, int hi) {
  return _mm256_set1_epi32(static_cast<int>((static_cast<unsigned>(hi) << 16) | (static_cast<unsigned>(lo) & 0xFFFFu)));
}

// Pixels 0..3 in the low 128-bit lane, 4..7 in the high one (each lane
// reads 16 bytes, of which the first 12 are its four pixels).
VANTIC_AVX2 inline __m256i LoadEightPixels(const uint8_t *p) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 12));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

VANTIC_AVX2 inline void Store32(uint8_t *to, __m128i from) {
  const int bits = _mm_cvtsi128_si32(from);
  std::memcpy(to, &bits, 4);
}

VANTIC_AVX2 inline __m256i Luma8(__m256i bg, __m256i r, __m256i coefBG, __m256i coefR, __m256i add) {
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(bg, coefBG), _mm256_madd_epi16(r, coefR));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, add), 15);
}

// Eight pixels of both rows per step: blue and green as 16-bit pairs and
// red alone (with a zero partner) feed the 16-bit multiply-adds; the chroma
// sums add the two rows' words and then neighbouring pixels. Returns the
// first pixel not done (the plain loop takes the rest: a step reads four
// bytes beyond its eight pixels).
VANTIC_AVX2 int RowPairAvx2(const uint8_t *a, const uint8_t *b, int width, uint8_t *ya, uint8_t *yb, uint8_t *u,
                            uint8_t *v, const TCoefficients &k) {
  const __m256i bgMask = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1, //
                                          0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
  const __m256i rMask = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, //
                                         2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
  const __m256i yBG = CoefficientPair(k.YB, k.YG), yR = CoefficientPair(k.YR, 0);
  const __m256i uBG = CoefficientPair(k.UB, k.UG), uR = CoefficientPair(k.UR, 0);
  const __m256i vBG = CoefficientPair(k.VB, k.VG), vR = CoefficientPair(k.VR, 0);
  const __m256i yAdd = _mm256_set1_epi32(k.YAdd), cAdd = _mm256_set1_epi32(kChromaAdd);
  // Luma bytes come out as [a0-3, b0-3, ..., a4-7, b4-7, ...] in 32-bit
  // groups; chroma sums as [u01 u23 v01 v23 | u45 u67 v45 v67].
  const __m256i lumaOrder = _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0);
  const __m256i chromaOrder = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);

  int x = 0;
  for (; 3 * x + 28 <= 3 * width; x += 8) {
    const __m256i pa = LoadEightPixels(a + 3 * x), pb = LoadEightPixels(b + 3 * x);
    const __m256i bgA = _mm256_shuffle_epi8(pa, bgMask), rA = _mm256_shuffle_epi8(pa, rMask);
    const __m256i bgB = _mm256_shuffle_epi8(pb, bgMask), rB = _mm256_shuffle_epi8(pb, rMask);

    const __m256i words = _mm256_packs_epi32(Luma8(bgA, rA, yBG, yR, yAdd), Luma8(bgB, rB, yBG, yR, yAdd));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), lumaOrder);
    const __m128i both = _mm256_castsi256_si128(bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(ya + x), both);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(yb + x), _mm_unpackhi_epi64(both, both));

    const __m256i bgS = _mm256_add_epi16(bgA, bgB), rS = _mm256_add_epi16(rA, rB);
    const __m256i uPix = _mm256_add_epi32(_mm256_madd_epi16(bgS, uBG), _mm256_madd_epi16(rS, uR));
    const __m256i vPix = _mm256_add_epi32(_mm256_madd_epi16(bgS, vBG), _mm256_madd_epi16(rS, vR));
    const __m256i uv = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(uPix, vPix), cAdd), kChromaShift);
    const __m256i ordered = _mm256_permutevar8x32_epi32(uv, chromaOrder);
    const __m256i uvWords = _mm256_packs_epi32(ordered, ordered);
    const __m256i uvBytes = _mm256_packus_epi16(uvWords, uvWords);
    Store32(u + x / 2, _mm256_castsi256_si128(uvBytes));
    Store32(v + x / 2, _mm256_extracti128_si256(uvBytes, 1));
  }
  return x;
}

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

#else

int RowPairAvx2(const uint8_t *, const uint8_t *, int, uint8_t *, uint8_t *, uint8_t *, uint8_t *,
                const TCoefficients &) {
  return 0;
}
bool HaveAvx2() {
  return false;
}

#endif

} // namespace

bool pixel_convert_detail::ForcePlainLoops(bool force) {
  return GForcePlain.exchange(force);
}

bool CanConvertBGR24To(AVPixelFormat format) {
  return HaveAvx2() && (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P);
}

void BGR24ToYUV420(const uint8_t *bgr, ptrdiff_t bgrStride, int width, int top, int bottom, uint8_t *const planes[3],
                   const int strides[3], bool fullRange) {
  if (!bgr || width <= 0 || top < 0 || (top & 1) || bottom <= top)
    return;
  const TCoefficients &k = fullRange ? kFull : kLimited;
  const bool vector = HaveAvx2() && !GForcePlain.load(std::memory_order_relaxed);
  for (int y = top; y < bottom; y += 2) {
    const uint8_t *a = bgr + static_cast<ptrdiff_t>(y - top) * bgrStride;
    const bool pair = y + 1 < bottom;
    const uint8_t *b = pair ? a + bgrStride : a;
    uint8_t *ya = planes[0] + static_cast<ptrdiff_t>(y) * strides[0];
    uint8_t *yb = pair ? ya + strides[0] : nullptr;
    uint8_t *u = planes[1] + static_cast<ptrdiff_t>(y / 2) * strides[1];
    uint8_t *v = planes[2] + static_cast<ptrdiff_t>(y / 2) * strides[2];
    const int x = vector && pair ? RowPairAvx2(a, b, width, ya, yb, u, v, k) : 0;
    RowPairPlain(a, b, x, width, ya, yb, u, v, k);
  }
}
