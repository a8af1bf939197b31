#pragma once
// Bitmap subtitles over a picture: palette entries turned from RGB plus
// alpha into studio-range YUV plus alpha (ITU-R BT.601, 10-bit fixed point),
// and palette-indexed rectangles alpha-blended into a planar YUV 4:2:0
// picture (luma per pixel, chroma per 2 x 2 block with alpha and chroma
// averaged over the block).
//
// Threads: pure functions on the caller's buffers.

#include <cstdint>

// Packed YUVA entry: alpha in bits 24-31, Y in 16-23, U (Cb) in 8-15, V (Cr)
// in 0-7.
constexpr uint32_t PackYUVA(int y, int u, int v, int a) {
  return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(u) << 8) |
         static_cast<uint32_t>(v);
}

// Converts count entries of 0xAARRGGBB into packed YUVA in place.
void PaletteToYUVA(uint32_t *palette, int count);

// A palette-indexed bitmap at (X, Y) of a picture: one index byte a pixel,
// rows of Linesize bytes; Palette holds packed YUVA entries (PaletteToYUVA).
struct TSubRect {
  int X = 0, Y = 0, Width = 0, Height = 0;
  const uint8_t *Indexes = nullptr;
  int Linesize = 0;
  const uint32_t *Palette = nullptr;
  int Colors = 0;
};

// Blends rect into a YUV 4:2:0 picture of width x height (planes Y, U, V),
// clipped to the picture. Index values beyond the palette count as clear.
void BlendSubRect(uint8_t *const planes[3], const int linesizes[3], int width, int height, const TSubRect &rect);
