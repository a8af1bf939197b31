/*
 * Decodes one stream of a file into cloned frames with microsecond times, allocates and opens
 * encoders, muxes encoded packets into a file, converts frames to tight BGR bytes, averages
 * colours and makes frames with buffers, all through the ff entry-point table. TestMuxer needs a
 * fixed order: construct, AddStream once per encoder, Start with the encoders in stream order,
 * write through Sink, then Finish. DecodeStream holds CodecLock only while probing stream info.
 */
#include "MediaFrames.h"

#include "core/FFmpegLoader.h"

#include <mutex>

namespace vt {

// Ok stays false on any failure before reading; once reading starts, read or decode errors only
// end the loop, so Ok is true even if fewer frames came out.
DecodedStream DecodeStream(const fs::path &file, AVMediaType type) {
  DecodedStream out;
  AVFormatContext *opened = nullptr;
  if (ff.avformat_open_input(&opened, file.c_str(), nullptr, nullptr) < 0)
    return out;
  // The owner closes the opened input on every early return below.
  const TInputFormatPtr input(opened);
  AVFormatContext *fmt = input.get();
  {
    std::lock_guard lock(CodecLock());
    if (ff.avformat_find_stream_info(fmt, nullptr) < 0)
      return out;
  }
  const int index = ff.av_find_best_stream(fmt, type, -1, -1, nullptr, 0);
  if (index < 0)
    return out;
  AVStream *st = fmt->streams[index];
  const AVCodec *codec = ff.avcodec_find_decoder(st->codecpar->codec_id);
  TCodecContext dec(ff.avcodec_alloc_context3(codec));
  if (!codec || !dec || ff.avcodec_parameters_to_context(dec.get(), st->codecpar) < 0)
    return out;
  dec->pkt_timebase = st->time_base;
  if (!OpenCodec(dec))
    return out;
  TPacketPtr pkt(ff.av_packet_alloc());
  TFramePtr frame(ff.av_frame_alloc());
  // Times count from the stream's start: with a time base of 1/90000, start 9000 and a timestamp
  // of 12000, the time is 3000 * 1000000 / 90000 = 33333 microseconds.
  const int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
  // Takes every frame the decoder has ready; each is cloned before the unref, so one frame object
  // is reused.
  auto drain = [&]() {
    while (ff.avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      const int64_t ts = frame->best_effort_timestamp == AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
      out.Pts.push_back(ts == AV_NOPTS_VALUE ? 0 : ff.av_rescale_q(ts - start, st->time_base, AVRational{1, 1000000}));
      out.Frames.emplace_back(ff.av_frame_clone(frame.get()));
      ff.av_frame_unref(frame.get());
    }
  };
  while (ff.av_read_frame(fmt, pkt.get()) >= 0) {
    // Packets of other streams are skipped, and a packet the decoder refuses is dropped while
    // reading goes on.
    if (pkt->stream_index == index && ff.avcodec_send_packet(dec.get(), pkt.get()) >= 0)
      drain();
    ff.av_packet_unref(pkt.get());
  }
  // The null packet flushes the decoder so the frames it still holds come out.
  ff.avcodec_send_packet(dec.get(), nullptr);
  drain();
  out.Ok = true;
  return out;
}

// Empty when the name matches no encoder; setup runs only on an allocated context.
TCodecContext AllocEncoder(const std::string &name, const std::function<void(AVCodecContext *)> &setup) {
  const AVCodec *codec = ff.avcodec_find_encoder_by_name(name.c_str());
  if (!codec)
    return {};
  TCodecContext ctx(ff.avcodec_alloc_context3(codec));
  if (ctx && setup)
    setup(ctx.get());
  return ctx;
}

bool OpenCodec(TCodecContext &ctx) {
  return ctx.Open(ctx->codec, nullptr) >= 0;
}

TCodecContext OpenEncoder(const std::string &name, const std::function<void(AVCodecContext *)> &setup) {
  TCodecContext ctx = AllocEncoder(name, setup);
  if (!ctx || !OpenCodec(ctx))
    return {};
  return ctx;
}

TestMuxer::TestMuxer(const fs::path &file, const std::string &format) : FFile(file) {
  AVFormatContext *ctx = nullptr;
  ff.avformat_alloc_output_context2(&ctx, nullptr, format.empty() ? nullptr : format.c_str(), file.c_str());
  FCtx.reset(ctx);
}

TestMuxer::~TestMuxer() {
  if (FCtx && FCtx->pb)
    ff.avio_closep(&FCtx->pb);
}

const AVOutputFormat *TestMuxer::Format() const {
  return FCtx ? FCtx->oformat : nullptr;
}

AVStream *TestMuxer::AddStream() {
  return FCtx ? ff.avformat_new_stream(FCtx.get(), nullptr) : nullptr;
}

// Needs exactly one encoder per added stream, in the same order; parameters and time bases are
// copied before the file is opened, and FStarted is set only when the header is written.
bool TestMuxer::Start(const std::vector<const AVCodecContext *> &encoders) {
  if (!FCtx || encoders.size() != FCtx->nb_streams)
    return false;
  for (unsigned i = 0; i < FCtx->nb_streams; ++i) {
    if (ff.avcodec_parameters_from_context(FCtx->streams[i]->codecpar, encoders[i]) < 0)
      return false;
    FCtx->streams[i]->time_base = encoders[i]->time_base;
  }
  if (ff.avio_open2(&FCtx->pb, FFile.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr) < 0)
    return false;
  FStarted = ff.avformat_write_header(FCtx.get(), nullptr) >= 0;
  return FStarted;
}

// The sink keeps this, so the muxer must outlive it; a packet is counted before it is written, so
// a failed write still counts and then throws.
TPacketSink TestMuxer::Sink() {
  return [this](AVPacket *pkt) {
    ++FPackets;
    if (ff.av_interleaved_write_frame(FCtx.get(), pkt) < 0)
      throw std::runtime_error("write failed");
  };
}

// Works only once after a successful Start; clearing FStarted makes a second call return false,
// and the destructor closes the file if Finish never ran.
bool TestMuxer::Finish() {
  if (!FStarted)
    return false;
  FStarted = false;
  const bool ok = ff.av_write_trailer(FCtx.get()) >= 0;
  ff.avio_closep(&FCtx->pb);
  return ok;
}

MemoryStream::MemoryStream(AVRational timeBase) : Ctx(ff.avformat_alloc_context()) {
  St = ff.avformat_new_stream(Ctx.get(), nullptr);
  if (timeBase.den != 0)
    St->time_base = timeBase;
}

std::vector<uint8_t> ToBGR(const AVFrame *frame) {
  // Rows are tight, width * 3 bytes with no padding, which is the layout MeanOf indexes.
  std::vector<uint8_t> out(static_cast<size_t>(frame->width) * frame->height * 3);
  const TSwsPtr sws(ff.sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                      frame->width, frame->height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr,
                                      nullptr));
  if (!sws)
    return {};
  uint8_t *dst[4] = {out.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {frame->width * 3, 0, 0, 0};
  ff.sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  return out;
}

// There is no bounds check, so the rectangle must lie inside the picture: for width 4, the pixel
// at x 1, y 1 starts at byte (1 * 4 + 1) * 3 = 15.
MeanColour MeanOf(const std::vector<uint8_t> &bgr, int width, int x, int y, int w, int h) {
  MeanColour m;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) {
      const uint8_t *p = &bgr[(static_cast<size_t>(j) * width + i) * 3];
      m.B += p[0];
      m.G += p[1];
      m.R += p[2];
    }
  const double n = static_cast<double>(w) * h;
  m.B /= n;
  m.G /= n;
  m.R /= n;
  return m;
}

TFramePtr MakeVideoFrame(int width, int height, AVPixelFormat format) {
  TFramePtr f(ff.av_frame_alloc());
  f->width = width;
  f->height = height;
  f->format = format;
  // An alignment of 0 lets the library choose it; a failed allocation returns null.
  if (ff.av_frame_get_buffer(f.get(), 0) < 0)
    return nullptr;
  return f;
}

TFramePtr MakeAudioFrame(int nbSamples, AVSampleFormat format, int channels, int sampleRate) {
  TFramePtr f(ff.av_frame_alloc());
  f->nb_samples = nbSamples;
  f->format = format;
  f->sample_rate = sampleRate;
  ff.av_channel_layout_default(&f->ch_layout, channels);
  if (ff.av_frame_get_buffer(f.get(), 0) < 0)
    return nullptr;
  ff.av_samples_set_silence(f->extended_data, 0, nbSamples, channels, format);
  return f;
}

} // namespace vt
