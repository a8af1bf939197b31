#pragma once
// One owner per kind of library object: a std::unique_ptr whose deleter
// calls the matching free function through the entry-point table, and
// TCodecContext for codec contexts that are opened under the process-wide
// codec lock. Whoever holds the owner owns the object; release() hands it to
// the library (avformat_open_input takes an allocated context, a codec
// context takes its matrices) or to another owner.
//
// The deleters call through ff, so an owner should be emptied before the
// libraries are unloaded; owners of the engine's units never outlive the
// task or player that made them. An owner that does outlive them leaks its
// object instead of calling an entry point that is no longer bound.
//
// Threads: none of their own; an owner is used by one thread at a time.
// TCodecContext takes the codec lock (FFmpegLoader.h) to open and to free
// an opened context.

#include "core/FFmpegEntries.h"
#include "core/FFmpegLoader.h"
#include "core/UnicodeProtocol.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

// Frees *T through a function taking T** (the library's usual form, which
// also clears the caller's pointer).
template <class T, auto Entry> struct TAVPtrPtrFree {
  void operator()(T *p) const {
    if (ff.*Entry)
      (ff.*Entry)(&p);
  }
};
// Frees T through a function taking T*.
template <class T, auto Entry> struct TAVPtrFree {
  void operator()(T *p) const {
    if (ff.*Entry)
      (ff.*Entry)(p);
  }
};

using TFramePtr = std::unique_ptr<AVFrame, TAVPtrPtrFree<AVFrame, &TFFEntryPoints::av_frame_free>>;
using TPacketPtr = std::unique_ptr<AVPacket, TAVPtrPtrFree<AVPacket, &TFFEntryPoints::av_packet_free>>;
using TDictPtr = std::unique_ptr<AVDictionary, TAVPtrPtrFree<AVDictionary, &TFFEntryPoints::av_dict_free>>;
using TBsfPtr = std::unique_ptr<AVBSFContext, TAVPtrPtrFree<AVBSFContext, &TFFEntryPoints::av_bsf_free>>;
using TSwrPtr = std::unique_ptr<SwrContext, TAVPtrPtrFree<SwrContext, &TFFEntryPoints::swr_free>>;
using TFilterGraphPtr =
    std::unique_ptr<AVFilterGraph, TAVPtrPtrFree<AVFilterGraph, &TFFEntryPoints::avfilter_graph_free>>;
using TFilterInOutPtr =
    std::unique_ptr<AVFilterInOut, TAVPtrPtrFree<AVFilterInOut, &TFFEntryPoints::avfilter_inout_free>>;
using TSwsPtr = std::unique_ptr<SwsContext, TAVPtrFree<SwsContext, &TFFEntryPoints::sws_freeContext>>;
using TAudioFifoPtr = std::unique_ptr<AVAudioFifo, TAVPtrFree<AVAudioFifo, &TFFEntryPoints::av_audio_fifo_free>>;
using TTxPtr = std::unique_ptr<AVTXContext, TAVPtrPtrFree<AVTXContext, &TFFEntryPoints::av_tx_uninit>>;

// A codec context that was never opened, or whose opening is not shared with
// other threads (the option holders, a test's encoder). Contexts opened under
// the process-wide codec lock are held by TCodecContext below.
using TCodecContextPtr =
    std::unique_ptr<AVCodecContext, TAVPtrPtrFree<AVCodecContext, &TFFEntryPoints::avcodec_free_context>>;

// A format context that is not an opened input: an output (muxer) context,
// or one allocated for an input and not yet handed to avformat_open_input.
// Whatever I/O it has is closed by its user before (WideCloseOutput).
using TFormatContextPtr =
    std::unique_ptr<AVFormatContext, TAVPtrFree<AVFormatContext, &TFFEntryPoints::avformat_free_context>>;

// An opened input (avformat_open_input, WideOpenInput): closed with its I/O,
// including the engine's own file I/O (UnicodeProtocol.h) when the input
// reads through it; an I/O context of another kind that the opener supplied
// stays the opener's.
struct TInputClose {
  void operator()(AVFormatContext *ctx) const {
    if (!ff.avformat_close_input)
      return;
    AVIOContext *pb = ctx->pb;
    const bool ours = (ctx->flags & AVFMT_FLAG_CUSTOM_IO) && IsCustomIO(pb);
    ff.avformat_close_input(&ctx);
    if (ours)
      CloseCustomIO(pb);
  }
};
using TInputFormatPtr = std::unique_ptr<AVFormatContext, TInputClose>;

// An I/O context from avio_alloc_context with its av_malloc'ed buffer (the
// library may have replaced the buffer given at allocation; the context's
// current one is freed). Its opaque pointer stays the maker's.
struct TIOContextFree {
  void operator()(AVIOContext *pb) const {
    if (!ff.avio_context_free)
      return;
    ff.av_freep(&pb->buffer);
    ff.avio_context_free(&pb);
  }
};
using TIOContextPtr = std::unique_ptr<AVIOContext, TIOContextFree>;

// Memory from av_malloc and friends.
struct TAVMemFree {
  void operator()(void *p) const {
    if (ff.av_free)
      ff.av_free(p);
  }
};
template <class T> using TAVMemPtr = std::unique_ptr<T, TAVMemFree>;

// Memory from std::aligned_alloc / std::malloc (buffers the engine aligns
// itself).
struct TCMemFree {
  void operator()(void *p) const { std::free(p); }
};
template <class T> using TCMemPtr = std::unique_ptr<T, TCMemFree>;

// sws_getCachedContext on an owned scaler: the library keeps the old one
// when it fits, frees it otherwise. Returns the scaler now held (nullptr
// when none can be made for these settings).
inline SwsContext *CachedScaler(TSwsPtr &owner, int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH,
                                AVPixelFormat dstFormat, int flags) {
  owner.reset(ff.sws_getCachedContext(owner.release(), srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, nullptr,
                                      nullptr, nullptr));
  return owner.get();
}

// A codec context that may be opened while other threads open and close
// theirs (the transcoder's decoders and encoders, the probe's decoder).
// Open and Free hold the process-wide codec lock; the destructor frees an
// opened context under that lock too, so no opened context is ever freed
// unlocked.
class TCodecContext {
public:
  TCodecContext() = default;
  explicit TCodecContext(AVCodecContext *ctx) : FCtx(ctx) {}
  ~TCodecContext() { Free(); }
  TCodecContext(const TCodecContext &) = delete;
  TCodecContext &operator=(const TCodecContext &) = delete;
  TCodecContext(TCodecContext &&other) noexcept
      : FCtx(std::move(other.FCtx)), FOpen(std::exchange(other.FOpen, false)) {}
  TCodecContext &operator=(TCodecContext &&other) noexcept {
    if (this != &other) {
      Free();
      FCtx = std::move(other.FCtx);
      FOpen = std::exchange(other.FOpen, false);
    }
    return *this;
  }

  AVCodecContext *get() const { return FCtx.get(); }
  AVCodecContext *operator->() const { return FCtx.get(); }
  explicit operator bool() const { return FCtx != nullptr; }
  bool IsOpen() const { return FOpen; }

  // Replaces the held context (freeing the old one).
  void Reset(AVCodecContext *ctx) {
    Free();
    FCtx.reset(ctx);
  }
  // avcodec_open2 under the codec lock; the result of the library.
  int Open(const AVCodec *codec, AVDictionary **options) {
    std::lock_guard lock(CodecLock());
    const int ret = ff.avcodec_open2(FCtx.get(), codec, options);
    FOpen = ret >= 0;
    return ret;
  }
  // Frees the context (under the codec lock when it was opened).
  void Free() {
    if (FOpen) {
      std::lock_guard lock(CodecLock());
      FCtx.reset();
    }
    FCtx.reset();
    FOpen = false;
  }

private:
  TCodecContextPtr FCtx;
  bool FOpen = false;
};
