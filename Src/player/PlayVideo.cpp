// The video thread: decodes the video queue, chooses each picture's time,
// skips pictures when the display falls behind, sends them through the
// filter graph (turned upright, the user's filters, planar YUV 4:2:0 out),
// through the hook, and into the picture queue with the time it is due.
// The subtitle thread decodes bitmap subtitles into their own queue.

#include "core/FFmpegLogger.h"
#include "core/StrFormat.h"
#include "player/PlayState.h"
#include "player/SubtitleBlend.h"
#include "video/FilterChain.h"

#include <algorithm>
#include <cmath>

namespace {

double Now() {
  return static_cast<double>(ff.av_gettime_relative()) / 1000000.0;
}

// Below this difference between the clocks, pictures keep their pace.
constexpr double kSyncThreshold = 0.01;
// Beyond this difference the clocks are not synchronised at all.
constexpr double kNoSyncThreshold = 10.0;

} // namespace

struct TPlayFileState::TVideoFilter {
  TFilterGraphPtr Graph;
  AVFilterContext *Source = nullptr;
  AVFilterContext *Sink = nullptr;
  int Width = 0, Height = 0, Format = -1;
  AVRational Sar{0, 1};

  bool Matches(const AVFrame *frame) const {
    return Graph && frame->width == Width && frame->height == Height && frame->format == Format &&
           frame->sample_aspect_ratio.num == Sar.num && frame->sample_aspect_ratio.den == Sar.den;
  }
};

void TPlayFileState::FlushVideo(uint64_t serial) {
  ff.avcodec_flush_buffers(FVideoDec.get());
  {
    std::lock_guard lock(FPictQMutex);
    // Pictures still queued are from before the flush: never shown, even
    // while paused.
    for (auto &vp : FPictQ) {
      vp.Target = 0;
      vp.Stale = true;
    }
    FSkipFrames = 1.0f;
    std::lock_guard clock(FClockMutex);
    FFrameTimer = Now();
    FFrameLastPtsValid = false;
    FFrameLastDelay = 0;
  }
  FSkipFramesIndex = 0;
  FVideoDecoderDone = false;
  FFlushSerial = serial;
  FFlushPictureDue = true;
}

double TPlayFileState::ComputeTargetLocked(double pts) {
  // The clock of the pictures as scheduled: the previous picture's time,
  // running on from when it is due. (The clock of the picture on screen
  // lags the pictures being queued by up to a picture, which alone would
  // cross the threshold below now and then.)
  const double scheduled = FFrameLastPtsValid ? FFrameLastPts + (Now() - FFrameTimer) : VideoClockLocked();
  double delay = pts - FFrameLastPts;
  if (!FFrameLastPtsValid || delay <= 0 || delay >= 10)
    delay = FFrameLastDelay; // an impossible step: keep the last one
  else
    FFrameLastDelay = delay;
  FFrameLastPts = pts;
  FFrameLastPtsValid = true;
  // (Right after a seek the sound's clock still tells where the sound was
  // before it: until a frame after the seek sets it, the pictures keep their
  // own pace instead of racing towards that old time, shown at once one
  // after the other, which a pause coming right after the seek would catch
  // far from where the seek went.)
  if ((FSettings.SyncType == 0 && FAudioStream && AudioClockKnownLocked()) || FSettings.SyncType == 2) {
    // Catch up with the master clock by showing at once, or let it catch
    // up by showing for twice as long.
    const double diff = scheduled - MasterClockLocked();
    const double threshold = std::max(delay, kSyncThreshold);
    if (std::fabs(diff) < kNoSyncThreshold) {
      if (diff <= -threshold)
        delay = 0;
      else if (diff >= threshold)
        delay = 2 * delay;
    }
  }
  FFrameTimer += delay;
  return FFrameTimer;
}

void TPlayFileState::HookPicture(AVFrame *frame, double pts) {
  const void *sender = FOwner.EngineLogSender();
  TRGBContext &rgb = FShared.HookRGB;
  if (ff.av_frame_make_writable(frame) < 0)
    return;
  if (!PictureToBitmap(rgb, frame)) {
    FFLogger().Log(sender, llError, "Cannot initialize the toRGB conversion context");
    return;
  }
  TBitmap24 &bitmap = *rgb.Bitmap;
  const int64_t ptsUs = std::llround(pts * 1000000.0) - (FStartTime == kNoTime ? 0 : FStartTime);
  std::lock_guard canvas(bitmap.CanvasLock());
  try {
    FOwner.EngineHook(bitmap, ptsUs);
  } catch (const std::exception &e) {
    FFLogger().Log(sender, llError, std::string("Error occurs OnHook: ") + e.what());
    return;
  }
  SwsContext *fromRGB = CachedScaler(rgb.FromRGB, frame->width, frame->height, AV_PIX_FMT_BGR24, frame->width,
                                     frame->height, static_cast<AVPixelFormat>(frame->format), SWS_BICUBIC);
  if (!fromRGB) {
    FFLogger().Log(sender, llError, "Cannot initialize the fromRGB conversion context");
    return;
  }
  const uint8_t *src[4] = {bitmap.Bits(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {bitmap.Stride(), 0, 0, 0};
  ff.sws_scale(fromRGB, src, srcStride, 0, frame->height, frame->data, frame->linesize);
}

int TPlayFileState::QueuePicture(AVFrame *frame, double pts, int64_t pos, bool showWhilePaused) {
  if (FOwner.EngineHookWanted())
    HookPicture(frame, pts);
  std::unique_lock lock(FPictQMutex);
  // A full queue while no refresh waits: the display keeps up, so skip less.
  if (FPictQSize >= 2 && !RefreshPending)
    FSkipFrames = std::max(0.95f * FSkipFrames, 0.95f);
  FPictQCond.wait(lock, [this] { return FPictQSize < 2 || FAbort || FVideoQ.Aborted(); });
  if (FAbort || FVideoQ.Aborted())
    return -1;
  TVideoPicture &vp = FPictQ[FPictQWIndex];
  if (!vp.Frame)
    vp.Frame.reset(ff.av_frame_alloc());
  if (!vp.Frame)
    return -1;
  ff.av_frame_unref(vp.Frame.get());
  ff.av_frame_move_ref(vp.Frame.get(), frame);
  vp.Pts = pts;
  vp.Pos = pos;
  vp.ShowWhilePaused = showWhilePaused;
  vp.Stale = false;
  {
    std::lock_guard clock(FClockMutex);
    vp.Target = ComputeTargetLocked(pts);
  }
  FPictQWIndex = (FPictQWIndex + 1) % 2;
  ++FPictQSize;
  lock.unlock();
  // The refresh is told at once rather than at its next turn.
  if (!RefreshPending.exchange(true))
    FOwner.EngineRefreshRequest();
  return 0;
}

int TPlayFileState::HandlePicture(AVFrame *frame) {
  // A step pauses after a picture decoded because of it, not after one that
  // passed while paused (the first picture of an open paused, or after a
  // seek) just as the step was asked for.
  const bool stepping = FShared.Step && !FPaused;
  // Pictures shown although the file is paused: the first one after the
  // open, the first one after a seek, and a step's.
  bool showWhilePaused = FFirstPicture.exchange(false) || stepping;
  if (FFlushPictureDue) {
    FFlushPictureDue = false;
    FSeekShownNumber = FFlushSerial;
    showWhilePaused = true;
  }
  const AVRational tb = FVideoStream->time_base;
  // The expected time of the next picture, for pictures without a time and
  // for the refresh's look-ahead. A time of 0 is a time like any other (the
  // start of the file).
  double frameDelay = FFrameRate.num > 0 && FFrameRate.den > 0 ? av_q2d(av_inv_q(FFrameRate)) : av_q2d(tb);
  double pts;
  if (frame->pts != AV_NOPTS_VALUE)
    FVideoClock = pts = static_cast<double>(frame->pts) * av_q2d(tb);
  else
    pts = FVideoClock;
  frameDelay += frame->repeat_pict * frameDelay * 0.5;
  FVideoClock = FVideoClock + frameDelay;

  if (QueuePicture(frame, pts, frame->pkt_pos, showWhilePaused) < 0)
    return -1;
  // (A picture from before a newer seek is not that seek's.)
  const bool current = !AfterSeek();
  if (current)
    FShared.FrameReady.Set();
  FEndReported = false;
  if (current && !FSeekReq)
    FShared.Seeking = false;
  if (FOpenPausedCounter > 0 && ++FOpenPausedCounter >= 2) {
    FOpenPausedCounter = 0;
    FOwner.EngineStateNotice(psPause);
  }
  if (stepping && FShared.Step)
    TogglePause(); // one picture per step
  return 0;
}

int TPlayFileState::FilterPicture(TVideoFilter &filter, AVFrame *frame) {
  const void *sender = FOwner.EngineLogSender();
  if (!filter.Matches(frame)) {
    filter = {};
    filter.Graph.reset(ff.avfilter_graph_alloc());
    if (!filter.Graph)
      return -1;
    AVFilterGraph *graph = filter.Graph.get();
    graph->scale_sws_opts = ff.av_strdup(Format("flags=%d", FSettings.ScalerFlags).c_str());
    const AVRational tb = FVideoStream->time_base;
    const AVRational sar = frame->sample_aspect_ratio.den > 0 ? frame->sample_aspect_ratio : AVRational{0, 1};
    std::string args = Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", frame->width,
                              frame->height, frame->format, tb.num, tb.den, sar.num, sar.den);
    if (FFrameRate.num > 0 && FFrameRate.den > 0)
      args += Format(":frame_rate=%d/%d", FFrameRate.num, FFrameRate.den);
    int err = ff.avfilter_graph_create_filter(&filter.Source, ff.avfilter_get_by_name("buffer"), "src", args.c_str(),
                                              nullptr, graph);
    if (err >= 0) {
      filter.Sink = ff.avfilter_graph_alloc_filter(graph, ff.avfilter_get_by_name("buffersink"), "out");
      const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P};
      err = filter.Sink ? ff.av_opt_set_bin(filter.Sink, "pix_fmts", reinterpret_cast<const uint8_t *>(formats),
                                            sizeof formats, AV_OPT_SEARCH_CHILDREN)
                        : AVERROR(ENOMEM);
      if (err >= 0)
        err = ff.avfilter_init_str(filter.Sink, nullptr);
    }
    // The turn upright first, then the user's filters.
    std::string chain = UprightFilterText(FTurn);
    if (!FSettings.VideoFilters.empty())
      chain += (chain.empty() ? "" : ",") + FSettings.VideoFilters;
    if (err >= 0 && chain.empty()) {
      err = ff.avfilter_link(filter.Source, 0, filter.Sink, 0);
    } else if (err >= 0) {
      err = ParseFilterChain(graph, chain, filter.Source, filter.Sink);
    }
    if (err >= 0)
      err = ff.avfilter_graph_config(graph, nullptr);
    if (err < 0) {
      FFLogger().Log(sender, llError, ErrorText("video filters", err));
      filter = {};
      return -1;
    }
    filter.Width = frame->width;
    filter.Height = frame->height;
    filter.Format = frame->format;
    filter.Sar = frame->sample_aspect_ratio;
  }
  if (ff.av_buffersrc_add_frame_flags(filter.Source, frame, 0) < 0) {
    ff.av_frame_unref(frame);
    return 0;
  }
  TFramePtr out(ff.av_frame_alloc());
  if (!out)
    return -1;
  while (ff.av_buffersink_get_frame(filter.Sink, out.get()) >= 0) {
    const int ret = HandlePicture(out.get());
    ff.av_frame_unref(out.get());
    if (ret < 0)
      return -1;
  }
  return 0;
}

void TPlayFileState::VideoThread() {
  TFramePtr frame(ff.av_frame_alloc());
  if (!frame)
    return;
  TVideoFilter filter;
  AVCodecContext *dec = FVideoDec.get();
  bool drainSent = false;
  for (;;) {
    // Paused, only the picture of a seek and the first one after the open
    // are made.
    while (FPaused && !FAbort && !AfterSeek() && !FFirstPicture)
      SleepUntil(10, [this] { return !FPaused || AfterSeek(); });
    if (FAbort)
      break;
    TQueuedPacket entry;
    if (FVideoQ.Get(entry, true) < 0)
      break;
    if (entry.Flush) {
      FlushVideo(entry.Serial);
      drainSent = false;
      continue;
    }
    const AVPacket *packet = entry.Packet.get();
    if (!packet->data && packet->size == 0) {
      // End of input: the decoder gives up what it holds, once.
      if (drainSent)
        continue;
      drainSent = true;
      ff.avcodec_send_packet(dec, nullptr);
    } else {
      ff.avcodec_send_packet(dec, packet);
    }
    for (;;) {
      const int ret = ff.avcodec_receive_frame(dec, frame.get());
      if (ret == AVERROR_EOF)
        FVideoDecoderDone = true;
      if (ret < 0)
        break;
      // The packet pts that rode through the decoder, unless the stream gets
      // its dts right more often.
      const int64_t pts = frame->pts, dts = frame->pkt_dts;
      if (pts != AV_NOPTS_VALUE) {
        if (FLastPts != INT64_MIN && pts <= FLastPts)
          ++FFaultyPts;
        FLastPts = pts;
      }
      if (dts != AV_NOPTS_VALUE) {
        if (FLastDts != INT64_MIN && dts <= FLastDts)
          ++FFaultyDts;
        FLastDts = dts;
      }
      const int reorder = FSettings.PtsReorder;
      if (pts != AV_NOPTS_VALUE &&
          (reorder == 1 || (reorder == -1 && FFaultyPts < FFaultyDts) || dts == AV_NOPTS_VALUE))
        frame->pts = pts;
      else
        frame->pts = dts; // without either the picture follows its predecessor

      float skip;
      {
        std::lock_guard lock(FPictQMutex);
        skip = FSkipFrames;
      }
      FSkipFramesIndex += 1.0f;
      if (FSkipFramesIndex < skip) {
        ++SkippedPictures;
        ff.av_frame_unref(frame.get());
        continue;
      }
      FSkipFramesIndex -= std::max(skip, 1.0f);
      if (FilterPicture(filter, frame.get()) < 0)
        return;
    }
  }
}

// ---------------------------------------------------------------- subtitles

void TPlayFileState::FreeSubPicture(TSubPicture &sp) {
  if (sp.Used)
    ff.avsubtitle_free(&sp.Sub);
  sp.Used = false;
}

void TPlayFileState::SubtitleThread() {
  AVCodecContext *dec = FSubtitleDec.get();
  for (;;) {
    while (FPaused && !FAbort && !AfterSeek())
      SleepUntil(10, [this] { return !FPaused || AfterSeek(); });
    TQueuedPacket entry;
    if (FSubtitleQ.Get(entry, true) < 0)
      break;
    if (entry.Flush) {
      ff.avcodec_flush_buffers(dec);
      FSubFlushRequest = true;
      continue;
    }
    TSubPicture *sp;
    {
      std::unique_lock lock(FSubPQMutex);
      FSubPQCond.wait(lock, [this] { return FSubPQSize < 4 || FAbort || FSubtitleQ.Aborted(); });
      if (FAbort || FSubtitleQ.Aborted())
        break;
      sp = &FSubPQ[FSubPQWIndex];
    }
    // The slot at the write index is this thread's until it is queued.
    int got = 0;
    ff.avcodec_decode_subtitle2(dec, &sp->Sub, &got, entry.Packet.get());
    if (!got)
      continue;
    sp->Used = true;
    if (sp->Sub.format != 0) {
      FreeSubPicture(*sp);
      continue;
    }
    const AVPacket *packet = entry.Packet.get();
    sp->Pts = packet->pts != AV_NOPTS_VALUE ? static_cast<double>(packet->pts) * av_q2d(FSubtitleStream->time_base) : 0;
    for (unsigned i = 0; i < sp->Sub.num_rects; ++i) {
      AVSubtitleRect *rect = sp->Sub.rects[i];
      if (rect->type == SUBTITLE_BITMAP && rect->data[1])
        PaletteToYUVA(reinterpret_cast<uint32_t *>(rect->data[1]), rect->nb_colors);
    }
    std::lock_guard lock(FSubPQMutex);
    FSubPQWIndex = (FSubPQWIndex + 1) % 4;
    ++FSubPQSize;
  }
}
