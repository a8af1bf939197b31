#pragma once
// Pieces shared by the video and audio output units: the packet sink
// through which encoded packets leave them, and a small pool of reusable
// frames.
//
// Threads: everything here is used on the task's worker thread only.

#include "core/AVOwners.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// ---------------------------------------------------------------- packet sink

// Receives every encoded packet of one output stream: stream_index is the
// output stream's index and the timestamps are in the stream's time base.
// The sink writes it (bitstream filters, then the muxer); it may take the
// packet's reference (av_interleaved_write_frame does), and whatever it
// leaves is unreferenced by the caller afterwards. A write failure is
// reported by throwing EFFmpegError.
using TPacketSink = std::function<void(AVPacket *packet)>;

// Hands a packet to the sink and releases its data afterwards, also when
// the sink throws.
inline void SendToSink(const TPacketSink &sink, AVPacket *pkt) {
  try {
    sink(pkt);
  } catch (...) {
    ff.av_packet_unref(pkt);
    throw;
  }
  ff.av_packet_unref(pkt);
}

// ---------------------------------------------------------------- frame pool

// Frames with their own buffers, reused once nobody else (an encoder, a
// filter graph) holds a reference to their data. Get returns a writable
// frame of the asked geometry without allocating once the pool has as many
// frames as are in flight at a time.
class TFramePool {
public:
  // A writable video frame of that size and format; nullptr when no buffer
  // can be had. Its properties (pts, flags) are whatever the last user left.
  AVFrame *GetVideo(int width, int height, AVPixelFormat format);
  // A writable audio frame with room for nbSamples samples; nb_samples is
  // set to nbSamples.
  AVFrame *GetAudio(int nbSamples, AVSampleFormat format, const AVChannelLayout &layout, int sampleRate);
  void Clear() { FFrames.clear(); }
  size_t Size() const { return FFrames.size(); }

private:
  struct TEntry {
    TFramePtr Frame;
    int Capacity = 0; // audio: samples the buffers hold
  };
  template <class Fits, class Alloc> AVFrame *Take(Fits fits, Alloc alloc);
  std::vector<TEntry> FFrames;
  size_t FNext = 0;
};
