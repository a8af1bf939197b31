// Sound: SDL's audio thread calls the audio callback, which decodes the
// next frames of the audio queue, converts them to signed 16-bit samples of
// the device's rate and channels, adjusts their number when another clock
// is the master, and copies or mixes them into SDL's buffer.

#include "core/FFmpegLogger.h"
#include "player/PlayState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void TPlayFileState::AudioCallbackThunk(void *opaque, uint8_t *stream, int len) {
  // Nothing may be thrown into SDL's thread: silence instead.
  try {
    static_cast<TPlayFileState *>(opaque)->AudioCallback(stream, len);
  } catch (...) {
    std::memset(stream, 0, static_cast<size_t>(len));
  }
}

void TPlayFileState::AudioCallback(uint8_t *stream, int len) {
  // Records when this callback began, in microseconds on the relative clock.
  FAudioCallbackTime = ff.av_gettime_relative();
  // SDL hands over its last buffer as it was: start from silence, so that
  // a muted or silent stretch really is silent.
  std::memset(stream, 0, static_cast<size_t>(len));
  // Read once per callback. Mute gives 0, so nothing is mixed into the zeroed buffer.
  const int volume = FShared.Mute ? 0 : std::clamp(FShared.AudioVolume.load(), 0, SDL_MIX_MAXVOLUME);
  // Output is 16-bit samples, so 2 bytes per channel; for example, 44100 Hz stereo gives 176400
  // bytes a second.
  const int bytesPerSecond = FAudioRate * 2 * FAudioChannels;
  while (len > 0) {
    int size, index;
    {
      // Size and index are read under FClockMutex because they are written under it further down,
      // together with the audio clock.
      std::lock_guard lock(FClockMutex);
      size = FAudioBufSize;
      index = FAudioBufIndex;
    }
    if (index >= size) {
      // Gives the bytes of converted samples in FAudioBuf, or -1 when paused, aborted or no packet
      // is ready.
      size = DecodeAudioFrame();
      double clockStep = 0;
      if (size < 0) {
        FAudioOut = kSilence;
        size = static_cast<int>(sizeof kSilence);
        // Past the end of the sound, pictures still to come keep their
        // pace: the silence counts as time going on.
        if (FEof && FVideoStream && !FPaused && FAudioQ.Count() == 0 && bytesPerSecond > 0)
          clockStep = static_cast<double>(size) / bytesPerSecond;
      } else {
        FAudioOut = FAudioBuf.data();
        if (FSoundDisplayMode && !FVideoStream) {
          std::lock_guard lock(FSampleMutex);
          const auto *samples = reinterpret_cast<const int16_t *>(FAudioOut);
          // size / 2 is the count of 16-bit samples; the ring index wraps at kSampleRingSize.
          for (int i = 0; i < size / 2; ++i) {
            FSampleRing[static_cast<size_t>(FSampleIndex)] = samples[i];
            FSampleIndex = (FSampleIndex + 1) % kSampleRingSize;
          }
        }
        // May lengthen or shorten the block when another clock is the master.
        size = SynchronizeAudio(size);
      }
      std::lock_guard lock(FClockMutex);
      FAudioBufSize = size;
      FAudioBufIndex = index = 0;
      FAudioClock += clockStep;
    }
    const int n = std::min(size - index, len);
    // At 0 volume neither branch writes, so the zeroed stream stays silent. Below full volume,
    // SDL_MixAudioFormat scales the samples as it mixes them into the zeroed stream.
    if (volume >= SDL_MIX_MAXVOLUME)
      std::memcpy(stream, FAudioOut + index, static_cast<size_t>(n));
    else if (volume > 0)
      ff.SDL_MixAudioFormat(stream, FAudioOut + index, AUDIO_S16SYS, static_cast<uint32_t>(n), volume);
    len -= n;
    stream += n;
    std::lock_guard lock(FClockMutex);
    FAudioBufIndex += n;
  }
}

// Alternates between taking a decoded frame and feeding one queued packet until it has a frame to
// convert or must give up.
int TPlayFileState::DecodeAudioFrame() {
  AVCodecContext *dec = FAudioDec.get();
  AVFrame *frame = FAudioFrame.get();
  const void *sender = FOwner.EngineLogSender();
  for (;;) {
    // Stopping here while paused or aborted makes the callback play silence at once.
    if (FPaused || FAbort)
      return -1;
    int ret = ff.avcodec_receive_frame(dec, frame);
    if (ret >= 0) {
      // Input layout: an unspecified order counts as the usual one.
      AVChannelLayout inLayout{};
      if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        ff.av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels);
      else
        ff.av_channel_layout_copy(&inLayout, &frame->ch_layout);
      // The resampler is rebuilt when none exists or the frame's format, rate or layout differ
      // from those it was built for. Its output is always s16 at FAudioRate in the default layout
      // for FAudioChannels.
      if (!FSwr || frame->format != FSwrFormat || frame->sample_rate != FSwrRate ||
          ff.av_channel_layout_compare(&inLayout, &FSwrLayout) != 0) {
        FSwr.reset();
        AVChannelLayout outLayout{};
        ff.av_channel_layout_default(&outLayout, FAudioChannels);
        SwrContext *made = nullptr;
        const int allocated =
            ff.swr_alloc_set_opts2(&made, &outLayout, AV_SAMPLE_FMT_S16, FAudioRate, &inLayout,
                                   static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        TSwrPtr swr(made);
        // The frame is dropped; FSwr stays empty, so the next frame tries again to build one.
        if (allocated < 0 || ff.swr_init(swr.get()) < 0) {
          const char *name = ff.av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
          FFLogger().LogFmt(sender, llError, "Cannot convert %s sample format to %s sample format", name ? name : "?",
                            "s16");
          ff.av_channel_layout_uninit(&inLayout);
          ff.av_frame_unref(frame);
          continue;
        }
        FSwr = std::move(swr);
        FSwrFormat = frame->format;
        FSwrRate = frame->sample_rate;
        ff.av_channel_layout_uninit(&FSwrLayout);
        ff.av_channel_layout_copy(&FSwrLayout, &inLayout);
      }
      ff.av_channel_layout_uninit(&inLayout);
      const int frameBytes = 2 * FAudioChannels;
      const int capacity = ff.swr_get_out_samples(FSwr.get(), frame->nb_samples);
      // Room for the converted samples plus what synchronisation may add.
      const size_t need = static_cast<size_t>(std::max(capacity, 0)) * frameBytes * 11 / 10 + frameBytes;
      if (FAudioBuf.size() < need)
        FAudioBuf.resize(need);
      uint8_t *out = FAudioBuf.data();
      const int converted = ff.swr_convert(FSwr.get(), &out, capacity,
                                           const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
      // Kept because av_frame_unref clears the frame.
      const int64_t pts = frame->pts;
      ff.av_frame_unref(frame);
      if (converted < 0) {
        FFLogger().Log(sender, llError, "av_audio_convert() failed");
        continue;
      }
      std::lock_guard lock(FClockMutex);
      // Sets the clock to the frame's start, then moves it to the end of the converted data. For
      // example, pts 90000 with a 1/90000 time base is 1.0 s, plus 1024 samples at 48000 Hz gives
      // about 1.0213 s.
      if (pts != AV_NOPTS_VALUE)
        FAudioClock = static_cast<double>(pts) * av_q2d(FAudioStream->time_base);
      FAudioClock += static_cast<double>(converted) / FAudioRate;
      FAudioClockSet = true;
      return converted * frameBytes;
    }
    // EAGAIN (needs input) and EOF (drained) are expected here; any other result is only logged
    // before the next packet is fetched.
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
      FFLogger().Log(sender, llInfo, "avcodec_decode_audio2() failed");

    TQueuedPacket entry;
    // Does not block, so an empty queue yields -1 (silence) instead of stalling SDL's audio
    // thread.
    if (FAudioQ.Get(entry, false) <= 0)
      return -1;
    // The flush marker clears the decoder and leaves the clock unset until the next frame, under
    // the new seek serial.
    if (entry.Flush) {
      ff.avcodec_flush_buffers(dec);
      std::lock_guard lock(FClockMutex);
      FAudioClockSet = false;
      FAudioClockSerial = entry.Serial;
      continue;
    }
    ret = ff.avcodec_send_packet(dec, entry.Packet.get());
    if (ret < 0 && ret != AVERROR(EAGAIN))
      FFLogger().Log(sender, llInfo, "avcodec_decode_audio2() failed");
  }
}

int TPlayFileState::SynchronizeAudio(int size) {
  if (AudioIsMaster())
    return size;
  double diff;
  {
    std::lock_guard lock(FClockMutex);
    diff = AudioClockLocked() - MasterClockLocked();
  }
  // Written as a negation so that a NaN difference also resets the measurement.
  if (!(std::fabs(diff) < 10.0)) {
    // Too far apart to be drift: start measuring afresh.
    FAudioDiffCum = 0;
    FAudioDiffCount = 0;
    return size;
  }
  // A weighted running sum; for a steady difference d, the sum tends to d / (1 - FAudioDiffCoef),
  // so average tends to d.
  FAudioDiffCum = diff + FAudioDiffCoef * FAudioDiffCum;
  // The first 20 measurements only accumulate; the size is not changed yet.
  if (FAudioDiffCount < 20) {
    ++FAudioDiffCount;
    return size;
  }
  const double average = FAudioDiffCum * (1.0 - FAudioDiffCoef);
  if (std::fabs(average) < FAudioDiffThreshold)
    return size;
  const int frameBytes = 2 * FAudioChannels;
  // A positive diff lengthens the block. For example, 0.01 s at 48000 Hz stereo adds 480 frames,
  // which is 1920 bytes.
  int wanted = size + static_cast<int>(std::lrint(diff * FAudioRate)) * frameBytes;
  // Limits the change to 10% either way in whole sample frames. For example, size 4096 in stereo
  // gives 3684 to 4504, so 4096 + 1920 clamps to 4504.
  const int lowest = size * 90 / 100 / frameBytes * frameBytes;
  const int highest = size * 110 / 100 / frameBytes * frameBytes;
  wanted = std::clamp(wanted, lowest, highest);
  // Shrinking needs no copy: only the first wanted bytes are played.
  if (wanted > size) {
    // Repeat the last sample frame.
    uint8_t *buf = FAudioBuf.data();
    for (int at = size; at + frameBytes <= wanted; at += frameBytes)
      std::memcpy(buf + at, buf + size - frameBytes, static_cast<size_t>(frameBytes));
  }
  return wanted;
}
