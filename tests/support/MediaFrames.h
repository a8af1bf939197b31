#pragma once
// Test helpers for the media output units: decoding a stream of a small
// fixture into frames, opening an encoder, writing packets into a file, and
// reading pixels and samples back. Everything goes through the engine's
// entry-point table; the libraries must be loaded (LoadLibrariesOrFail).

#include "transcode/MediaOutputCommon.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vt {

namespace fs = std::filesystem;

// Every frame of the first stream of a type in a file, with its time in
// microseconds (the stream's start counts from its own timestamps).
struct DecodedStream {
  std::vector<TFramePtr> Frames;
  std::vector<int64_t> Pts;
  bool Ok = false;
};
DecodedStream DecodeStream(const fs::path &file, AVMediaType type);

// An encoder by name, set up by setup (size, formats, time base, flags)
// and opened under the codec lock. Empty when it does not open.
TCodecContext OpenEncoder(const std::string &name, const std::function<void(AVCodecContext *)> &setup);
// The same without opening (for units that change the settings first).
TCodecContext AllocEncoder(const std::string &name, const std::function<void(AVCodecContext *)> &setup);
// Opens ctx for its codec (under the codec lock).
bool OpenCodec(TCodecContext &ctx);

// A file written from encoded packets: AddStream before Start, Start after
// the encoders opened (copies their settings and writes the header), the
// sink writes packets, Finish writes the trailer.
class TestMuxer {
public:
  explicit TestMuxer(const fs::path &file, const std::string &format = {});
  ~TestMuxer();
  TestMuxer(const TestMuxer &) = delete;
  TestMuxer &operator=(const TestMuxer &) = delete;

  AVStream *AddStream();
  bool Start(const std::vector<const AVCodecContext *> &encoders);
  TPacketSink Sink();
  bool Finish();
  int Packets() const { return FPackets; }
  const AVOutputFormat *Format() const;

private:
  TFormatContextPtr FCtx;
  fs::path FFile;
  int FPackets = 0;
  bool FStarted = false;
};

// A stream object for units fed in memory (no file written); a time base
// of 0/0 keeps the library's default.
struct MemoryStream {
  TFormatContextPtr Ctx;
  AVStream *St = nullptr;
  explicit MemoryStream(AVRational timeBase = {0, 0});
};

// A picture as tight blue, green, red rows.
std::vector<uint8_t> ToBGR(const AVFrame *frame);
// Mean of each colour over a rectangle of a tight BGR picture.
struct MeanColour {
  double B = 0, G = 0, R = 0;
};
MeanColour MeanOf(const std::vector<uint8_t> &bgr, int width, int x, int y, int w, int h);

// A video frame of that geometry with its buffers (contents undefined).
TFramePtr MakeVideoFrame(int width, int height, AVPixelFormat format);
// An audio frame with nbSamples samples of silence.
TFramePtr MakeAudioFrame(int nbSamples, AVSampleFormat format, int channels, int sampleRate);

} // namespace vt
