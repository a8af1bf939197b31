// Where the transcode loop hands decoded material over to the output units
// (VideoOutput.h, AudioOutput.h) and the subtitle output. The loop calls:
//   PrepareEncoding   at set-up, for every output stream that re-encodes,
//                     before its encoder opens (video: filters, scaling);
//   EncoderOpened     right after the encoder opened (audio: resampling and
//                     the FIFO need the encoder's frame size);
//   HandOutFrame      for every decoded picture or sound frame;
//   HandOutSubtitle   for every decoded subtitle;
//   DrainEncoder      at the end of a source stream;
//   FillEncoderReport for the progress report.
#include "transcode/FFmpeg.h"

#include "core/FFUtils.h"
#include "core/FFmpegLogger.h"
#include "core/MainThread.h"
#include "transcode/FFmpegRun.h"
#include "video/SourcePicture.h"

#include <cstring>

namespace {

constexpr int kSubtitleBufferSize = 1024 * 1024;

} // namespace

TPacketSink TCustomFFmpeg::SinkOf(TOutputStreamState &ost) {
  return [this, &ost](AVPacket *packet) {
    // The units give packets in the stream's time base.
    packet->time_base = ost.St->time_base;
    std::lock_guard mux(FRun->MuxLock);
    WritePacket(ost, packet);
  };
}

void TCustomFFmpeg::PrepareEncoding(TOutputStreamState &ost, TInputStreamState &ist) {
  TRunTables &run = *FRun;
  AVCodecContext *enc = ost.Enc;
  const AVCodecContext *dec = ist.Dec;
  std::function<int64_t()> syncPts;
  if (ost.SyncIst && ost.SyncIst != &ist) {
    const TInputStreamState *sync = ost.SyncIst;
    syncPts = [sync] { return sync->Pts; };
  }

  switch (enc->codec_type) {
  case AVMEDIA_TYPE_VIDEO: {
    if (enc->pix_fmt == AV_PIX_FMT_NONE)
      throw EFFmpegError("Video pixel format is unknown, stream cannot be encoded");
    if (!run.Preprocessor) {
      TVideoPreprocessConfig pre;
      pre.Deinterlace = Deinterlace;
      if (OnCustomHook) {
        pre.CustomHook = [this](TBitmap24 *bitmap, int32_t frameNumber, int64_t pts, bool &update, bool &stop) {
          OnCustomHook(this, bitmap, frameNumber, pts, update, stop);
        };
      }
      if (UsingFrameHooks && !FrameHooks.Empty()) {
        pre.VideoHooks = [this](AVFrame *picture, int64_t pts) {
          TFrameHookPicture p{};
          for (int i = 0; i < 4; ++i) {
            p.data[i] = picture->data[i];
            p.linesize[i] = picture->linesize[i];
          }
          FrameHooks.Process(&p, picture->format, picture->width, picture->height, pts);
        };
      }
      pre.LogSender = this;
      run.Preprocessor = std::make_unique<TVideoPreprocessor>(std::move(pre));
    }
    if (!run.Preview) {
      TPreviewHandOff::TTarget target;
      target.Flags = [this] { return PreviewFlags(); };
      target.ClearFlag = [this](uint8_t bit) { SetPreviewFlag(bit, false); };
      if (OnPreviewBitmap) {
        target.OnBitmap = [this](TBitmap24 *bitmap, int32_t frameNumber, int64_t pts) {
          OnPreviewBitmap(this, bitmap, frameNumber, pts);
        };
      }
      target.ShowWindow = [this](TBitmap24 *bitmap, int32_t frameNumber, int64_t pts) {
        return ShowInPreviewer(bitmap, frameNumber, pts);
      };
      run.Preview = std::make_unique<TPreviewHandOff>(std::move(target), PreviewInterval, this);
    }
    if (!VStatsFileName.empty() && !run.StatsLog)
      run.StatsLog = std::make_unique<TVideoStatsLog>(VStatsFileName);

    TVideoOutputConfig config;
    config.Enc = enc;
    config.Stream = ost.St;
    config.InputWidth = dec->width;
    config.InputHeight = dec->height;
    config.InputFormat = dec->pix_fmt;
    config.InputSampleAspect = ist.St->sample_aspect_ratio.num ? ist.St->sample_aspect_ratio : dec->sample_aspect_ratio;
    PrepareSourcePicture(ost, ist, config);
    config.InputFileIndex = ist.FileIndex;
    config.InputStreamIndex = ist.StreamIndex;
    config.CropTop = CropTop;
    config.CropBottom = CropBottom;
    config.CropLeft = CropLeft;
    config.CropRight = CropRight;
    config.VideoFilters = VideoFilters;
    config.ScaleFlags = ScaleFlags;
    config.VideoSync = VideoSyncMethod;
    config.VariableFrameRateFormat =
        (FOutputFiles[static_cast<size_t>(ost.FileIndex)]->Ctx->oformat->flags & AVFMT_VARIABLE_FPS) != 0;
    config.StartTime = StartTime;
    config.FrameLimit = MaxFrames[AVMEDIA_TYPE_VIDEO];
    config.SameQuality = SameQuality;
    config.TopFieldFirst = TopFieldFirst;
    config.Verbose = Verbose;
    config.ExitOnError = ExitOnError;
    config.SyncSourcePts = syncPts;
    config.PassLog = ost.PassLog;
    config.StatsLog = run.StatsLog.get();
    config.Preview = PreviewFlags() != 0 ? run.Preview.get() : nullptr;
    config.Counters = &run.Counters;
    config.Sink = SinkOf(ost);
    config.StopRequested = [this] { return StopRequested(); };
    config.LogSender = this;
    // The output gets a thread of its own when the worker is a thread of
    // its own (on the main thread the output's preview hand-off would wait
    // for the very thread that waits for it) and nothing else of the run
    // needs to be read in step with it: one re-encoded video stream, no
    // join, no synchronisation with another input stream.
    bool threaded = !MainThread::IsMainThread() && !FJoinMode && !syncPts;
    int videoEncoders = 0;
    for (const auto &other : run.OutputStreams)
      if (other->EncodingNeeded && other->Enc && other->Enc->codec_type == AVMEDIA_TYPE_VIDEO)
        ++videoEncoders;
    threaded = threaded && videoEncoders == 1;
    ost.VideoOwner = std::make_unique<TVideoPipeline>(std::make_unique<TVideoOutput>(std::move(config)), threaded);
    ost.Video = ost.VideoOwner.get();
    ost.Video->Configure();
    break;
  }
  case AVMEDIA_TYPE_AUDIO:
  case AVMEDIA_TYPE_SUBTITLE:
    break; // made once the encoder is open
  default:
    throw EFFmpegError("invalid codec_type of output stream");
  }
}

void TCustomFFmpeg::MakeSourcePicture(TInputStreamState &ist, AVPixelFormat encoderFormat) {
  if (ist.Source)
    return;
  const TSourcePictureSpec spec = SourcePictureSpecOf(ist.St, encoderFormat);
  if (spec.Colour == TColourFix::Unavailable)
    FFLogger().Log(this, llWarning,
                   "The media libraries cannot tone-map (no zscale filter): the high dynamic range picture is "
                   "converted as it is and will look pale");
  if (spec.IsIdentity())
    return;
  const AVCodecContext *dec = ist.Dec;
  ist.Source = std::make_unique<TSourcePicture>(spec, this);
  // Without a known geometry the first picture sets the stage up.
  if (dec->width > 0 && dec->height > 0 && dec->pix_fmt != AV_PIX_FMT_NONE)
    ist.Source->Configure(dec->width, dec->height, dec->pix_fmt,
                          ist.St->sample_aspect_ratio.num ? ist.St->sample_aspect_ratio : dec->sample_aspect_ratio);
}

void TCustomFFmpeg::PrepareSourcePicture(TOutputStreamState &ost, TInputStreamState &ist, TVideoOutputConfig &config) {
  AVCodecContext *enc = ost.Enc;
  MakeSourcePicture(ist, enc->pix_fmt);
  // The output's colour description: BT.709 after a tone mapping, else the
  // source's own (which the scaling keeps).
  if (ist.Source && ist.Source->Spec().GivesBt709()) {
    enc->color_primaries = AVCOL_PRI_BT709;
    enc->color_trc = AVCOL_TRC_BT709;
    enc->colorspace = AVCOL_SPC_BT709;
    enc->color_range = AVCOL_RANGE_MPEG;
  } else {
    // (As the numbers they are: a stream may give ones without a name.)
    const AVCodecParameters *par = ist.St->codecpar;
    if (RawEnumValue(enc->color_primaries) == AVCOL_PRI_UNSPECIFIED)
      CopyRawEnum(enc->color_primaries, par->color_primaries);
    if (RawEnumValue(enc->color_trc) == AVCOL_TRC_UNSPECIFIED)
      CopyRawEnum(enc->color_trc, par->color_trc);
    if (RawEnumValue(enc->colorspace) == AVCOL_SPC_UNSPECIFIED)
      CopyRawEnum(enc->colorspace, par->color_space);
  }
  if (!ist.Source || ist.Source->OutputWidth() <= 0)
    return;
  config.InputWidth = ist.Source->OutputWidth();
  config.InputHeight = ist.Source->OutputHeight();
  config.InputFormat = ist.Source->OutputFormat();
  config.InputSampleAspect = ist.Source->OutputSampleAspect();
  // A turned picture is shown as it is: no display matrix, no old-style
  // rotation tag from the source's metadata.
  if (!ist.Source->Spec().Turn.IsIdentity())
    ff.av_dict_set(&ost.St->metadata, "rotate", nullptr, 0);
}

void TCustomFFmpeg::EncoderOpened(TOutputStreamState &ost, TInputStreamState &ist) {
  TRunTables &run = *FRun;
  if (ost.Enc->codec_type != AVMEDIA_TYPE_AUDIO)
    return;
  TAudioOutputConfig config;
  config.Enc = ost.Enc;
  config.Stream = ost.St;
  config.AudioSync = AudioSyncMethod;
  config.DriftThreshold = AudioDriftThreshold;
  config.StartTime = StartTime;
  config.Verbose = Verbose;
  config.ExitOnError = ExitOnError;
  if (ost.SyncIst && ost.SyncIst != &ist) {
    const TInputStreamState *sync = ost.SyncIst;
    config.SyncSourcePts = [sync] { return sync->Pts; };
  }
  config.Counters = &run.Counters;
  config.Sink = SinkOf(ost);
  config.LogSender = this;
  ost.AudioOwner = std::make_unique<TAudioOutput>(std::move(config));
  ost.Audio = ost.AudioOwner.get();
}

void TCustomFFmpeg::HandOutFrame(TInputStreamState &ist, AVFrame *frame) {
  TRunTables &run = *FRun;
  const int istIndex = IstIndexOf(ist);
  const AVMediaType type = ist.St->codecpar->codec_type;
  const AVFrame *picture = frame;
  if (type == AVMEDIA_TYPE_VIDEO) {
    if (run.Preprocessor)
      picture = run.Preprocessor->Process(frame, ist.Pts, ist.Source.get());
  } else if (type == AVMEDIA_TYPE_AUDIO) {
    if (AudioVolume != 256 && !ApplyVolume(frame, AudioVolume))
      throw EFFmpegError("Audio volume cannot be applied");
    // Samples before the start position are decoded but not output.
    if (StartTime != 0 && ist.Pts < StartTime)
      return;
  }
  for (auto &ostPtr : run.OutputStreams) {
    TOutputStreamState &ost = *ostPtr;
    if (ost.SourceIndex != istIndex || !ost.EncodingNeeded)
      continue;
    if (ost.Video) {
      ost.Video->SendFrame(picture, ist.Pts);
      ost.FrameNumber = ost.Video->FrameNumber();
      ost.SyncOpts = ost.Video->SyncOpts();
    } else if (ost.Audio) {
      ost.Audio->SendFrame(picture, ist.Pts);
      ost.SyncOpts = ost.Audio->SyncOpts();
      if (ost.Enc->frame_size > 0)
        ost.FrameNumber = static_cast<int>(ost.SyncOpts / ost.Enc->frame_size);
    } else {
      throw EFFmpegError("invalid codec_type");
    }
  }
}

void TCustomFFmpeg::HandOutSubtitle(TInputStreamState &ist, AVSubtitle &sub, int64_t pktPts) {
  TRunTables &run = *FRun;
  const int istIndex = IstIndexOf(ist);
  for (auto &ostPtr : run.OutputStreams) {
    TOutputStreamState &ost = *ostPtr;
    if (ost.SourceIndex != istIndex || !ost.EncodingNeeded)
      continue;
    if (pktPts == AV_NOPTS_VALUE) {
      if (ExitOnError)
        throw EFFmpegError("Subtitle packets must have a pts");
      FFLogger().Log(this, llError, "Subtitle packets must have a pts");
      return;
    }
    if (run.SubtitleBuffer.empty())
      run.SubtitleBuffer.resize(kSubtitleBufferSize);
    AVCodecContext *enc = ost.Enc;
    const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    // Like pictures and sound, subtitles are timed from the start position.
    const int64_t start = ff.av_rescale_q(pktPts, ist.St->time_base, AV_TIME_BASE_Q) - StartTime;
    AVSubtitle copy = sub;
    for (int pass = 0; pass < (dvb ? 2 : 1); ++pass) {
      copy.pts = start + static_cast<int64_t>(sub.start_display_time) * 1000;
      copy.end_display_time = sub.end_display_time - sub.start_display_time;
      copy.start_display_time = 0;
      if (dvb && pass == 1)
        copy.num_rects = 0; // the second DVB packet clears the screen
      const int size = ff.avcodec_encode_subtitle(enc, run.SubtitleBuffer.data(), kSubtitleBufferSize, &copy);
      if (size < 0)
        throw EFFmpegError("Subtitle encoding failed");
      TPacketPtr pkt(ff.av_packet_alloc());
      if (!pkt || ff.av_new_packet(pkt.get(), size) < 0)
        throw EFFmpegError("av_mallocz fail");
      std::memcpy(pkt->data, run.SubtitleBuffer.data(), static_cast<size_t>(size));
      pkt->time_base = ost.St->time_base;
      pkt->pts = ff.av_rescale_q(copy.pts, AV_TIME_BASE_Q, ost.St->time_base);
      if (dvb) {
        const int64_t ms = pass == 0 ? copy.start_display_time : copy.end_display_time;
        pkt->pts += ff.av_rescale_q(ms * 1000, AV_TIME_BASE_Q, ost.St->time_base);
      }
      pkt->dts = pkt->pts;
      std::lock_guard mux(run.MuxLock);
      WritePacket(ost, pkt.get());
      ++ost.FrameNumber;
    }
  }
}

void TCustomFFmpeg::DrainEncoder(TOutputStreamState &ost) {
  if (ost.Video) {
    ost.Video->Drain();
    ost.FrameNumber = ost.Video->FrameNumber();
  } else if (ost.Audio) {
    ost.Audio->Drain();
  }
}

void TCustomFFmpeg::FillEncoderReport(const TOutputStreamState &ost, TReportStream &stream) const {
  if (ost.Video)
    ost.Video->FillReport(stream);
}
