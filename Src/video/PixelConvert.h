#pragma once
// Packed blue-green-red rows back into planar 4:2:0 YUV: the conversion at
// the end of the frame hook path, where a hook has painted on the bitmap of
// a decoded picture and the changed rows go back into the picture.
//
// Colours are BT.601, as the scaler's default picture-to-RGB conversion
// uses them, in limited ("video", 16..235) range for yuv420p and full range
// for yuvj420p. Each chroma sample is the mean of its 2x2 block: the
// picture-to-RGB conversion repeats one chroma sample over that block, so
// rows a hook leaves alone come back with the chroma they had.
//
// Any thread; no state. Vector loops (AVX2) where the processor has them.

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

// True for the picture formats BGR24ToYUV420 writes, on processors where its
// vector loops run (its plain loops are slower than the scaler).
bool CanConvertBGR24To(AVPixelFormat format);

// Converts rows [top, bottom) of a BGR24 picture width pixels wide into the
// same rows of planes (Y, U, V with their strides). bgr points at row top,
// bgrStride bytes apart. top must be even; an odd bottom that is not the
// picture's last row would leave half a chroma row, so callers convert whole
// chroma rows (bottom even, or the picture's height).
void BGR24ToYUV420(const uint8_t *bgr, ptrdiff_t bgrStride, int width, int top, int bottom, uint8_t *const planes[3],
                   const int strides[3], bool fullRange);

namespace pixel_convert_detail {
// Forces the plain loops (true) or lets the vector loops run where they can
// (false); returns the previous setting. For tests comparing the two.
bool ForcePlainLoops(bool force);
} // namespace pixel_convert_detail
