#pragma once
// One owner per kind of library object: a std::unique_ptr whose deleter
// calls the matching free function through the entry-point table. Whoever
// holds the pointer owns the object; release() hands it to the library
// (avformat_open_input takes an allocated context, for example) or to
// another owner.
//
// The deleters call through ff, so an owner must be emptied before the
// libraries are unloaded; owners of the engine's units never outlive the
// task or player that made them.
//
// Threads: none of their own; an owner is used by one thread at a time.

#include "core/FFmpegEntries.h"

#include <memory>

// Frees *T through a function taking T** (the library's usual form, which
// also clears the caller's pointer).
template <class T, auto Entry> struct TAVPtrPtrFree {
  void operator()(T *p) const { (ff.*Entry)(&p); }
};
// Frees T through a function taking T*.
template <class T, auto Entry> struct TAVPtrFree {
  void operator()(T *p) const { (ff.*Entry)(p); }
};

using TFramePtr = std::unique_ptr<AVFrame, TAVPtrPtrFree<AVFrame, &TFFEntryPoints::av_frame_free>>;
using TPacketPtr = std::unique_ptr<AVPacket, TAVPtrPtrFree<AVPacket, &TFFEntryPoints::av_packet_free>>;
using TDictPtr = std::unique_ptr<AVDictionary, TAVPtrPtrFree<AVDictionary, &TFFEntryPoints::av_dict_free>>;
using TBsfPtr = std::unique_ptr<AVBSFContext, TAVPtrPtrFree<AVBSFContext, &TFFEntryPoints::av_bsf_free>>;
using TSwrPtr = std::unique_ptr<SwrContext, TAVPtrPtrFree<SwrContext, &TFFEntryPoints::swr_free>>;
using TFilterGraphPtr =
    std::unique_ptr<AVFilterGraph, TAVPtrPtrFree<AVFilterGraph, &TFFEntryPoints::avfilter_graph_free>>;
using TSwsPtr = std::unique_ptr<SwsContext, TAVPtrFree<SwsContext, &TFFEntryPoints::sws_freeContext>>;
using TAudioFifoPtr = std::unique_ptr<AVAudioFifo, TAVPtrFree<AVAudioFifo, &TFFEntryPoints::av_audio_fifo_free>>;

// A codec context that was never opened, or whose opening is not shared with
// other threads (decoders of the probe, for example). Contexts opened under
// the process-wide codec lock are held by TCodecContext, which also closes
// them under it.
using TCodecContextPtr =
    std::unique_ptr<AVCodecContext, TAVPtrPtrFree<AVCodecContext, &TFFEntryPoints::avcodec_free_context>>;

// An opened input (avformat_open_input): closed with its I/O.
using TInputFormatPtr =
    std::unique_ptr<AVFormatContext, TAVPtrPtrFree<AVFormatContext, &TFFEntryPoints::avformat_close_input>>;

// Memory from av_malloc and friends.
struct TAVMemFree {
  void operator()(void *p) const { ff.av_free(p); }
};
template <class T> using TAVMemPtr = std::unique_ptr<T, TAVMemFree>;
