// Input file opening: one more input for a transcoder task.
#include "transcode/FFmpeg.h"

#include "core/FFUtils.h"
#include "core/FFmpegLoader.h"
#include "core/FFmpegLogger.h"
#include "core/StrFormat.h"
#include "core/UnicodeProtocol.h"
#include "transcode/FFmpegRun.h"
#include "video/Upright.h"

#include <cmath>
#include <cstdio>
#include <sys/stat.h>

// ---------------------------------------------------------------- shared helpers

std::string LibErrorText(int code) {
  // av_strerror is called only when the library has it loaded, and the zero-filled buffer keeps
  // the text terminated whatever the call writes.
  char buf[256] = {};
  if (ff.av_strerror && ff.av_strerror(code, buf, sizeof buf) == 0)
    return buf;
  // This is the fallback when av_strerror is absent or does not know the code, for example "Error
  // number -2 occurred".
  return Format("Error number %d occurred", code);
}

// ---------------------------------------------------------------- OpenInput

namespace {

// A channel layout's text for the opening parameters ("stereo", "5.1").
std::string DefaultLayoutText(int channels) {
  AVChannelLayout layout{};
  ff.av_channel_layout_default(&layout, channels);
  // A description longer than the buffer is cut to fit by av_channel_layout_describe.
  char buf[128] = {};
  ff.av_channel_layout_describe(&layout, buf, sizeof buf);
  // The description is already in buf, so the layout can be released before the text is returned.
  ff.av_channel_layout_uninit(&layout);
  return buf;
}

} // namespace

// Expected failures return false with LastErrMsg set and the codec names and capture channel
// cleared. Allocation failures and an unknown forced format throw EFFmpegError instead.
bool TCustomFFmpeg::OpenInput(const std::string &fileName) {
  if (!FFLoader().LibsLoaded(CONVERTER_LIBS)) {
    SetLastErrMsg(fileName + ": the media libraries are not loaded");
    return false;
  }
  // The limit is checked before anything is allocated, so a refused input costs nothing.
  if (InputFileCount() >= FileLimit) {
    SetLastErrMsg(Format("max input files %d reached", FileLimit));
    return false;
  }
  // The forced format name is consumed here, so it applies to this input only.
  const AVInputFormat *format = TakeForcedInputFormat();
  // Until JoinInput takes it, this object owns everything opened for the input, so every early
  // return frees it.
  auto input = std::make_unique<TInputFile>();
  input->FileName = fileName;

  // What every failure below leaves behind: no codec names, no capture
  // channel; the owners free whatever was opened.
  const auto fail = [this](const std::string &msg) {
    VideoCodecName.clear();
    AudioCodecName.clear();
    SubtitleCodecName.clear();
    VideoChannel = 0;
    SetLastErrMsg(msg);
    return false;
  };

  TFormatContextPtr prepared(ff.avformat_alloc_context());
  if (!prepared)
    throw EFFmpegError("avformat_alloc_context failed");
  // The options are built against the prepared context because recorded generic options are
  // written onto it.
  TDictPtr openOptions = InputOpeningOptions(prepared.get(), format);
  TForcedDecoders decoders;
  // fail passes on the message FindForcedDecoders left in LastErrMsg and also clears the per-input
  // settings.
  if (!FindForcedDecoders(decoders))
    return fail(LastErrMsg());
  PrepareInputContext(prepared.get(), decoders);

  // Names the library would misread go through the engine's own file
  // protocol.
  const std::string libName = ToLibraryName(fileName);
  // The dictionary leaves its owner for the call, which may replace it, and goes back into
  // openOptions afterwards. That way it is freed on every path.
  AVDictionary *opts = openOptions.release();
  AVFormatContext *ic = prepared.release(); // the open takes it, and frees it on failure
  int ret = WideOpenInput(&ic, libName, format, &opts);
  openOptions.reset(opts);
  if (ret < 0)
    return fail(ErrorText(fileName, ret));
  // The input takes the context only after a successful open; before that the open call owned it.
  input->Ctx.reset(ic);

  // A message here means the input is also one of the outputs, and the input is refused.
  if (const std::string same = RecordFileIdentity(*input); !same.empty())
    return fail(same);
  if (!SelectProgram(ic))
    return fail("Specified program id not found");

  // Stream information, under the codec lock (it opens decoders).
  {
    // The lock covers only the probe, which can open decoders.
    std::lock_guard lock(CodecLock());
    ret = ff.avformat_find_stream_info(ic, nullptr);
  }
  // A failed probe ends the open only when Verbose >= 0. Below that, the input goes on with
  // whatever stream data the context already holds.
  if (ret < 0 && Verbose >= 0) {
    const std::string msg = Format("%s: could not find codec parameters", fileName.c_str());
    FFLogger().Log(this, llVerbose, msg);
    return fail(msg);
  }

  // The returned start timestamp is what JoinInput subtracts to make the input's timestamps begin
  // at zero.
  input->StartTimestamp = SeekToStartPosition(*input);
  RegisterInputStreams(*input, decoders);
  // JoinInput takes ownership and clears the settings that applied to this one input.
  JoinInput(std::move(input), libName);
  return true;
}

const AVInputFormat *TCustomFFmpeg::TakeForcedInputFormat() {
  if (ForcedFormatName.empty())
    return nullptr;
  const AVInputFormat *format = ff.av_find_input_format(ForcedFormatName.c_str());
  // An unknown name throws rather than returning false, and ForcedFormatName stays set in that
  // case.
  if (!format)
    throw EFFmpegError(Format("Unknown input format: \"%s\"", ForcedFormatName.c_str()));
  ForcedFormatName.clear();
  return format;
}

TDictPtr TCustomFFmpeg::InputOpeningOptions(AVFormatContext *ic, const AVInputFormat *format) const {
  // Opening parameters for raw and capture formats: only the values that
  // are set go to the demuxer, which ignores the names it does not know.
  AVDictionary *options = nullptr;
  // Both parts must be positive. For example, 25/1 is sent as "25/1".
  if (FrameRate.num > 0 && FrameRate.den > 0)
    ff.av_dict_set(&options, "framerate", Format("%d/%d", FrameRate.num, FrameRate.den).c_str(), 0);
  if (AudioSampleRate > 0)
    ff.av_dict_set_int(&options, "sample_rate", AudioSampleRate, 0);
  if (AudioChannels > 0)
    ff.av_dict_set(&options, "ch_layout", DefaultLayoutText(AudioChannels).c_str(), 0);
  // Width and height are sent together only, for example "640x480".
  if (FrameWidth > 0 && FrameHeight > 0)
    ff.av_dict_set(&options, "video_size", Format("%dx%d", FrameWidth, FrameHeight).c_str(), 0);
  if (FramePixFmt != AV_PIX_FMT_NONE) {
    // A pixel format without a name is left out rather than sent as an empty value.
    if (const char *name = ff.av_get_pix_fmt_name(FramePixFmt))
      ff.av_dict_set(&options, "pixel_format", name, 0);
  }
  if (VideoChannel != 0)
    ff.av_dict_set_int(&options, "channel", VideoChannel, 0);
  if (!VideoStandard.empty())
    ff.av_dict_set(&options, "standard", VideoStandard.c_str(), 0);
  if (LoopInput)
    ff.av_dict_set(&options, "loop", "1", 0);

  // Recorded generic options with the decoding mask go onto the context;
  // the private options of a forced demuxer join the opening parameters.
  ApplyRecordedOptions(OptionHolders, ic, OptionHolders.FormatCtx.get(), AV_OPT_FLAG_DECODING_PARAM);
  // Values set above win over private options of the same name because of AV_DICT_DONT_OVERWRITE.
  if (format && format->priv_class) {
    const TDictPtr priv = FormatPrivateOptions(OptionHolders, format->priv_class);
    if (priv)
      ff.av_dict_copy(&options, priv.get(), AV_DICT_DONT_OVERWRITE);
  }
  // The caller owns the dictionary from here.
  return TDictPtr(options);
}

bool TCustomFFmpeg::FindForcedDecoders(TForcedDecoders &decoders) {
  // A type without a recorded option holder uses the normal compliance level.
  const auto strictOf = [this](AVMediaType type) {
    const AVCodecContext *holder = OptionHolders.CodecCtx[type].get();
    return holder ? holder->strict_std_compliance : FF_COMPLIANCE_NORMAL;
  };
  // codecId is shared by the three lookups and overwritten by each of them; only the decoder
  // pointers are used afterwards.
  AVCodecID codecId = AV_CODEC_ID_NONE;
  // The lookups run video, then audio, then subtitle, and && stops at the first one that fails.
  // Later decoders are then left unset.
  return FindCodecByName(VideoCodecName, AVMEDIA_TYPE_VIDEO, strictOf(AVMEDIA_TYPE_VIDEO), false, codecId,
                         &decoders.Video) &&
         FindCodecByName(AudioCodecName, AVMEDIA_TYPE_AUDIO, strictOf(AVMEDIA_TYPE_AUDIO), false, codecId,
                         &decoders.Audio) &&
         FindCodecByName(SubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, strictOf(AVMEDIA_TYPE_SUBTITLE), false, codecId,
                         &decoders.Subtitle);
}

void TCustomFFmpeg::PrepareInputContext(AVFormatContext *ic, const TForcedDecoders &decoders) const {
  if (decoders.Video) {
    ic->video_codec_id = decoders.Video->id;
    ic->video_codec = decoders.Video;
  }
  if (decoders.Audio) {
    ic->audio_codec_id = decoders.Audio->id;
    ic->audio_codec = decoders.Audio;
  }
  if (decoders.Subtitle) {
    ic->subtitle_codec_id = decoders.Subtitle->id;
    ic->subtitle_codec = decoders.Subtitle;
  }
  // Non-blocking reads; the PGM-YUV compatibility decoder.
  ic->flags |= AVFMT_FLAG_NONBLOCK;
  // Zero or a negative value keeps the library's own probe packet count.
  if (CodecProbePackets > 0)
    ic->max_probe_packets = CodecProbePackets;
  // This runs after the forced video decoder is set, so the PGM-YUV id replaces that decoder's id.
  if (PgmYuvCompat)
    ic->video_codec_id = AV_CODEC_ID_PGMYUV;
}

std::string TCustomFFmpeg::RecordFileIdentity(TInputFile &input) const {
  struct stat sb {};
  // A name that stat cannot resolve gets no identity and no same-file check, and the result is
  // empty, meaning no conflict.
  if (::stat(input.FileName.c_str(), &sb) != 0)
    return {};
  input.HaveId = true;
  input.Dev = sb.st_dev;
  input.Ino = sb.st_ino;
  for (const auto &out : FOutputFiles) {
    struct stat ob {};
    // Only outputs that already exist on disk can match. Device and inode both have to be equal.
    if (::stat(out->FileName.c_str(), &ob) == 0 && ob.st_dev == sb.st_dev && ob.st_ino == sb.st_ino)
      return Format("Input file \"%s\" is the same file as output file \"%s\"", input.FileName.c_str(),
                    out->FileName.c_str());
  }
  return {};
}

bool TCustomFFmpeg::SelectProgram(AVFormatContext *ic) {
  // A program id of 0 means no program was requested, so every stream stays as the demuxer set it.
  if (ProgramId == 0)
    return true;
  bool found = false;
  // Every stream is discarded first, and then only those listed by the chosen program are enabled
  // again.
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    ic->streams[i]->discard = AVDISCARD_ALL;
  for (unsigned p = 0; p < ic->nb_programs; ++p) {
    AVProgram *program = ic->programs[p];
    if (program->id == ProgramId) {
      found = true;
      for (unsigned j = 0; j < program->nb_stream_indexes; ++j)
        ic->streams[program->stream_index[j]]->discard = AVDISCARD_DEFAULT;
    } else {
      // Programs other than the chosen one are discarded as a whole.
      program->discard = AVDISCARD_ALL;
    }
  }
  // The id is consumed only when it was found, so the next input is not limited by it. When it is
  // not found, the id stays set.
  if (found)
    ProgramId = 0;
  return found;
}

int64_t TCustomFFmpeg::SeekToStartPosition(const TInputFile &input) {
  AVFormatContext *ic = input.Ctx.get();
  // The start position is relative to the container's own start. For example, StartTime 10000000
  // with start_time 1400000 seeks to 11400000.
  int64_t timestamp = StartTime;
  if (ic->start_time != AV_NOPTS_VALUE)
    timestamp += ic->start_time;
  if (StartTime != 0) {
    // AVSEEK_FLAG_BACKWARD lands on a seek point at or before the target. A failed seek is only
    // logged, and reading starts where the file begins.
    const int ret = ff.av_seek_frame(ic, -1, timestamp, AVSEEK_FLAG_BACKWARD);
    if (ret < 0 && Verbose > 0)
      FFLogger().LogFmt(this, llVerbose, "%s: could not seek to position %0.3f", input.FileName.c_str(),
                        static_cast<double>(timestamp) / AV_TIME_BASE);
  }
  // StartTime is consumed by this input. The value returned still carries the container start even
  // when no seek was made.
  StartTime = 0;
  return timestamp;
}

void TCustomFFmpeg::RegisterInputStreams(TInputFile &input, const TForcedDecoders &decoders) {
  AVFormatContext *ic = input.Ctx.get();
  // There is one definition per stream index, including data and attachment streams.
  input.Streams.resize(ic->nb_streams);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream *st = ic->streams[i];
    AVCodecParameters *par = st->codecpar;
    TInputStreamDef &def = input.Streams[i];

    AVCodecContext *dec = ff.avcodec_alloc_context3(nullptr);
    if (!dec)
      throw EFFmpegError("avcodec_alloc_context failed");
    // The definition owns the context before the parameters are copied in, so a throw on the next
    // line still frees it.
    def.Dec.Reset(dec);
    if (ff.avcodec_parameters_to_context(dec, par) < 0)
      throw EFFmpegError("avcodec_alloc_context failed");
    // Packets reach the decoder in the stream's own time base.
    dec->pkt_timebase = st->time_base;
    dec->thread_count = ThreadCount;

    // Types outside the range the library defines are refused before the switch.
    if (par->codec_type < AVMEDIA_TYPE_UNKNOWN || par->codec_type >= AVMEDIA_TYPE_NB)
      throw EFFmpegError("invalid codec_type");

    switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      ApplyRecordedOptions(OptionHolders, dec, OptionHolders.CodecCtx[AVMEDIA_TYPE_VIDEO].get(),
                           AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM);
      // Cover art is a video stream of one picture today; its size and its
      // 90000 fps placeholder rate are not the file's picture settings.
      if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
        TakePictureSettings(st, dec, static_cast<int>(i));
      def.ForcedDecoder = decoders.Video;
      // VideoDisable takes precedence over any VideoDiscard level.
      if (VideoDisable)
        st->discard = AVDISCARD_ALL;
      else if (VideoDiscard != 0)
        st->discard = static_cast<AVDiscard>(VideoDiscard);
      break;
    case AVMEDIA_TYPE_AUDIO:
      ApplyRecordedOptions(OptionHolders, dec, OptionHolders.CodecCtx[AVMEDIA_TYPE_AUDIO].get(),
                           AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_AUDIO_PARAM);
      // Only a native-order layout has a bit mask; any other order is recorded as 0. Each audio
      // stream overwrites these fields, so the last audio stream of the file sets them.
      AudioChannelLayout = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0;
      AudioChannels = par->ch_layout.nb_channels;
      AudioSampleRate = par->sample_rate;
      AudioSampleFmt = static_cast<AVSampleFormat>(par->format);
      def.ForcedDecoder = decoders.Audio;
      if (AudioDisable)
        st->discard = AVDISCARD_ALL;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      def.ForcedDecoder = decoders.Subtitle;
      if (SubtitleDisable)
        st->discard = AVDISCARD_ALL;
      break;
    default:
      // Data, attachments and unknown kinds: no decoder of their own.
      break;
    }
  }
}

void TCustomFFmpeg::TakePictureSettings(const AVStream *st, const AVCodecContext *dec, int index) {
  const AVCodecParameters *par = st->codecpar;
  // The picture as people see it: a clip recorded sideways is converted
  // turned upright (video/SourcePicture.h), so its shown size is the size.
  const TUprightTurn turn = UprightTurnOf(st);
  // UprightSize writes the turned picture's shown size into FrameWidth and FrameHeight.
  UprightSize(turn, par->width, par->height, FrameWidth, FrameHeight);
  double sar = 0.0;
  // The stream's aspect ratio comes first and the codec parameters' ratio second. A zero part in
  // either means the value is unknown.
  if (st->sample_aspect_ratio.num != 0 && st->sample_aspect_ratio.den != 0)
    sar = av_q2d(st->sample_aspect_ratio);
  else if (par->sample_aspect_ratio.num != 0 && par->sample_aspect_ratio.den != 0)
    sar = av_q2d(par->sample_aspect_ratio);
  // A quarter turn swaps the sides, so the pixel aspect ratio inverts. For example, 4/3 becomes
  // 3/4.
  if (sar != 0.0 && turn.SwapsSides())
    sar = 1.0 / sar;
  FrameAspectRatio = static_cast<float>(sar);
  // FrameAspectRatio becomes the display aspect. For example, 720x576 with a sample aspect ratio
  // of 16/15 gives 1.333. With no known size it keeps the sample ratio, or 4/3 when that is also
  // 0.
  if (FrameWidth * FrameHeight != 0)
    FrameAspectRatio = static_cast<float>((sar != 0.0 ? sar : 1.0) * FrameWidth / FrameHeight);
  else if (FrameAspectRatio == 0.0f)
    FrameAspectRatio = 4.0f / 3.0f;
  // An unknown (negative) format is stored as 0.
  FramePixFmt = par->format < 0 ? static_cast<AVPixelFormat>(0) : static_cast<AVPixelFormat>(par->format);
  if (dec->lowres > 0) {
    // The reduced decoding size is halved once per lowres step. For example, 1920 at lowres 1
    // becomes 960.
    FrameWidth >>= dec->lowres;
    FrameHeight >>= dec->lowres;
  }
  const AVRational rate = st->r_frame_rate;
  const AVRational tb = ff.av_stream_get_codec_timebase(st);
  // Codecs that count fields tick twice per frame.
  const bool matches = rate.num != 0 && tb.num == rate.den && (tb.den == rate.num || tb.den == 2 * rate.num);
  if (!matches && tb.num != 0 && rate.den != 0 && Verbose >= 0)
    FFLogger().LogFmt(this, llInfo,
                      "Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> "
                      "%2.2f (%d/%d)",
                      index, static_cast<double>(tb.den) / tb.num, tb.den, tb.num,
                      static_cast<double>(rate.num) / rate.den, rate.num, rate.den);
  // These picture fields are the same ones InputOpeningOptions sends, so they also go into the
  // next input's opening parameters.
  FrameRate = rate;
}

void TCustomFFmpeg::JoinInput(std::unique_ptr<TInputFile> input, const std::string &libName) {
  const AVFormatContext *ic = input->Ctx.get();
  // The count is taken before the push_back, so it equals the new file's index.
  const int fileIndex = InputFileCount();
  // The longest input duration becomes TotalDuration.
  if (ic->duration != AV_NOPTS_VALUE && ic->duration > TotalDuration)
    TotalDuration = ic->duration;
  // Unless timestamps are copied, the start is subtracted. For example, with an option of 0 and a
  // start of 11400000, the offset is -11400000 and the first packet lands near 0.
  input->TsOffset = InputTsOffsetOption - (CopyTimestamps ? 0 : input->StartTimestamp);
  // Each file has 20 scale slots, filled from the per-file, per-stream option table.
  for (int s = 0; s < 20; ++s)
    input->TsScale[s] = InputTsScale.Value(static_cast<size_t>(fileIndex), static_cast<size_t>(s));
  if (Verbose >= 0)
    ff.av_dump_format(input->Ctx.get(), fileIndex, libName.c_str(), 0);
  FInputFiles.push_back(std::move(input));
  // The per-input settings are cleared so the next OpenInput starts without them.
  VideoChannel = 0;
  VideoCodecName.clear();
  AudioCodecName.clear();
  SubtitleCodecName.clear();
}
