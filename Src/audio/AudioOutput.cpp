/*
 * Turns decoded audio into encoded packets for one output stream, and scales sample volume in
 * place. SendFrame rebuilds the resampler when the input's format, rate or layout changes. It then
 * compares the sync time with the samples already produced to drop early samples, insert silence
 * or set drift compensation, and pushes the converted samples into the FIFO. EncodeFifo cuts
 * encoder-sized frames from the FIFO and stamps them from the running count FSyncOpts. Drain
 * flushes the resampler, FIFO and encoder once, and Restart re-arms everything for the next
 * encoder in join mode.
 */
#include "audio/AudioOutput.h"

#include "core/FFBaseComponent.h"
#include "core/FFmpegLogger.h"
#include "core/StrFormat.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// av_get_sample_fmt_name returns null for a format it does not know, so "none" keeps the error
// messages printable.
std::string SampleFmtName(int format) {
  const char *name = ff.av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
  return name ? name : "none";
}

// The value is re-centred by bias first (unsigned 8-bit has its midpoint at 128), then multiplied
// in the wider type so the product cannot overflow, then clipped and shifted back. Example, U8
// byte 200 at volume 512: (72·512+128)>>8 = 144, which is clipped to 127 and stored as 255.
template <class T, class Wide>
void ScaleIntegers(uint8_t *data, size_t count, int volume, Wide lo, Wide hi, Wide bias) {
  T *p = reinterpret_cast<T *>(data);
  for (size_t i = 0; i < count; ++i) {
    Wide v = (static_cast<Wide>(p[i]) - bias) * volume + 128;
    v >>= 8; // arithmetic: rounds like the classic (v * vol + 128) >> 8
    v = v < lo ? lo : (v > hi ? hi : v);
    p[i] = static_cast<T>(v + bias);
  }
}

// The factor is volume/256, so volume 128 halves each sample; the results are clipped to -1…1.
template <class T> void ScaleFloats(uint8_t *data, size_t count, int volume) {
  T *p = reinterpret_cast<T *>(data);
  const T factor = static_cast<T>(volume) / static_cast<T>(256);
  for (size_t i = 0; i < count; ++i) {
    const T v = p[i] * factor;
    p[i] = v < T(-1) ? T(-1) : (v > T(1) ? T(1) : v);
  }
}

} // namespace

bool ApplyVolume(AVFrame *frame, int volume) {
  // 256 is unity gain, so the frame is neither touched nor made writable.
  if (volume == 256)
    return true;
  if (ff.av_frame_make_writable(frame) < 0)
    return false;
  const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
  const int channels = frame->ch_layout.nb_channels;
  const bool planar = ff.av_sample_fmt_is_planar(format);
  // A planar frame has one plane per channel of nb_samples values each. A packed frame has a
  // single interleaved plane; for example, packed stereo with 1024 samples holds 2048 values.
  const int planes = planar ? channels : 1;
  const size_t count = static_cast<size_t>(frame->nb_samples) * static_cast<size_t>(planar ? 1 : channels);
  for (int p = 0; p < planes; ++p) {
    uint8_t *data = frame->extended_data[p];
    // Mapping to the packed format lets one case serve both planar and packed layouts.
    switch (ff.av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      ScaleIntegers<uint8_t, int32_t>(data, count, volume, -128, 127, 128);
      break;
    case AV_SAMPLE_FMT_S16:
      ScaleIntegers<int16_t, int64_t>(data, count, volume, INT16_MIN, INT16_MAX, 0);
      break;
    case AV_SAMPLE_FMT_S32:
      ScaleIntegers<int32_t, int64_t>(data, count, volume, INT32_MIN, INT32_MAX, 0);
      break;
    case AV_SAMPLE_FMT_S64:
      ScaleIntegers<int64_t, __int128>(data, count, volume, std::numeric_limits<int64_t>::min(),
                                       std::numeric_limits<int64_t>::max(), 0);
      break;
    case AV_SAMPLE_FMT_FLT:
      ScaleFloats<float>(data, count, volume);
      break;
    case AV_SAMPLE_FMT_DBL:
      ScaleFloats<double>(data, count, volume);
      break;
    // The format is the same on every pass, so an unknown one returns on the first plane with no
    // data changed.
    default:
      return false;
    }
  }
  return true;
}

TAudioOutput::TAudioOutput(TAudioOutputConfig config) : FConfig(std::move(config)), FEnc(FConfig.Enc) {
  FPacket.reset(ff.av_packet_alloc());
  // The FIFO holds converted samples, so it takes the encoder's format. It starts with at least
  // 1024 samples because frame_size can be 0, and av_audio_fifo_write grows it later as needed.
  FFifo.reset(ff.av_audio_fifo_alloc(FEnc->sample_fmt, FEnc->ch_layout.nb_channels, std::max(FEnc->frame_size, 1024)));
  if (!FPacket || !FFifo)
    throw EFFmpegError("av_fifo_alloc fail");
}

// FInLayout holds a copy made in SetupResampler, and this object releases it.
TAudioOutput::~TAudioOutput() {
  ff.av_channel_layout_uninit(&FInLayout);
}

// The old contents are dropped before reallocating, so the buffer is only scratch space. Growing
// by at least half avoids reallocating for each slightly larger request: with Capacity 1000, a
// count of 1100 allocates 1500. Block owns plane 0, because av_samples_alloc places every plane in
// one allocation.
bool TAudioOutput::TSampleBuffer::Grow(int count, int channels, AVSampleFormat format) {
  if (count <= Capacity && Block)
    return true;
  Block.reset();
  Planes.assign(static_cast<size_t>(std::max(channels, 1)), nullptr);
  const int want = std::max(count, Capacity * 3 / 2);
  if (ff.av_samples_alloc(Planes.data(), nullptr, channels, want, format, 0) < 0) {
    // With zero capacity, the next Grow tries the allocation again.
    Capacity = 0;
    return false;
  }
  Block.reset(Planes[0]);
  Capacity = want;
  return true;
}

void TAudioOutput::TSampleBuffer::Clear() {
  Block.reset();
  Planes.clear();
  Capacity = 0;
}

int TAudioOutput::BufferedSamples() const {
  return ff.av_audio_fifo_size(FFifo.get());
}

// Counts samples already taken in but not yet stamped (in the FIFO or delayed in the resampler),
// all at the encoder's rate. The input's next expected position is therefore FSyncOpts plus this
// value.
int64_t TAudioOutput::PendingSamples() const {
  int64_t pending = ff.av_audio_fifo_size(FFifo.get());
  if (FSwr)
    pending += ff.swr_get_delay(FSwr.get(), FEnc->sample_rate);
  return pending;
}

void TAudioOutput::SetupResampler(const AVFrame *samples) {
  AVChannelLayout layout{};
  // An unspecified or empty layout is replaced by the default layout for its channel count (at
  // least one), so the comparison and the resampler see a concrete layout.
  if (samples->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || samples->ch_layout.nb_channels == 0)
    ff.av_channel_layout_default(&layout, std::max(samples->ch_layout.nb_channels, 1));
  else
    ff.av_channel_layout_copy(&layout, &samples->ch_layout);

  // When the shape is unchanged, the resampler is kept and only the local copy is released.
  if (FSwr && samples->format == FInFormat && samples->sample_rate == FInRate &&
      ff.av_channel_layout_compare(&layout, &FInLayout) == 0) {
    ff.av_channel_layout_uninit(&layout);
    return;
  }
  // The input changed its shape: what the old resampler still holds goes
  // out first.
  if (FSwr)
    Convert(nullptr, 0);

  SwrContext *swr = nullptr;
  const AVSampleFormat inFormat = static_cast<AVSampleFormat>(samples->format);
  int ret = ff.swr_alloc_set_opts2(&swr, &FEnc->ch_layout, FEnc->sample_fmt, FEnc->sample_rate, &layout, inFormat,
                                   samples->sample_rate, 0, nullptr);
  FSwr.reset(swr);
  if (ret >= 0) {
    ff.av_opt_set_int(swr, "filter_size", 16, 0);
    ff.av_opt_set_int(swr, "phase_shift", 10, 0);
    ff.av_opt_set_int(swr, "linear_interp", 0, 0);
    ff.av_opt_set(swr, "cutoff", "0.8", 0);
    if (FConfig.AudioSync > 1) // drift compensation needs the resampler even at equal rates
      ff.av_opt_set_int(swr, "flags", SWR_FLAG_RESAMPLE, 0);
    ret = ff.swr_init(swr);
  }
  // The message depends on what differs. If the rate or channel count differs (44100 to 48000 Hz,
  // say), it is a resampling failure; otherwise only the sample format differs.
  if (ret < 0) {
    FSwr.reset();
    const int inChannels = layout.nb_channels;
    ff.av_channel_layout_uninit(&layout);
    if (samples->sample_rate != FEnc->sample_rate || inChannels != FEnc->ch_layout.nb_channels)
      throw EFFmpegError(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", inChannels,
                                samples->sample_rate, FEnc->ch_layout.nb_channels, FEnc->sample_rate));
    throw EFFmpegError(Format("Cannot convert %s sample format to %s sample format", SampleFmtName(inFormat).c_str(),
                              SampleFmtName(FEnc->sample_fmt).c_str()));
  }
  // The new shape is recorded only after success. On failure FSwr is left empty, so the next frame
  // builds the resampler again.
  ff.av_channel_layout_uninit(&FInLayout);
  FInLayout = layout; // takes over the copy
  FInFormat = inFormat;
  FInRate = samples->sample_rate;
  // The silence buffer uses the input format, so it is reallocated for the new shape.
  FSilence.Clear();
}

// Silence is made in the input shape so it passes through the same resampler as real samples.
const uint8_t *const *TAudioOutput::Silence(int count) {
  if (!FSilence.Grow(count, FInLayout.nb_channels, FInFormat))
    throw EFFmpegError("Out of memory in do_audio_out");
  ff.av_samples_set_silence(FSilence.Planes.data(), 0, count, FInLayout.nb_channels, FInFormat);
  return FSilence.Planes.data();
}

// Calling with null data and count 0 flushes the resampler's delayed samples. It returns false
// only when a conversion failure is logged instead of thrown, and the callers then stop processing
// that frame.
bool TAudioOutput::Convert(const uint8_t *const *data, int count) {
  const int need = ff.swr_get_out_samples(FSwr.get(), count);
  if (need < 0)
    throw EFFmpegError("Buffer sizes too large in do_audio_out");
  const int channels = FEnc->ch_layout.nb_channels;
  if (!FConverted.Grow(std::max(need, 1), channels, FEnc->sample_fmt))
    throw EFFmpegError("Out of memory in do_audio_out");
  const int got = ff.swr_convert(FSwr.get(), FConverted.Planes.data(), FConverted.Capacity,
                                 const_cast<const uint8_t **>(data), count);
  if (got < 0) {
    if (FConfig.ExitOnError)
      throw EFFmpegError("av_audio_convert() failed");
    FFLogger().Log(FConfig.LogSender, llError, "av_audio_convert() failed");
    return false;
  }
  if (got > 0 && ff.av_audio_fifo_write(FFifo.get(), reinterpret_cast<void **>(FConverted.Planes.data()), got) < got)
    throw EFFmpegError("av_fifo_realloc2() failed");
  return true;
}

void TAudioOutput::SendFrame(const AVFrame *samples, int64_t pts) {
  if (FDrained || !samples || samples->nb_samples <= 0)
    return;
  SetupResampler(samples);

  const int encRate = FEnc->sample_rate;
  const int decRate = samples->sample_rate;
  const int64_t syncPts = FConfig.SyncSourcePts ? FConfig.SyncSourcePts() : pts;
  // Example: syncPts 2,500,000 with StartTime 500,000 gives 2.0 s, which is sample 96000 at 48000
  // Hz.
  const double syncTime = static_cast<double>(syncPts - FConfig.StartTime) / 1000000.0;
  const int64_t pending = PendingSamples();
  int offset = 0;
  int count = samples->nb_samples;
  int silence = 0;

  if (FConfig.AudioSync == 0) {
    // With sync off, nothing is added or dropped; the stamps follow the timestamps. For example,
    // 96000 expected with 1024 pending sets FSyncOpts to 94976.
    FSyncOpts = std::llrint(syncTime * encRate) - pending;
  } else {
    // Samples (at the encoder's rate) by which the input is ahead of (> 0:
    // late, a gap to fill) or behind (< 0) what was produced so far.
    const double delta = syncTime * encRate - static_cast<double>(FSyncOpts) - static_cast<double>(pending);
    // Skips and silence are counted in input samples before resampling. Example: a delta of 960 at
    // 48000 Hz becomes 882 at an input rate of 44100.
    const int64_t inputDelta = static_cast<int64_t>(delta * decRate / encRate); // truncated toward zero
    if (std::fabs(delta) > 50) {
      // A hard correction is made only on the first frame or beyond the drift threshold; 0.1 s at
      // 48000 Hz is 4800 samples. Smaller gaps above 50 samples get resampler compensation
      // instead, when AudioSync > 1.
      if (FIsStart || std::fabs(delta) > FConfig.DriftThreshold * encRate) {
        if (inputDelta < 0) {
          // The skip is capped at the frame's length. When the whole frame is dropped, FIsStart
          // stays set, so the next frame may still skip.
          const int skip = static_cast<int>(std::min<int64_t>(-inputDelta, count));
          offset = skip;
          count -= skip;
          if (FConfig.Verbose > 2)
            FFLogger().LogFmt(FConfig.LogSender, llVerbose, "discarding %d audio samples", static_cast<int>(-delta));
          if (count == 0)
            return;
          FIsStart = false;
        } else {
          silence = static_cast<int>(std::min<int64_t>(inputDelta, std::numeric_limits<int>::max()));
          FIsStart = false;
          if (FConfig.Verbose > 2)
            FFLogger().LogFmt(FConfig.LogSender, llVerbose, "adding %d audio samples of silence",
                              static_cast<int>(delta));
        }
      } else if (FConfig.AudioSync > 1) {
        // The correction is limited to ±AudioSync samples, spread over encRate output samples.
        // Example: with AudioSync 100, a delta of -350.7 gives -100.
        const int comp = static_cast<int>(std::clamp<double>(std::trunc(delta), -FConfig.AudioSync, FConfig.AudioSync));
        if (FConfig.Verbose > 2)
          FFLogger().LogFmt(FConfig.LogSender, llVerbose, "compensating audio timestamp drift:%f compensation:%d in:%d",
                            delta, comp, encRate);
        if (ff.swr_set_compensation(FSwr.get(), comp, encRate) < 0)
          FFLogger().Log(FConfig.LogSender, llError, "swr_set_compensation failed");
      }
    }
  }

  // Silence goes in pieces, each encoded before the next, so that a start
  // far in the future never needs one huge buffer.
  constexpr int kSilenceChunk = 65536;
  // Silence enters the FIFO before the frame's own samples, so it comes out ahead of them.
  while (silence > 0) {
    const int chunk = std::min(silence, kSilenceChunk);
    if (!Convert(Silence(chunk), chunk))
      return;
    EncodeFifo(false);
    silence -= chunk;
  }

  const bool planar = ff.av_sample_fmt_is_planar(FInFormat);
  const int planes = planar ? FInLayout.nb_channels : 1;
  // Step is the size in bytes of one sample position in a plane: 4 for packed stereo S16, or 2 per
  // plane when planar. The offset moves each plane pointer past the skipped samples.
  const int step = ff.av_get_bytes_per_sample(FInFormat) * (planar ? 1 : FInLayout.nb_channels);
  FInput.resize(static_cast<size_t>(planes));
  for (int p = 0; p < planes; ++p)
    FInput[p] = samples->extended_data[p] + static_cast<ptrdiff_t>(offset) * step;
  if (!Convert(FInput.data(), count))
    return;
  EncodeFifo(false);
}

void TAudioOutput::EncodeFifo(bool flush) {
  const int frameSize = FEnc->frame_size;
  for (;;) {
    const int available = ff.av_audio_fifo_size(FFifo.get());
    int take;
    // Encoders with a fixed frame size get whole frames. Others take everything that is waiting as
    // one frame.
    if (frameSize > 1) {
      if (available >= frameSize)
        take = frameSize;
      else if (flush && available > 0)
        take = available; // short last frame; the library pads it for encoders that need whole frames
      else
        break;
    } else {
      if (available <= 0)
        break;
      take = available;
    }
    AVFrame *frame = FPool.GetAudio(take, FEnc->sample_fmt, FEnc->ch_layout, FEnc->sample_rate);
    if (!frame)
      throw EFFmpegError("Out of memory in do_audio_out");
    if (ff.av_audio_fifo_read(FFifo.get(), reinterpret_cast<void **>(frame->extended_data), take) < take)
      throw EFFmpegError("Audio encoding failed");
    // Example: FSyncOpts 96000 at 48000 Hz becomes pts 2000 in a 1/1000 time base.
    frame->pts = ff.av_rescale_q(FSyncOpts, AVRational{1, FEnc->sample_rate}, FEnc->time_base);
    EncodeFrame(frame);
    FSyncOpts += take;
  }
}

void TAudioOutput::EncodeFrame(AVFrame *frame) {
  // A null frame starts the encoder's flush, and EOF is accepted because the encoder may already
  // be flushed. All ready packets are then received: EAGAIN means the encoder needs more input,
  // and EOF means it is fully drained.
  int ret = ff.avcodec_send_frame(FEnc, frame);
  if (ret < 0 && ret != AVERROR_EOF)
    throw EFFmpegError("Audio encoding failed");
  AVPacket *pkt = FPacket.get();
  for (;;) {
    ret = ff.avcodec_receive_packet(FEnc, pkt);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
      return;
    if (ret < 0)
      throw EFFmpegError("Audio encoding failed");
    FConfig.Counters->AudioBytes += pkt->size;
    WritePacket(pkt);
  }
}

void TAudioOutput::WritePacket(AVPacket *pkt) {
  // Packets leave the encoder in its time base and are rescaled to the stream's time base.
  ff.av_packet_rescale_ts(pkt, FEnc->time_base, FConfig.Stream->time_base);
  pkt->stream_index = FConfig.Stream->index;
  SendToSink(FConfig.Sink, pkt);
}

void TAudioOutput::Drain() {
  if (FDrained)
    return;
  // FDrained is set first, so later SendFrame and Drain calls do nothing. The order matters:
  // delayed resampler output, then the FIFO remainder, then the encoder's own flush.
  FDrained = true;
  if (FSwr)
    Convert(nullptr, 0); // the resampler's delayed samples
  EncodeFifo(true);
  EncodeFrame(nullptr);
}

// FSyncOpts is kept so the timeline runs on. The resampler is rebuilt from the next frame, any
// samples left in the FIFO are discarded, and FIsStart allows the new input's first gap to be
// corrected.
void TAudioOutput::Restart(AVCodecContext *enc) {
  FEnc = enc;
  FConfig.Enc = enc;
  FSwr.reset();
  ff.av_audio_fifo_drain(FFifo.get(), ff.av_audio_fifo_size(FFifo.get()));
  FDrained = false;
  FIsStart = true;
}
