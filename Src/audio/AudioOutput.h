#pragma once
// What happens to decoded audio on its way into an output file.
//
//   ApplyVolume: the "vol" factor on a decoded frame, once per decoded frame
//     before it goes to the outputs.
//   TAudioOutput (one per re-encoded audio output stream): channel layout,
//     sample rate and sample format conversion with libswresample, the
//     audio-video synchronisation ("async": silence before a late start,
//     discarding early samples, resampler drift compensation), the FIFO that
//     cuts the samples into the encoder's frame size, encoding, and draining
//     at the end (the last frame short when the encoder allows it, else
//     padded with silence). Encoded packets leave through a TPacketSink.
//
// Threads: the task's worker thread only.

#include "transcode/MediaOutputCommon.h"
#include "transcode/ProgressReport.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Multiplies every sample of frame by volume / 256 (256 leaves it alone, 512
// doubles), rounding and clipping to the sample format's range: integer
// formats to their limits, floating-point formats to -1 … 1. Makes the frame
// writable first (copying its data when someone else shares it). Returns
// false when the frame cannot be made writable or has an unknown format.
bool ApplyVolume(AVFrame *frame, int volume);

struct TAudioOutputConfig {
  // The opened encoder. Not owned.
  AVCodecContext *Enc = nullptr;
  // The output stream: packets get its index and its time base (read when
  // each packet is written).
  AVStream *Stream = nullptr;
  // Option "async" (0 off, 1 stretch/squeeze at the start and on large
  // drift, > 1 also compensate small drift by at most that many samples per
  // call), "adrift_threshold" (seconds) and "ss" (microseconds).
  int AudioSync = 0;
  float DriftThreshold = 0.1f;
  int64_t StartTime = 0;
  int Verbose = 1;
  bool ExitOnError = false; // "xerror": a conversion failure ends the run
  // The sync source's current time (microseconds) when it is another input
  // stream than the source; empty: the time passed with the samples.
  std::function<int64_t()> SyncSourcePts;
  TRunCounters *Counters = nullptr; // required
  TPacketSink Sink;                 // required
  const void *LogSender = nullptr;
};

class TAudioOutput {
public:
  explicit TAudioOutput(TAudioOutputConfig config);
  ~TAudioOutput();
  TAudioOutput(const TAudioOutput &) = delete;
  TAudioOutput &operator=(const TAudioOutput &) = delete;

  // One decoded frame whose first sample is at input stream time pts
  // (microseconds). Converts, synchronises, buffers and encodes every whole
  // encoder frame, writing the packets. The frame is only read. Throws
  // EFFmpegError ("Can not resample ...", "Audio encoding failed", ...).
  void SendFrame(const AVFrame *samples, int64_t pts);

  // End of input: flushes the resampler and the FIFO (a short or padded
  // last frame), then the encoder's delayed packets. Further calls do
  // nothing until Restart.
  void Drain();

  // Join mode, after Drain: continues with enc (the encoder opened again, or
  // the same one when it was only flushed) for the next input; the sample
  // position runs on and the next input's start is synchronised afresh.
  void Restart(AVCodecContext *enc);

  // Samples handed to the encoder so far, in the encoder's sample rate.
  int64_t SyncOpts() const { return FSyncOpts; }
  // Samples waiting in the FIFO.
  int BufferedSamples() const;

private:
  void SetupResampler(const AVFrame *samples);
  bool Convert(const uint8_t *const *data, int count);
  const uint8_t *const *Silence(int count);
  void EncodeFifo(bool flush);
  void EncodeFrame(AVFrame *frame);
  void WritePacket(AVPacket *packet);
  int64_t PendingSamples() const;

  TAudioOutputConfig FConfig;
  AVCodecContext *FEnc;
  TSwrPtr FSwr;
  // Input side the resampler was made for.
  AVSampleFormat FInFormat = AV_SAMPLE_FMT_NONE;
  int FInRate = 0;
  AVChannelLayout FInLayout{};
  TAudioFifoPtr FFifo;
  // Sample planes from av_samples_alloc (one block behind plane 0); they
  // grow, never shrink.
  struct TSampleBuffer {
    TAVMemPtr<uint8_t> Block;
    std::vector<uint8_t *> Planes;
    int Capacity = 0; // samples
    // Room for count samples; false when no memory can be had.
    bool Grow(int count, int channels, AVSampleFormat format);
    void Clear();
  };
  // Resampler output in the encoder's format, and silence in the input
  // format.
  TSampleBuffer FConverted;
  TSampleBuffer FSilence;
  std::vector<const uint8_t *> FInput; // input plane pointers of one call
  TFramePool FPool;
  TPacketPtr FPacket;
  int64_t FSyncOpts = 0;
  bool FIsStart = true;
  bool FDrained = false;
};
