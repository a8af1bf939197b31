/*
 * Draws the picture for a file with sound only, as a waveform of the newest samples or as a
 * spectrum built column by column on a canvas that the object keeps between calls. Draw checks the
 * sizes and picks the mode. The waveform is drawn fresh each time. The spectrum reuses a real FFT
 * context cached per transform length. It writes one new column per call at a position that wraps
 * around the canvas, then copies the whole canvas into the picture, so the spectrum needs the same
 * object on every refresh.
 */
#include "player/SoundDisplay.h"

#include "core/FFmpegEntries.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kBlack = 0xff000000u;
constexpr uint32_t kWave = 0xffffffffu;

// Rows are packed with no padding (stride = width * 4 bytes), and the pixel buffer is resized to
// exactly stride * height.
void SizePicture(TSinkPicture &picture, int width, int height) {
  picture.Width = width;
  picture.Height = height;
  picture.Stride = width * 4;
  picture.Left = picture.Top = 0;
  picture.Pixels.resize(static_cast<size_t>(picture.Stride) * static_cast<size_t>(height));
}

uint32_t *Row(TSinkPicture &picture, int y) {
  return reinterpret_cast<uint32_t *>(picture.Pixels.data() + static_cast<size_t>(y) * picture.Stride);
}

// The smallest power of two that is at least twice the height, from 16 up to 65536, so each
// display row gets its own bin; for example, height 100 gives 256 samples and 128 bins.
int SpectrumLength(int height) {
  int length = 16;
  while (length < 2 * height && length < 65536)
    length *= 2;
  return length;
}

} // namespace

int TSoundDisplay::WantedFrames(int mode, int width, int height) {
  return mode == 2 ? SpectrumLength(height) : std::max(width, 1);
}

void TSoundDisplay::Draw(int mode, const int16_t *samples, int frames, int channels, int width, int height,
                         TSinkPicture &picture) {
  // Bad sizes leave picture untouched; the check on channels also keeps the division by channels
  // in the drawing code from being zero.
  if (width <= 0 || height <= 0 || channels <= 0)
    return;
  if (mode == 2)
    DrawSpectrum(samples, frames, channels, width, height, picture);
  else
    DrawWaveform(samples, frames, channels, width, height, picture);
}

void TSoundDisplay::DrawWaveform(const int16_t *samples, int frames, int channels, int width, int height,
                                 TSinkPicture &picture) {
  SizePicture(picture, width, height);
  for (int y = 0; y < height; ++y)
    std::fill_n(Row(picture, y), width, kBlack);
  // Each channel gets its own horizontal band; with more channels than rows the band is 0 and the
  // picture stays black.
  const int band = height / channels;
  if (band <= 0)
    return;
  // One sample frame a column, the newest at the right edge.
  const int first = std::max(frames - width, 0);
  for (int ch = 0; ch < channels; ++ch) {
    const int middle = ch * band + band / 2;
    for (int x = 0; x < width && first + x < frames; ++x) {
      const int s = samples[static_cast<size_t>(first + x) * channels + ch];
      // The sample is scaled to half the band: with band 100, s = 16384 gives reach 25. Rows grow
      // downward, so a positive sample draws above the middle; the clamps keep the line inside the
      // channel's band.
      const int reach = s * (band / 2) / 32768;
      const int from = std::clamp(std::min(middle, middle - reach), ch * band, ch * band + band - 1);
      const int to = std::clamp(std::max(middle, middle - reach), ch * band, ch * band + band - 1);
      for (int y = from; y <= to; ++y)
        Row(picture, y)[x] = kWave;
    }
  }
}

bool TSoundDisplay::PrepareTransform(int length) {
  // The context is reused while the length is unchanged; it changes only when the height moves the
  // length to another power of two.
  if (FTx && FTxLength == length)
    return true;
  FTx.reset();
  FTxLength = 0;
  const float scale = 1.0f;
  av_tx_fn fn = nullptr;
  AVTXContext *made = nullptr;
  const int ret = ff.av_tx_init(&made, &fn, AV_TX_FLOAT_RDFT, 0, length, &scale, AV_TX_UNALIGNED);
  // FTx takes whatever was made before the result is checked, so the reset below also drops a
  // context made by a failed init.
  FTx.reset(made);
  if (ret < 0 || !fn) {
    FTx.reset();
    return false;
  }
  FTxFn = reinterpret_cast<void *>(fn);
  FTxLength = length;
  FIn.assign(static_cast<size_t>(length), 0.0f);
  FOut.assign(static_cast<size_t>(length + 2), 0.0f);
  return true;
}

void TSoundDisplay::DrawSpectrum(const int16_t *samples, int frames, int channels, int width, int height,
                                 TSinkPicture &picture) {
  // A new size starts a black canvas and restarts the column at the left edge.
  if (FCanvasWidth != width || FCanvasHeight != height) {
    FCanvas.assign(static_cast<size_t>(width) * static_cast<size_t>(height), kBlack);
    FCanvasWidth = width;
    FCanvasHeight = height;
    FColumn = 0;
  }
  const int length = SpectrumLength(height);
  // If the transform can't be made, no column is added, but the existing canvas is still copied
  // out below.
  if (PrepareTransform(length)) {
    // The newest samples, channels mixed, under a Hann window.
    const int first = frames - length;
    for (int i = 0; i < length; ++i) {
      float v = 0.0f;
      if (first + i >= 0 && first + i < frames)
        for (int ch = 0; ch < channels; ++ch)
          v += samples[static_cast<size_t>(first + i) * channels + ch];
      // Length is at least 16, so length - 1 is never zero.
      const float window = 0.5f - 0.5f * std::cos(2.0f * static_cast<float>(M_PI) * i / (length - 1));
      FIn[static_cast<size_t>(i)] = v / (32768.0f * channels) * window;
    }
    reinterpret_cast<av_tx_fn>(FTxFn)(FTx.get(), FOut.data(), FIn.data(), sizeof(float));
    const int bins = length / 2;
    for (int y = 0; y < height; ++y) {
      // Low frequencies at the bottom.
      const int k = std::min(bins - 1, (height - 1 - y) * bins / height);
      const float re = FOut[static_cast<size_t>(2 * k)], im = FOut[static_cast<size_t>(2 * k + 1)];
      // The magnitude is divided by length / 4, and the square root below lifts faint bins before
      // they are mapped to 0..255.
      const float magnitude = std::sqrt(re * re + im * im) / (length / 4.0f);
      const int level = std::min(255, static_cast<int>(std::sqrt(magnitude) * 255.0f));
      // The colour has red = level, green = level / 2 and blue = 255 - level; a level of 0 leaves
      // the pixel black instead of blue.
      FCanvas[static_cast<size_t>(y) * width + FColumn] = kBlack | static_cast<uint32_t>(level) << 16 |
                                                          static_cast<uint32_t>(level / 2) << 8 |
                                                          static_cast<uint32_t>(255 - level) * (level > 0);
    }
    // The next call overwrites the following column, so the oldest column is replaced in a circle
    // and the canvas is not shifted.
    FColumn = (FColumn + 1) % width;
  }
  SizePicture(picture, width, height);
  for (int y = 0; y < height; ++y)
    std::memcpy(Row(picture, y), FCanvas.data() + static_cast<size_t>(y) * width, static_cast<size_t>(width) * 4);
}
