#pragma once
// Pieces shared by the video and audio output units: owners for the library
// objects they hold, the packet sink through which encoded packets leave
// them, and a small pool of reusable frames.
//
// Threads: everything here is used on the task's worker thread only.

#include "core/FFmpegEntries.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// ---------------------------------------------------------------- owners

struct TFrameOwnerFree {
  void operator()(AVFrame *f) const { ff.av_frame_free(&f); }
};
using TFrameOwner = std::unique_ptr<AVFrame, TFrameOwnerFree>;

struct TPacketOwnerFree {
  void operator()(AVPacket *p) const { ff.av_packet_free(&p); }
};
using TPacketOwner = std::unique_ptr<AVPacket, TPacketOwnerFree>;

struct TSwsOwnerFree {
  void operator()(SwsContext *c) const { ff.sws_freeContext(c); }
};
using TSwsOwner = std::unique_ptr<SwsContext, TSwsOwnerFree>;

struct TSwrOwnerFree {
  void operator()(SwrContext *c) const { ff.swr_free(&c); }
};
using TSwrOwner = std::unique_ptr<SwrContext, TSwrOwnerFree>;

struct TFilterGraphOwnerFree {
  void operator()(AVFilterGraph *g) const { ff.avfilter_graph_free(&g); }
};
using TFilterGraphOwner = std::unique_ptr<AVFilterGraph, TFilterGraphOwnerFree>;

struct TAudioFifoOwnerFree {
  void operator()(AVAudioFifo *f) const { ff.av_audio_fifo_free(f); }
};
using TAudioFifoOwner = std::unique_ptr<AVAudioFifo, TAudioFifoOwnerFree>;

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
    TFrameOwner Frame;
    int Capacity = 0; // audio: samples the buffers hold
  };
  template <class Fits, class Alloc> AVFrame *Take(Fits fits, Alloc alloc);
  std::vector<TEntry> FFrames;
  size_t FNext = 0;
};
