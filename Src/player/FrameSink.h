#pragma once
// Where the player shows its pictures. The play thread converts each picture
// into a 32-bit RGB buffer of the size it fits into the display area and
// hands it to the sink; a window implements the sink by painting the latest
// buffer (widgets/VideoWidget), tests implement it without any window.
//
// Threads: AreaSize may be called from any thread; Present and Clear come
// from the player's threads (never the window thread); SetListener comes
// from the player's threads or the main thread. A sink calls its listener's
// SinkResized from its own (window) thread and must not hold a lock the
// player could be waiting for while it does. After SetListener returns, the
// previous listener is called no more.

#include <cstdint>
#include <vector>

// One picture for the sink: rows of Stride bytes, 4 bytes a pixel in blue,
// green, red, 255 order (a little-endian 0xffRRGGBB word), placed at
// Left, Top inside the display area. Sizes are device pixels.
struct TSinkPicture {
  std::vector<uint8_t> Pixels;
  int Width = 0;
  int Height = 0;
  int Stride = 0;
  int Left = 0;
  int Top = 0;
};

class TFrameSinkListener {
public:
  // The display area changed to width x height logical pixels.
  virtual void SinkResized(int width, int height) = 0;

protected:
  ~TFrameSinkListener() = default;
};

class TFrameSink {
public:
  virtual ~TFrameSink() = default;
  // The display area: its size in logical pixels and the number of device
  // pixels per logical pixel (1 on ordinary screens, 2 on HiDPI ones).
  virtual void AreaSize(int &width, int &height, double &pixelRatio) const = 0;
  // Shows picture. The sink takes the pixels by swapping buffers: picture
  // gets back the buffer shown before (or an empty one) for reuse.
  virtual void Present(TSinkPicture &picture) = 0;
  // Shows nothing (the area's background).
  virtual void Clear() = 0;
  // Resize notices go to listener from now on; nullptr stops them.
  virtual void SetListener(TFrameSinkListener *listener) = 0;
};
