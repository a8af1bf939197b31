/*
 * Implements the frame pool's lookup: GetVideo and GetAudio each hand Take a test of whether an
 * entry's frame already fits the request and a way to give it fresh buffers. Take uses the first
 * writable frame from the rotating start position, keeping its buffers, refilling them or, when
 * none is writable, adding a new frame to the pool.
 */
#include "transcode/MediaOutputCommon.h"

template <class Fits, class Alloc> AVFrame *TFramePool::Take(Fits fits, Alloc alloc) {
  // Round robin, so that a frame just handed out is the last one tried again.
  const size_t n = FFrames.size();
  for (size_t i = 0; i < n; ++i) {
    TEntry &e = FFrames[(FNext + i) % n];
    if (!ff.av_frame_is_writable(e.Frame.get()))
      continue;
    // The start position moves past this entry before the fit test, so it advances even when the
    // refill below fails.
    FNext = (FNext + i + 1) % n;
    if (fits(e))
      return e.Frame.get();
    // A writable frame of the wrong shape drops its old buffers and gets new ones; if that
    // allocation fails, nullptr is returned without trying any other entry.
    ff.av_frame_unref(e.Frame.get());
    if (!alloc(e))
      return nullptr;
    return e.Frame.get();
  }
  // No frame is writable, so every one is still in flight: the pool grows by one frame.
  TEntry e;
  e.Frame.reset(ff.av_frame_alloc());
  if (!e.Frame || !alloc(e))
    return nullptr;
  FFrames.push_back(std::move(e));
  FNext = 0;
  return FFrames.back().Frame.get();
}

AVFrame *TFramePool::GetVideo(int width, int height, AVPixelFormat format) {
  return Take(
      [&](const TEntry &e) {
        return e.Frame->width == width && e.Frame->height == height && e.Frame->format == format;
      },
      [&](TEntry &e) {
        AVFrame *f = e.Frame.get();
        f->width = width;
        f->height = height;
        f->format = format;
        return ff.av_frame_get_buffer(f, 0) >= 0;
      });
}

AVFrame *TFramePool::GetAudio(int nbSamples, AVSampleFormat format, const AVChannelLayout &layout, int sampleRate) {
  AVFrame *f = Take(
      [&](const TEntry &e) {
        return e.Capacity >= nbSamples && e.Frame->format == format && e.Frame->sample_rate == sampleRate &&
               ff.av_channel_layout_compare(&e.Frame->ch_layout, &layout) == 0;
      },
      [&](TEntry &e) {
        AVFrame *fr = e.Frame.get();
        fr->format = format;
        fr->sample_rate = sampleRate;
        fr->nb_samples = nbSamples;
        if (ff.av_channel_layout_copy(&fr->ch_layout, &layout) < 0 || ff.av_frame_get_buffer(fr, 0) < 0)
          return false;
        e.Capacity = nbSamples;
        return true;
      });
  // A reused audio frame fits whenever its capacity is at least nbSamples, for example 1024 for a
  // request of 512, so its stored count is reset to the asked one.
  if (f)
    f->nb_samples = nbSamples;
  return f;
}
