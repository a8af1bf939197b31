#pragma once
// The picture the player shows for a file with sound only: the waveform of
// the most recent samples (mode 1), or a spectrum that scrolls one column
// per refresh, computed with the library's real FFT (mode 2).
//
// Threads: one thread at a time (the play thread). The spectrum needs
// avutil bound.

#include "core/AVOwners.h"
#include "player/FrameSink.h"

#include <cstdint>
#include <vector>

class TSoundDisplay {
public:
  TSoundDisplay() = default;
  TSoundDisplay(const TSoundDisplay &) = delete;
  TSoundDisplay &operator=(const TSoundDisplay &) = delete;

  // Sample frames a picture of that size wants (the newest ones).
  static int WantedFrames(int mode, int width, int height);
  // Draws frames interleaved 16-bit sample frames of channels into picture
  // (width x height device pixels, placed at 0, 0).
  void Draw(int mode, const int16_t *samples, int frames, int channels, int width, int height, TSinkPicture &picture);

private:
  void DrawWaveform(const int16_t *samples, int frames, int channels, int width, int height, TSinkPicture &picture);
  void DrawSpectrum(const int16_t *samples, int frames, int channels, int width, int height, TSinkPicture &picture);
  bool PrepareTransform(int length);

  std::vector<uint32_t> FCanvas; // the scrolling spectrum
  int FCanvasWidth = 0, FCanvasHeight = 0;
  int FColumn = 0;
  TTxPtr FTx;
  void *FTxFn = nullptr;
  int FTxLength = 0;
  std::vector<float> FIn;
  std::vector<float> FOut; // length / 2 + 1 complex values
};
