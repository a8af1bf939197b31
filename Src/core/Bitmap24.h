#pragma once
// A 24-bit device-independent bitmap: blue, green, red bytes per pixel, rows
// top first, each row padded to a multiple of 4 bytes. The frame hooks, the
// preview, the player and the application's drawing code share it.
//
// Lock/Unlock guard the drawing surface: whoever draws into or reads from a
// bitmap that another thread may touch holds the lock (the hook dispatch
// holds it around the handler).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class TBitmap24 {
public:
  TBitmap24() = default;
  TBitmap24(int width, int height) { SetSize(width, height); }
  TBitmap24(const TBitmap24 &other) : FWidth(other.FWidth), FHeight(other.FHeight), FPixels(other.FPixels) {}
  TBitmap24 &operator=(const TBitmap24 &other) {
    if (this != &other) {
      FWidth = other.FWidth;
      FHeight = other.FHeight;
      FPixels = other.FPixels;
    }
    return *this;
  }

  static constexpr int StrideFor(int width) { return ((width * 3) + 3) & ~3; }

  // Spare bytes after the last row: vector code converting straight into
  // the rows (the scaler) may store a little past the last pixel.
  static constexpr size_t kTailSlack = 64;

  // Resizes; the buffer grows and is reused, never shrunk. New pixels are
  // undefined unless the size grew the buffer (then zero).
  void SetSize(int width, int height) {
    if (width < 0 || height < 0)
      width = height = 0;
    FWidth = width;
    FHeight = height;
    const size_t need = static_cast<size_t>(StrideFor(width)) * static_cast<size_t>(height) + kTailSlack;
    if (FPixels.size() < need)
      FPixels.resize(need);
  }

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int Stride() const { return StrideFor(FWidth); }
  bool Empty() const { return FWidth == 0 || FHeight == 0; }

  uint8_t *Bits() { return FPixels.data(); }
  const uint8_t *Bits() const { return FPixels.data(); }
  uint8_t *ScanLine(int y) { return FPixels.data() + static_cast<size_t>(y) * Stride(); }
  const uint8_t *ScanLine(int y) const { return FPixels.data() + static_cast<size_t>(y) * Stride(); }
  size_t ByteCount() const { return static_cast<size_t>(Stride()) * static_cast<size_t>(FHeight); }

  void Lock() { FCanvasLock.lock(); }
  void Unlock() { FCanvasLock.unlock(); }
  std::recursive_mutex &CanvasLock() { return FCanvasLock; }

private:
  int FWidth = 0;
  int FHeight = 0;
  std::vector<uint8_t> FPixels;
  std::recursive_mutex FCanvasLock;
};
