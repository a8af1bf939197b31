// Output file and stream creation.
#include "transcode/FFmpeg.h"

#include "core/FFUtils.h"
#include "core/FFmpegLoader.h"
#include "core/FFmpegLogger.h"
#include "core/OutputFiles.h"
#include "core/StrFormat.h"
#include "core/UnicodeProtocol.h"
#include "transcode/FFmpegRun.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The output file could not be created: the engine's text for the codes
// it lists, otherwise the system's own ("Read-only file system",
// "Permission denied", "Not a directory") instead of a bare error number,
// so that the user learns what to change.
std::string CreateErrorText(const std::string &fileName, int code) {
  const std::string text = ErrorText(fileName, code);
  if (text.find(": Error number ") == std::string::npos)
    return text;
  return fileName + ": " + LibErrorText(code);
}

// "YYYY-MM-DDTHH:MM:SS.000000Z" of seconds since 1970 (UTC).
std::string CreationTimeText(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000000Z", &tm);
  return buf;
}

bool PixFmtSupported(const AVCodec *codec, int format) {
  for (const AVPixelFormat *p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == format)
      return true;
  return false;
}

bool SampleFmtSupported(const AVCodec *codec, int format) {
  for (const AVSampleFormat *p = codec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
    if (*p == format)
      return true;
  return false;
}

} // namespace

// ---------------------------------------------------------------- OpenOutput

TCustomFFmpeg::TOutputFile &TCustomFFmpeg::OutputOf(AVFormatContext *oc) const {
  if (FPendingOutput && FPendingOutput->Ctx.get() == oc)
    return *FPendingOutput;
  for (const auto &out : FOutputFiles)
    if (out->Ctx.get() == oc)
      return *out;
  throw EFFmpegError("At least one output file must be specified");
}

void TCustomFFmpeg::CheckNotSameAsInputs(const std::string &outputName) {
  struct stat sb {};
  if (::stat(outputName.c_str(), &sb) != 0)
    return; // not there yet: cannot be an input
  for (size_t i = 0; i < FInputFiles.size(); ++i) {
    const TInputFile &in = *FInputFiles[i];
    if (in.HaveId && in.Dev == sb.st_dev && in.Ino == sb.st_ino)
      throw EFFmpegError(Format("Output file \"%s\" is the same file as input file #%d \"%s\"; "
                                "choose another output name",
                                outputName.c_str(), static_cast<int>(i), in.FileName.c_str()));
  }
}

int TCustomFFmpeg::OpenOutput(const std::string &fileName, bool join) {
  if (!FFLoader().LibsLoaded(CONVERTER_LIBS)) {
    SetLastErrMsg(fileName + ": the media libraries are not loaded");
    return -1;
  }
  // A join output takes every input: nothing can follow it.
  if (FJoinMode) {
    SetLastErrMsg("Cannot join more than one output file.");
    return -1;
  }
  try {
    CheckNotSameAsInputs(fileName);
  } catch (const EFFmpegError &e) {
    SetLastErrMsg(e.what());
    return -1;
  }
  // The run needs to know whether a filter graph is wanted.
  FUsingFilters = !VideoFilters.empty();

  // The output object frees the context and everything it holds when the
  // call fails.
  auto out = std::make_shared<TOutputFile>();
  out->FileName = fileName;
  out->Ctx.reset(ff.avformat_alloc_context());
  if (!out->Ctx)
    throw EFFmpegError("avformat_alloc_context failed");
  AVFormatContext *oc = out->Ctx.get();

  const auto fail = [this](const std::string &msg) {
    SetLastErrMsg(msg);
    FPendingOutput = nullptr;
    return -1;
  };

  // The format, and the library's file name (never cut: a shortened name
  // would create some other file).
  const std::string libName = ToLibraryName(fileName);
  std::string formatError;
  const AVOutputFormat *format = ChooseOutputFormat(fileName, libName, formatError);
  if (!format)
    return fail(formatError);
  oc->oformat = format;
  oc->url = ff.av_strdup(libName.c_str());

  TOutputStreamKinds kinds;
  if (!ChooseOutputStreamKinds(join, format, kinds))
    return fail("check_audio_video_sub_inputs fail: invalid codec_type of input file");
  if (!kinds.Video && !kinds.Audio && !kinds.Subtitle)
    out->NoStreamReason = MissingStreamsText(format);
  FPendingOutput = out.get();
  if (const std::string error = CreateOutputStreams(oc, kinds); !error.empty())
    return fail(error);
  SetOutputMetadata(oc);

  // Formats that write numbered files need a number in the name.
  if ((format->flags & AVFMT_NEEDNUMBER) && !ff.av_filename_number_test(libName.c_str()))
    return fail(ErrorText(fileName, AVERROR(EDOM)));
  if (const std::string error = PrepareOutputFile(*out, libName); !error.empty())
    return fail(error);
  SetMuxingOptions(*out);

  FPendingOutput = nullptr;
  JoinOutput(std::move(out), join);
  return OutputFileCount();
}

const AVOutputFormat *TCustomFFmpeg::ChooseOutputFormat(const std::string &fileName, const std::string &libName,
                                                        std::string &error) {
  if (!ForcedFormatName.empty()) {
    const AVOutputFormat *format = ff.av_guess_format(ForcedFormatName.c_str(), nullptr, nullptr);
    if (!format) {
      error = Format("Requested output format '%s' is not a suitable output format", ForcedFormatName.c_str());
      return nullptr;
    }
    ForcedFormatName.clear();
    return format;
  }
  const AVOutputFormat *format = ff.av_guess_format(nullptr, libName.c_str(), nullptr);
  if (!format)
    error = Format("Unable to find a suitable output format for '%s'", fileName.c_str());
  return format;
}

bool TCustomFFmpeg::ChooseOutputStreamKinds(bool join, const AVOutputFormat *format, TOutputStreamKinds &kinds) const {
  // A subtitle stream needs a copy request or an encoder name: formats with
  // a default subtitle codec would otherwise get a stream without any codec.
  kinds.Video = VideoStreamCopy || format->video_codec != AV_CODEC_ID_NONE || !VideoCodecName.empty();
  kinds.Audio = AudioStreamCopy || format->audio_codec != AV_CODEC_ID_NONE || !AudioCodecName.empty();
  kinds.Subtitle = SubtitleStreamCopy || !SubtitleCodecName.empty();
  if (!FInputFiles.empty()) {
    // Only kinds the inputs have.
    bool hasVideo = false, hasAudio = false, hasSubtitle = false;
    const size_t examined = join ? 1 : FInputFiles.size();
    for (size_t i = 0; i < examined; ++i) {
      const AVFormatContext *ic = FInputFiles[i]->Ctx.get();
      for (unsigned s = 0; s < ic->nb_streams; ++s) {
        // Streams left out at opening (another program, "vn" on the input)
        // cannot feed an output stream.
        if (ic->streams[s]->discard == AVDISCARD_ALL)
          continue;
        switch (ic->streams[s]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
          // Cover art of a song is one still picture, not video to
          // convert: such a file converts as a sound-only source.
          if (!(ic->streams[s]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            hasVideo = true;
          break;
        case AVMEDIA_TYPE_AUDIO:
          hasAudio = true;
          break;
        case AVMEDIA_TYPE_SUBTITLE:
          hasSubtitle = true;
          break;
        case AVMEDIA_TYPE_UNKNOWN:
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_ATTACHMENT:
          break;
        default:
          return false;
        }
      }
    }
    kinds.Video = kinds.Video && hasVideo;
    kinds.Audio = kinds.Audio && hasAudio;
    kinds.Subtitle = kinds.Subtitle && hasSubtitle;
  }
  if (AudioDisable)
    kinds.Audio = false;
  if (VideoDisable)
    kinds.Video = false;
  if (SubtitleDisable)
    kinds.Subtitle = false;
  return true;
}

std::string TCustomFFmpeg::MissingStreamsText(const AVOutputFormat *format) const {
  bool video = false, audio = false;
  for (const auto &in : FInputFiles)
    for (unsigned s = 0; s < in->Ctx->nb_streams; ++s) {
      const AVStream *st = in->Ctx->streams[s];
      if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        audio = true;
      else if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
        video = true;
    }
  const bool wantsVideo =
      !VideoDisable && (VideoStreamCopy || format->video_codec != AV_CODEC_ID_NONE || !VideoCodecName.empty());
  const bool wantsAudio =
      !AudioDisable && (AudioStreamCopy || format->audio_codec != AV_CODEC_ID_NONE || !AudioCodecName.empty());
  if (wantsAudio && !wantsVideo && !audio)
    return "the file has no audio stream to convert to that format";
  if (wantsVideo && !wantsAudio && !video)
    return "the file has no video stream to convert to that format";
  if (!audio && !video)
    return "the file has neither video nor audio to convert";
  return "the file has no stream that format can take";
}

std::string TCustomFFmpeg::CreateOutputStreams(AVFormatContext *oc, const TOutputStreamKinds &kinds) {
  try {
    if (kinds.Video)
      NewVideoStream(oc);
  } catch (const EFFmpegError &e) {
    return Format("new_video_stream fail: %s", e.what());
  }
  try {
    if (kinds.Audio)
      NewAudioStream(oc);
  } catch (const EFFmpegError &e) {
    return Format("new_audio_stream fail: %s", e.what());
  }
  try {
    if (kinds.Subtitle)
      NewSubtitleStream(oc);
  } catch (const EFFmpegError &e) {
    return Format("new_subtitle_stream fail: %s", e.what());
  }
  return {};
}

void TCustomFFmpeg::SetOutputMetadata(AVFormatContext *oc) {
  // Recording timestamp, then the metadata (the first of two equal keys
  // wins).
  if (RecordingTimestamp != 0)
    ff.av_dict_set(&oc->metadata, "creation_time", CreationTimeText(RecordingTimestamp).c_str(), 0);
  for (auto it = Metadata.rbegin(); it != Metadata.rend(); ++it)
    ff.av_dict_set(&oc->metadata, it->first.c_str(), it->second.c_str(), 0);
  Metadata.clear();
}

std::string TCustomFFmpeg::PrepareOutputFile(TOutputFile &out, const std::string &libName) {
  AVFormatContext *oc = out.Ctx.get();
  const std::string &fileName = out.FileName;
  if (oc->oformat->flags & AVFMT_NOFILE) {
    WideOpenOutput(oc, libName, AVIO_FLAG_WRITE, nullptr); // only installs the hooks
    out.Opened = true;
    return {};
  }
  // The file itself is made when the run starts (OpenOutputFiles), so that
  // a waiting task holds none; here the name is checked and reserved.
  // A regular file (or a new name) is written under a hidden temporary name
  // beside it and takes the final name only when the run ends well, never
  // replacing what is there then (a taken name gives the next free one); an
  // existing FIFO or device (or a link to one) is written directly.
  struct stat sb {};
  if (::stat(fileName.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode) && !S_ISDIR(sb.st_mode))
    return {};
  // The folder must take a new file now, not only when the run starts.
  if (const int err = CheckFolderWritable(fileName); err != 0)
    return CreateErrorText(fileName, AVERROR(err));
  // What a killed run left in this folder goes (only files no live process
  // holds).
  const std::string folder = std::filesystem::path(fileName).parent_path().string();
  SweepStaleTemporaries(folder);
  out.CommitName = fileName;
  // No other task of this process gets this name while this one may still
  // write it.
  out.Reservation.Reset(fileName);
  return {};
}

void TCustomFFmpeg::OpenOutputFiles() {
  const size_t count = FJoinMode ? std::min<size_t>(1, FOutputFiles.size()) : FOutputFiles.size();
  for (size_t j = 0; j < count; ++j) {
    TOutputFile &out = *FOutputFiles[j];
    if (out.Opened)
      continue;
    if (out.CommitName.empty()) {
      out.WriteName = out.FileName;
    } else {
      int err = 0;
      if (!out.Temporary.Create(out.CommitName, err))
        throw EFFmpegError(CreateErrorText(out.FileName, AVERROR(err)));
      out.WriteName = out.Temporary.Path();
    }
    AVFormatContext *oc = out.Ctx.get();
    const std::string writeLibName = ToLibraryName(out.WriteName);
    const TAVMemPtr<char> givenUrl(std::exchange(oc->url, ff.av_strdup(writeLibName.c_str())));
    const int ret = WideOpenOutput(oc, writeLibName, AVIO_FLAG_WRITE, nullptr);
    if (ret < 0 || !oc->pb)
      throw EFFmpegError(CreateErrorText(out.FileName, ret < 0 ? ret : AVERROR(EIO)));
    out.Opened = true;
  }
}

void TCustomFFmpeg::SetMuxingOptions(TOutputFile &out) {
  AVFormatContext *oc = out.Ctx.get();
  AVDictionary *muxOptions = nullptr;
  ff.av_dict_set_int(&muxOptions, "preload", std::lround(MuxPreload * 1000000.0), 0);
  ff.av_dict_set_int(&muxOptions, "loop", LoopOutput, 0);
  oc->max_delay = static_cast<int>(std::lround(MuxMaxDelay * 1000000.0));
  oc->flags |= AVFMT_FLAG_NONBLOCK;
  ApplyRecordedOptions(OptionHolders, oc, OptionHolders.FormatCtx.get(), AV_OPT_FLAG_ENCODING_PARAM);
  if (oc->oformat->priv_class) {
    const TDictPtr priv = FormatPrivateOptions(OptionHolders, oc->oformat->priv_class);
    if (priv)
      ff.av_dict_copy(&muxOptions, priv.get(), 0);
  }
  out.MuxOptions.reset(muxOptions);
  StreamIdMap.fill(0);
}

void TCustomFFmpeg::JoinOutput(std::shared_ptr<TOutputFile> out, bool join) {
  // A join output stands for every input, so that input n and output entry
  // n pair up; the total duration becomes the inputs' sum.
  FOutputFiles.push_back(out);
  if (!join || InputFileCount() <= 1)
    return;
  FJoinMode = true;
  int64_t sum = 0;
  bool known = false;
  for (const auto &in : FInputFiles) {
    if (in->Ctx->duration != AV_NOPTS_VALUE) {
      sum += in->Ctx->duration;
      known = true;
    }
  }
  TotalDuration = known ? sum : -1;
  for (int i = 1; i < InputFileCount(); ++i)
    FOutputFiles.push_back(out);
}

// ---------------------------------------------------------------- new streams

namespace {

AVStream *NewStream(AVFormatContext *oc, const std::array<int32_t, 20> &idMap) {
  AVStream *st = ff.avformat_new_stream(oc, nullptr);
  if (!st)
    return nullptr;
  if (st->index < 20 && idMap[st->index] != 0)
    st->id = idMap[st->index];
  return st;
}

// The rate-control overrides "start,end,q/start,end,q...".
void ParseRcOverride(AVCodecContext *enc, const std::string &text) {
  std::vector<RcOverride> list;
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t slash = text.find('/', pos);
    const std::string entry = text.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    int start = 0, end = 0, q = 0;
    char tail = 0;
    if (std::sscanf(entry.c_str(), "%d,%d,%d%c", &start, &end, &q, &tail) != 3)
      throw EFFmpegError("error parsing rc_override");
    RcOverride ro{};
    ro.start_frame = start;
    ro.end_frame = end;
    if (q > 0) {
      ro.qscale = q;
      ro.quality_factor = 1.0f;
    } else {
      ro.qscale = 0;
      ro.quality_factor = static_cast<float>(-q / 100.0);
    }
    list.push_back(ro);
    if (slash == std::string::npos)
      break;
    pos = slash + 1;
  }
  TAVMemPtr<RcOverride> array(static_cast<RcOverride *>(ff.av_malloc(sizeof(RcOverride) * list.size())));
  if (!array)
    throw EFFmpegError("av_malloc fail");
  std::copy(list.begin(), list.end(), array.get());
  enc->rc_override = array.release(); // freed with the context
  enc->rc_override_count = static_cast<int>(list.size());
}

// A copy for a codec context, which frees it with itself.
TAVMemPtr<uint16_t> CopyMatrix(const std::array<uint16_t, 64> &matrix) {
  TAVMemPtr<uint16_t> m(static_cast<uint16_t *>(ff.av_malloc(64 * sizeof(uint16_t))));
  if (!m)
    throw EFFmpegError("av_malloc fail");
  std::copy_n(matrix.begin(), 64, m.get());
  return m;
}

void SetDefaultLayout(AVChannelLayout &layout, int channels) {
  ff.av_channel_layout_uninit(&layout);
  ff.av_channel_layout_default(&layout, channels);
}

} // namespace

// ---------------------------------------------------------------- stream creation

// The next-stream settings of one media type, as references into the option
// state.
struct TCustomFFmpeg::TNextStream {
  std::string &CodecName;
  int32_t &StreamCopy;
  std::string &BitstreamFilters;
  uint32_t CodecTag;
  std::string &Language;
};

TCustomFFmpeg::TNextStream TCustomFFmpeg::NextStreamSettings(AVMediaType type) {
  switch (type) {
  case AVMEDIA_TYPE_VIDEO:
    return {VideoCodecName, VideoStreamCopy, VideoBitstreamFilters, VideoCodecTag, VideoLanguage};
  case AVMEDIA_TYPE_AUDIO:
    return {AudioCodecName, AudioStreamCopy, AudioBitstreamFilters, AudioCodecTag, AudioLanguage};
  default:
    return {SubtitleCodecName, SubtitleStreamCopy, SubtitleBitstreamFilters, SubtitleCodecTag, SubtitleLanguage};
  }
}

// What CreateStream made: the stream, its definition (not yet in the file's
// list) with the codec context, and the encoder the settings are for.
struct TCustomFFmpeg::TNewStream {
  AVStream *St = nullptr;
  TOutputStreamDef Def;
  AVCodecContext *Enc = nullptr; // held by Def
  const AVCodec *Codec = nullptr;
  AVCodecID CodecId = AV_CODEC_ID_NONE;
};

TCustomFFmpeg::TNewStream TCustomFFmpeg::CreateStream(const TOutputFile &out, AVMediaType type) {
  AVFormatContext *oc = out.Ctx.get();
  const TNextStream next = NextStreamSettings(type);
  TNewStream made;
  made.St = NewStream(oc, StreamIdMap);
  if (!made.St) {
    next.CodecName.clear();
    if (type != AVMEDIA_TYPE_VIDEO)
      next.Language.clear();
    throw EFFmpegError("Could not alloc stream");
  }

  // The encoder: the named one, else (video and audio) the format's for the
  // file name; none for a stream copy. The context is made for it.
  if (!next.StreamCopy) {
    if (!next.CodecName.empty()) {
      const AVCodecContext *holder = OptionHolders.CodecCtx[type].get();
      if (!FindCodecByName(next.CodecName, type, holder ? holder->strict_std_compliance : FF_COMPLIANCE_NORMAL, true,
                           made.CodecId, &made.Codec) ||
          !made.Codec) {
        const std::string err = LastErrMsg();
        next.CodecName.clear();
        throw EFFmpegError(err);
      }
      made.Def.Encoder = made.Codec;
      made.CodecId = made.Codec->id;
    } else if (type != AVMEDIA_TYPE_SUBTITLE) {
      made.CodecId = ff.av_guess_codec(oc->oformat, nullptr, ToLibraryName(out.FileName).c_str(), nullptr, type);
      made.Codec = ff.avcodec_find_encoder(made.CodecId);
    }
  }
  AVCodecContext *enc = ff.avcodec_alloc_context3(next.StreamCopy ? nullptr : made.Codec);
  if (!enc)
    throw EFFmpegError("avcodec_alloc_context failed");
  made.Def.Enc.Reset(enc);
  made.Enc = enc;
  enc->codec_type = type;
  made.Def.StreamCopy = next.StreamCopy != 0;
  made.Def.BsfChain = next.BitstreamFilters;
  next.BitstreamFilters.clear();
  if (type != AVMEDIA_TYPE_SUBTITLE)
    enc->thread_count = ThreadCount;
  if (next.CodecTag != 0)
    enc->codec_tag = next.CodecTag;
  return made;
}

void TCustomFFmpeg::NewVideoStream(AVFormatContext *oc) {
  TOutputFile &out = OutputOf(oc);
  TNewStream made = CreateStream(out, AVMEDIA_TYPE_VIDEO);
  AVStream *st = made.St;
  AVCodecContext *enc = made.Enc;
  const AVCodec *codec = made.Codec;

  const auto aspectToSar = [this]() {
    const double ratio = (FrameWidth != 0 && FrameHeight != 0)
                             ? static_cast<double>(FrameAspectRatio) * FrameHeight / FrameWidth
                             : static_cast<double>(FrameAspectRatio) * 3.0 / 4.0;
    return ff.av_d2q(ratio, 255);
  };

  if (made.Def.StreamCopy) {
    enc->sample_aspect_ratio = aspectToSar();
    st->sample_aspect_ratio = enc->sample_aspect_ratio;
  } else {
    AVRational rate = FrameRate;
    if (rate.num == 0 || rate.den == 0)
      rate = AVRational{25, 1};
    enc->codec_id = made.CodecId;
    ApplyRecordedOptions(OptionHolders, enc, OptionHolders.CodecCtx[AVMEDIA_TYPE_VIDEO].get(),
                         AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM);
    made.Def.EncOptions = CodecPrivateOptions(OptionHolders, codec);
    if (codec && codec->supported_framerates && !ForceFps)
      rate = codec->supported_framerates[ff.av_find_nearest_q_idx(rate, codec->supported_framerates)];
    enc->time_base = AVRational{rate.den, rate.num};
    enc->framerate = rate;
    st->avg_frame_rate = rate;
    enc->width = FrameWidth;
    enc->height = FrameHeight;
    enc->sample_aspect_ratio = aspectToSar();
    st->sample_aspect_ratio = enc->sample_aspect_ratio;
    enc->pix_fmt = FramePixFmt;
    if (codec && codec->pix_fmts && !PixFmtSupported(codec, enc->pix_fmt))
      enc->pix_fmt = codec->pix_fmts[0];
    if (IntraOnly)
      enc->gop_size = 0;
    if (VideoQScale != 0.0f || SameQuality) {
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      enc->global_quality = static_cast<int>(std::lround(FF_QP2LAMBDA * VideoQScale));
    }
    if (IntraMatrix)
      enc->intra_matrix = CopyMatrix(*IntraMatrix).release();
    if (InterMatrix)
      enc->inter_matrix = CopyMatrix(*InterMatrix).release();
    if (!VideoRcOverride.empty()) {
      try {
        ParseRcOverride(enc, VideoRcOverride);
      } catch (const EFFmpegError &) {
        VideoCodecName.clear();
        throw;
      }
    }
    if (enc->rc_initial_buffer_occupancy == 0)
      enc->rc_initial_buffer_occupancy = enc->rc_buffer_size * 3 / 4;
    enc->intra_dc_precision = IntraDcPrecision - 8;
    if (ComputePsnr)
      enc->flags |= AV_CODEC_FLAG_PSNR;
    if (PassNumber == 1)
      enc->flags |= AV_CODEC_FLAG_PASS1;
    else if (PassNumber == 2)
      enc->flags |= AV_CODEC_FLAG_PASS2;
  }

  // Headers: after the recorded options, which may carry "flags".
  if ((VideoGlobalHeader & 1) || (VideoGlobalHeader == 0 && (oc->oformat->flags & AVFMT_GLOBALHEADER)))
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (VideoGlobalHeader & 2)
    enc->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;

  out.Streams.push_back(std::move(made.Def));
  if (!VideoLanguage.empty()) {
    ff.av_dict_set(&st->metadata, "language", VideoLanguage.c_str(), 0);
    VideoLanguage.clear();
  }
  VideoDisable = false;
  VideoCodecName.clear();
  VideoStreamCopy = 0;
  FramePixFmt = AV_PIX_FMT_NONE;
}

void TCustomFFmpeg::NewAudioStream(AVFormatContext *oc) {
  TOutputFile &out = OutputOf(oc);
  TNewStream made = CreateStream(out, AVMEDIA_TYPE_AUDIO);
  AVStream *st = made.St;
  AVCodecContext *enc = made.Enc;
  const AVCodec *codec = made.Codec;

  if (made.Def.StreamCopy) {
    SetDefaultLayout(enc->ch_layout, AudioChannels);
    enc->sample_rate = AudioSampleRate;
  } else {
    ApplyRecordedOptions(OptionHolders, enc, OptionHolders.CodecCtx[AVMEDIA_TYPE_AUDIO].get(),
                         AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_AUDIO_PARAM);
    made.Def.EncOptions = CodecPrivateOptions(OptionHolders, codec);
    enc->codec_id = made.CodecId;
    if (AudioQScale > -99999.0f) {
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      enc->global_quality = static_cast<int>(std::lround(FF_QP2LAMBDA * AudioQScale));
    }
    // A layout whose channel count disagrees is replaced by the default
    // layout of the count: encoders refuse an unspecified layout.
    if (AudioChannelLayout != 0 && std::popcount(AudioChannelLayout) == AudioChannels) {
      ff.av_channel_layout_uninit(&enc->ch_layout);
      ff.av_channel_layout_from_mask(&enc->ch_layout, AudioChannelLayout);
    } else {
      SetDefaultLayout(enc->ch_layout, AudioChannels);
    }
    enc->sample_fmt = AudioSampleFmt;
    enc->sample_rate = AudioSampleRate;
    if (codec && codec->sample_fmts && !SampleFmtSupported(codec, enc->sample_fmt))
      enc->sample_fmt = codec->sample_fmts[0];
    if (codec && codec->supported_samplerates) {
      int best = 0;
      for (const int *r = codec->supported_samplerates; *r; ++r)
        if (best == 0 || std::abs(*r - enc->sample_rate) < std::abs(best - enc->sample_rate))
          best = *r;
      enc->sample_rate = best;
    }
  }
  if (oc->oformat->flags & AVFMT_GLOBALHEADER)
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  // The time base follows the rate the encoder really gets.
  out.Streams.push_back(std::move(made.Def));
  if (enc->sample_rate > 0)
    enc->time_base = AVRational{1, enc->sample_rate};
  if (!AudioLanguage.empty()) {
    ff.av_dict_set(&st->metadata, "language", AudioLanguage.c_str(), 0);
    AudioLanguage.clear();
  }
  AudioDisable = false;
  AudioCodecName.clear();
  AudioStreamCopy = 0;
}

void TCustomFFmpeg::NewSubtitleStream(AVFormatContext *oc) {
  TOutputFile &out = OutputOf(oc);
  TNewStream made = CreateStream(out, AVMEDIA_TYPE_SUBTITLE);
  AVCodecContext *enc = made.Enc;

  if (!made.Def.StreamCopy) {
    ApplyRecordedOptions(OptionHolders, enc, OptionHolders.CodecCtx[AVMEDIA_TYPE_SUBTITLE].get(),
                         AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_SUBTITLE_PARAM);
    made.Def.EncOptions = CodecPrivateOptions(OptionHolders, made.Codec);
    if (made.Codec)
      enc->codec_id = made.Codec->id;
  }

  out.Streams.push_back(std::move(made.Def));
  if (!SubtitleLanguage.empty()) {
    ff.av_dict_set(&made.St->metadata, "language", SubtitleLanguage.c_str(), 0);
    SubtitleLanguage.clear();
  }
  SubtitleDisable = false;
  SubtitleCodecName.clear();
  SubtitleStreamCopy = 0;
}
