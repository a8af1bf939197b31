// The play thread's part: the refresh that shows each picture when it is
// due (dropping late ones), the subpictures over it, the conversion into
// the sink's RGB buffer at the fitted size, the sound display, and the
// capture of the shown picture.

#include "core/Bitmap24.h"
#include "player/PlayState.h"
#include "player/SubtitleBlend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

double Now() {
  return static_cast<double>(ff.av_gettime_relative()) / 1000000.0;
}

constexpr int kRowAlign = 64;

} // namespace

void TPlayFileState::AdvanceSubPictures() {
  double pts;
  {
    std::lock_guard lock(FShownMutex);
    pts = FShownPts;
  }
  std::lock_guard lock(FSubPQMutex);
  const bool flush = FSubFlushRequest.exchange(false);
  while (FSubPQSize > 0) {
    TSubPicture &sp = FSubPQ[FSubPQRIndex];
    bool drop = flush || pts > sp.Pts + sp.Sub.end_display_time / 1000.0;
    if (!drop && FSubPQSize > 1) {
      const TSubPicture &next = FSubPQ[(FSubPQRIndex + 1) % 4];
      drop = pts >= next.Pts + next.Sub.start_display_time / 1000.0;
    }
    if (!drop)
      break;
    FreeSubPicture(sp);
    FSubPQRIndex = (FSubPQRIndex + 1) % 4;
    --FSubPQSize;
    FSubPQCond.notify_all();
  }
}

void TPlayFileState::Refresh() {
  if (!FVideoStream) {
    if (FAudioStream && FSoundDisplayMode)
      Display();
    return;
  }
  // Pause waits for a refresh under way, so that no picture shows after it.
  std::lock_guard refresh(FRefreshMutex);
  for (;;) {
    std::unique_lock lock(FPictQMutex);
    if (FPictQSize == 0)
      return;
    TVideoPicture &vp = FPictQ[FPictQRIndex];
    auto drop = [&] {
      ff.av_frame_unref(vp.Frame.get());
      FPictQRIndex = (FPictQRIndex + 1) % 2;
      --FPictQSize;
      FPictQCond.notify_all();
      ++DroppedPictures;
    };
    if (vp.Stale || AfterSeek()) {
      drop(); // from before a seek (the newest seek's picture is not made yet)
      continue;
    }
    if (FPaused && !vp.ShowWhilePaused) {
      // Paused, pictures made while playing wait for the resume, unless one
      // that is to be shown now (a seek's, a step's) waits behind them.
      if (FPictQSize < 2 || !FPictQ[(FPictQRIndex + 1) % 2].ShowWhilePaused)
        return;
      drop();
      continue;
    }
    const double now = Now();
    if (now < vp.Target)
      return;
    {
      std::lock_guard clock(FClockMutex);
      FCurrentPts = vp.Pts;
      FCurrentPtsDrift = vp.Pts - now;
      FCurrentPos = vp.Pos;
    }
    const double nextTarget = FPictQSize > 1 ? FPictQ[(FPictQRIndex + 1) % 2].Target : vp.Target + FVideoClock - vp.Pts;
    // Nothing is late while paused, and the pictures shown even then (the
    // first after the open, a seek's, a step's) are never dropped as late:
    // a pause right after them would leave nothing shown.
    if (FSettings.FrameDrop && now > nextTarget && !FLiveCapture && !FPaused && !vp.ShowWhilePaused) {
      FSkipFrames *= 1.05f;
      if (FPictQSize == 2 || now > nextTarget + 0.5) {
        // Late: drop it and look at the next one.
        drop();
        continue;
      }
    }
    {
      std::lock_guard shown(FShownMutex);
      std::swap(FShown, vp.Frame);
      FShownPts = vp.Pts;
    }
    if (vp.Frame)
      ff.av_frame_unref(vp.Frame.get());
    FPictQRIndex = (FPictQRIndex + 1) % 2;
    --FPictQSize;
    FPictQCond.notify_all();
    lock.unlock();
    if (FSubtitleStream)
      AdvanceSubPictures();
    Display();
    ++ShownPictures;
    return;
  }
}

bool TPlayFileState::DisplayArea(int &width, int &height, int &left, int &top) const {
  if (!FSink)
    return false;
  int logicalWidth = 0, logicalHeight = 0;
  double ratio = 1.0;
  FSink->AreaSize(logicalWidth, logicalHeight, ratio);
  if (!(ratio > 0))
    ratio = 1.0;
  const int sinkWidth = static_cast<int>(std::lround(logicalWidth * ratio));
  const int sinkHeight = static_cast<int>(std::lround(logicalHeight * ratio));
  width = sinkWidth;
  height = sinkHeight;
  // A size the application chose, centred in the area.
  const int screenWidth = FShared.ScreenWidth, screenHeight = FShared.ScreenHeight;
  if (screenWidth > 0 && screenHeight > 0) {
    width = std::min(static_cast<int>(std::lround(screenWidth * ratio)), sinkWidth);
    height = std::min(static_cast<int>(std::lround(screenHeight * ratio)), sinkHeight);
  }
  left = (sinkWidth - width) / 2;
  top = (sinkHeight - height) / 2;
  return width > 0 && height > 0;
}

void TPlayFileState::Display() {
  int width, height, left, top;
  if (!DisplayArea(width, height, left, top))
    return;
  if (FVideoStream)
    DisplayVideo(width, height, left, top);
  else if (FAudioStream && FSoundDisplayMode)
    DisplaySound(width, height, left, top);
}

void TPlayFileState::DisplayVideo(int areaWidth, int areaHeight, int left, int top) {
  {
    std::lock_guard lock(FShownMutex);
    const AVFrame *frame = FShown.get();
    if (!frame || !frame->data[0])
      return;
    const int srcWidth = frame->width & ~1, srcHeight = frame->height & ~1;
    if (srcWidth <= 0 || srcHeight <= 0)
      return;

    // The shown aspect: forced, the picture's own, or the area's (stretch).
    const double aspect = FShared.AspectRatio;
    double ratio;
    if (aspect > 0) {
      ratio = aspect;
    } else if (aspect < 0) {
      ratio = static_cast<double>(areaWidth) / areaHeight;
    } else {
      const AVRational sar = frame->sample_aspect_ratio;
      const double pixel = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
      ratio = pixel * frame->width / frame->height;
    }
    // Even widths: the scaler's fast paths take whole pairs of pixels (an
    // odd width costs three times as much).
    int height = areaHeight;
    int width = static_cast<int>(std::lrint(height * ratio)) & ~1;
    if (width > areaWidth) {
      width = areaWidth & ~1;
      height = static_cast<int>(std::lrint(width / ratio)) & ~1;
    }
    if (width <= 0 || height <= 0)
      return;

    // Subtitles are blended into a copy; the shown picture stays as decoded.
    const uint8_t *const *planes = frame->data;
    const int *linesizes = frame->linesize;
    if (FSubtitleStream) {
      std::lock_guard sub(FSubPQMutex);
      if (FSubPQSize > 0) {
        const TSubPicture &sp = FSubPQ[FSubPQRIndex];
        if (sp.Pts + sp.Sub.start_display_time / 1000.0 <= FShownPts) {
          AVFrame *scratch = FBlendScratch.get();
          if (!scratch || scratch->width != frame->width || scratch->height != frame->height ||
              scratch->format != frame->format) {
            FBlendScratch.reset(ff.av_frame_alloc());
            scratch = FBlendScratch.get();
            if (scratch) {
              scratch->width = frame->width;
              scratch->height = frame->height;
              scratch->format = frame->format;
              if (ff.av_frame_get_buffer(scratch, 0) < 0)
                FBlendScratch.reset();
            }
            scratch = FBlendScratch.get();
          }
          if (scratch && ff.av_frame_copy(scratch, frame) >= 0) {
            for (unsigned i = 0; i < sp.Sub.num_rects; ++i) {
              const AVSubtitleRect *r = sp.Sub.rects[i];
              if (r->type != SUBTITLE_BITMAP)
                continue;
              const TSubRect rect{r->x,
                                  r->y,
                                  r->w,
                                  r->h,
                                  r->data[0],
                                  r->linesize[0],
                                  reinterpret_cast<const uint32_t *>(r->data[1]),
                                  r->nb_colors};
              BlendSubRect(scratch->data, scratch->linesize, srcWidth, srcHeight, rect);
            }
            planes = scratch->data;
            linesizes = scratch->linesize;
          }
        }
      }
    }

    SwsContext *sws = ff.sws_getCachedContext(FDisplaySws.release(), srcWidth, srcHeight,
                                              static_cast<AVPixelFormat>(frame->format), width, height, AV_PIX_FMT_BGRA,
                                              FSettings.DisplayScalerFlags, nullptr, nullptr, nullptr);
    FDisplaySws.reset(sws);
    if (!sws)
      return;
    FPicture.Width = width;
    FPicture.Height = height;
    FPicture.Stride = (width * 4 + kRowAlign - 1) / kRowAlign * kRowAlign;
    FPicture.Left = left + (areaWidth - width) / 2;
    FPicture.Top = top + (areaHeight - height) / 2;
    FPicture.Pixels.resize(static_cast<size_t>(FPicture.Stride) * height + kRowAlign);
    uint8_t *dst[4] = {FPicture.Pixels.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {FPicture.Stride, 0, 0, 0};
    ff.sws_scale(sws, planes, linesizes, 0, srcHeight, dst, dstStride);
  }
  FSink->Present(FPicture);
}

void TPlayFileState::DisplaySound(int areaWidth, int areaHeight, int left, int top) {
  const int mode = FSoundDisplayMode;
  const int channels = std::max(FAudioChannels, 1);
  const int frames = TSoundDisplay::WantedFrames(mode, areaWidth, areaHeight);
  const size_t count = static_cast<size_t>(frames) * channels;
  if (count >= static_cast<size_t>(kSampleRingSize) || FSampleRing.empty())
    return;
  FSoundScratch.resize(count);
  int unplayed;
  {
    std::lock_guard lock(FClockMutex);
    unplayed = (FAudioBufSize - FAudioBufIndex) / 2;
  }
  {
    // The samples being heard now: behind the newest by what the buffers
    // still hold.
    std::lock_guard lock(FSampleMutex);
    const int delay = (unplayed + FAudioHwSize / 2) / channels * channels;
    int at = FSampleIndex - delay - static_cast<int>(count);
    at = ((at % kSampleRingSize) + kSampleRingSize) % kSampleRingSize;
    for (size_t i = 0; i < count; ++i) {
      FSoundScratch[i] = FSampleRing[static_cast<size_t>(at)];
      at = (at + 1) % kSampleRingSize;
    }
  }
  FSoundDisplay.Draw(mode, FSoundScratch.data(), frames, channels, areaWidth, areaHeight, FPicture);
  FPicture.Left = left;
  FPicture.Top = top;
  FSink->Present(FPicture);
}

bool TPlayFileState::Capture(TBitmap24 &bitmap, TRGBContext &rgb, int64_t &pts) {
  pts = -1;
  if (!FVideoStream) {
    bitmap.SetSize(0, 0);
    return true;
  }
  std::lock_guard lock(FShownMutex);
  const AVFrame *frame = FShown.get();
  const int width = frame && frame->data[0] ? frame->width : FVideoWidth;
  const int height = frame && frame->data[0] ? frame->height : FVideoHeight;
  bitmap.SetSize(width, height);
  std::memset(bitmap.Bits(), 0, bitmap.ByteCount());
  if (!frame || !frame->data[0])
    return true;
  pts = std::llround(FShownPts * 1000000.0) - (FStartTime == kNoTime ? 0 : FStartTime);
  // The picture's pixels as far as whole chroma blocks reach; an odd last
  // column or row stays black.
  const int w = width & ~1, h = height & ~1;
  if (w <= 0 || h <= 0)
    return true;
  SwsContext *toRGB =
      CachedScaler(rgb.ToRGB, w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_BGR24, SWS_BICUBIC);
  if (!toRGB) {
    bitmap.SetSize(0, 0);
    return false;
  }
  const int stride = (w * 3 + kRowAlign - 1) / kRowAlign * kRowAlign;
  std::vector<uint8_t> rows(static_cast<size_t>(stride) * h + kRowAlign);
  uint8_t *dst[4] = {rows.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {stride, 0, 0, 0};
  ff.sws_scale(toRGB, frame->data, frame->linesize, 0, h, dst, dstStride);
  for (int y = 0; y < h; ++y)
    std::memcpy(bitmap.ScanLine(y), rows.data() + static_cast<size_t>(y) * stride, static_cast<size_t>(w) * 3);
  return true;
}
