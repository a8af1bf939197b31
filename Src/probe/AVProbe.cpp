/*
 * Opens a media file with the library, or takes a context opened elsewhere, and reports on it.
 * LoadFile and AttachContext both close what was there before and then call ReadInfo. ReadInfo
 * caches the file size, the stream counts and the first stream of each kind; Close resets them to
 * -1. The Get and Is methods read streams from the context, falling back to those cached firsts
 * for a negative index. DumpInfo builds a text report, program by program. TAVProbe adds a default
 * stream and its start time, and frees its decoder and converter when it closes.
 */
#include "probe/AVProbe.h"

#include "core/FFmpegLoader.h"
#include "core/StrFormat.h"
#include "core/UnicodeProtocol.h"
#include "video/Upright.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Saturates 64-bit bit rates into the 32-bit fields of the info records.
int32_t ClampInt32(int64_t v) {
  if (v > INT32_MAX)
    return INT32_MAX;
  if (v < INT32_MIN)
    return INT32_MIN;
  return static_cast<int32_t>(v);
}

// A stream's time base with a zero denominator repaired (on a copy: an
// attached context belongs to a task that may be running).
AVRational RepairedTimeBase(AVRational tb) {
  if (tb.den == 0) {
    // The denominator takes the numerator's value, or 1 when both are zero: 1/0 becomes 1/1 and
    // 0/0 becomes 0/1.
    tb.den = tb.num;
    if (tb.den == 0)
      tb.den = 1;
  }
  return tb;
}

int64_t ToMicroseconds(int64_t v, AVRational tb) {
  return ff.av_rescale_q(v, tb, AV_TIME_BASE_Q);
}

// ID3v2 frame identifiers and their display names.
const char *DisplayKey(const char *key) {
  static const struct {
    const char *Id;
    const char *Name;
  } names[] = {{"TALB", "album"},     {"TAL", "album"},      {"TCOM", "composer"},  {"TCON", "genre"},
               {"TCO", "genre"},      {"TCOP", "copyright"}, {"TDRL", "date"},      {"TENC", "encoder"},
               {"TEN", "encoder"},    {"TIT2", "title"},     {"TT2", "title"},      {"TLAN", "language"},
               {"TPE1", "artist"},    {"TP1", "artist"},     {"TPOS", "disc"},      {"TPUB", "publisher"},
               {"TRCK", "track"},     {"TRK", "track"},      {"TSOA", "albumsort"}, {"TSOP", "authorsort"},
               {"TSOT", "titlesort"}, {"TYER", "year"}};
  // Linear search; a key not in the table is shown as it stands.
  for (const auto &n : names)
    if (std::strcmp(key, n.Id) == 0)
      return n.Name;
  return key;
}

void AppendMetadata(std::string &text, const AVDictionary *m, const char *prefix) {
  if (!m || ff.av_dict_count(m) == 0)
    return;
  // A dictionary that holds only a language prints nothing, since the language already shows in
  // the stream line; the loop below skips it for the same reason.
  if (ff.av_dict_count(m) == 1 && ff.av_dict_get(m, "language", nullptr, 0))
    return;
  text += Format("%sMetadata:\n", prefix);
  const AVDictionaryEntry *e = nullptr;
  while ((e = ff.av_dict_get(m, "", e, AV_DICT_IGNORE_SUFFIX)))
    if (std::strcmp(e->key, "language") != 0)
      text += Format("%s  %-16s: %s\n", prefix, DisplayKey(e->key), e->value);
}

void AppendRate(std::string &line, double v, const char *unit) {
  // The rate is shown in hundredths: 29.97 gives h = 2997 and prints "29.97"; 25 gives 2500 and
  // prints "25"; 90000 is a whole multiple of 1000 and prints "90k".
  const int64_t h = std::llround(v * 100);
  if (h % 100 != 0)
    line += Format(", %3.2f %s", v, unit);
  else if (h % 100000 != 0)
    line += Format(", %1.0f %s", v, unit);
  else
    line += Format(", %1.0fk %s", v / 1000, unit);
}

// "seconds.micro" with the sign in front (a start of -0.007 s reads
// "-0.007000", not "0.-007000").
std::string SignedSeconds(int64_t us) {
  // The magnitude is negated in unsigned arithmetic so that INT64_MIN doesn't overflow; -7000 us
  // gives a = 7000.
  const uint64_t a = us < 0 ? 0 - static_cast<uint64_t>(us) : static_cast<uint64_t>(us);
  return Format("%s%" PRIu64 ".%.6" PRIu64, us < 0 ? "-" : "", a / 1000000, a % 1000000);
}

// What a reader must know about a video stream beyond its codec line: a
// cover picture, a picture shown turned, a high dynamic range picture.
std::string PictureNotes(const AVStream *st) {
  const AVCodecParameters *par = st->codecpar;
  std::string notes;
  if (st->disposition & AV_DISPOSITION_ATTACHED_PIC)
    notes += ", attached picture (cover art)";
  const TUprightTurn turn = UprightTurnOf(st);
  // The shown size is added only when the turn changes something and the coded size is known.
  if (!turn.IsIdentity() && par->width > 0 && par->height > 0) {
    int w = 0, h = 0;
    UprightSize(turn, par->width, par->height, w, h);
    notes +=
        Format(", shown as %dx%d (%s%s)", w, h, turn.Rotation != 0 ? "turned " : "", UprightTurnText(turn).c_str());
  }
  if (RawEnumValue(par->color_trc) == AVCOL_TRC_SMPTE2084)
    notes += ", HDR (PQ)";
  else if (RawEnumValue(par->color_trc) == AVCOL_TRC_ARIB_STD_B67)
    notes += ", HDR (HLG)";
  return notes;
}

std::string StreamLine(const AVFormatContext *ic, int index) {
  const AVStream *st = ic->streams[index];
  const AVCodecParameters *par = st->codecpar;
  std::string line = Format("Stream #%d", index);
  if (ic->iformat && (ic->iformat->flags & AVFMT_SHOW_IDS))
    line += Format("[0x%x]", st->id);
  const std::string language = MetadataValue(st->metadata, "language");
  if (!language.empty())
    line += Format("(%s)", language.c_str());

  // The time base is reduced for display; a 0/0 base has a gcd of 0, which becomes 1 so the
  // division stays defined.
  int g = static_cast<int>(ff.av_gcd(st->time_base.num, st->time_base.den));
  if (g == 0)
    g = 1;
  line += Format(", %d/%d", st->time_base.num / g, st->time_base.den / g);

  char desc[256] = "";
  // A temporary codec context supplies both the codec description and the codec time base. If the
  // parameters can't be copied, the description stays empty while the time base is still read.
  const TCodecContextPtr tmp(ff.avcodec_alloc_context3(nullptr));
  AVRational codecTimeBase{0, 1};
  if (tmp) {
    if (ff.avcodec_parameters_to_context(tmp.get(), par) >= 0)
      ff.avcodec_string(desc, sizeof desc, tmp.get(), 0);
    codecTimeBase = tmp->time_base;
  }
  line += ": ";
  line += desc;

  // PAR and DAR are printed only when the stream's aspect ratio is set and differs from the codec
  // parameters'. The DAR is width * num : height * den, reduced with terms no larger than 1024 *
  // 1024.
  if (st->sample_aspect_ratio.num && av_cmp_q(st->sample_aspect_ratio, par->sample_aspect_ratio) != 0) {
    int dn = 0, dd = 0;
    ff.av_reduce(&dn, &dd, static_cast<int64_t>(par->width) * st->sample_aspect_ratio.num,
                 static_cast<int64_t>(par->height) * st->sample_aspect_ratio.den, 1024 * 1024);
    line = Format("%s, PAR %d:%d DAR %d:%d", line.c_str(), st->sample_aspect_ratio.num, st->sample_aspect_ratio.den, dn,
                  dd);
  }

  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (st->avg_frame_rate.num && st->avg_frame_rate.den)
      AppendRate(line, av_q2d(st->avg_frame_rate), "fps");
    if (st->r_frame_rate.num && st->r_frame_rate.den)
      AppendRate(line, av_q2d(st->r_frame_rate), "tbr");
    if (st->time_base.num && st->time_base.den)
      AppendRate(line, 1 / av_q2d(st->time_base), "tbn");
    if (codecTimeBase.num && codecTimeBase.den)
      AppendRate(line, 1 / av_q2d(codecTimeBase), "tbc");
  }

  // Start time and duration are converted with the repaired base, so a zero denominator can't
  // reach the rescale.
  const AVRational tb = RepairedTimeBase(st->time_base);
  if (st->start_time != AV_NOPTS_VALUE)
    line += ", StartTime: " + SignedSeconds(ToMicroseconds(st->start_time, tb));
  if (st->duration != AV_NOPTS_VALUE)
    line += ", Duration: " + TimeText(ToMicroseconds(st->duration, tb));
  else
    line += ", Duration: N/A";
  if (par->codec_type == AVMEDIA_TYPE_VIDEO)
    line += PictureNotes(st);
  return line;
}

// Leading decimal number of a text ("3/12" -> 3, "2009-05-01" -> 2009), or
// def when it starts with none.
int32_t LeadingNumber(const std::string &text, int32_t def) {
  const char *p = text.c_str();
  while (*p == ' ')
    ++p;
  if (*p < '0' || *p > '9')
    return def;
  long v = 0;
  // Accumulation stops once the value reaches 100000000, so it stays within int32; spaces are the
  // only leading characters skipped.
  while (*p >= '0' && *p <= '9' && v < 100000000)
    v = v * 10 + (*p++ - '0');
  return static_cast<int32_t>(v);
}

} // namespace

// ---------------------------------------------------------------- TCustomAVProbe

TCustomAVProbe::TCustomAVProbe() {
  // Leaves every cached count at -1, the state of a probe with nothing loaded.
  TCustomAVProbe::ReadInfo();
}

TCustomAVProbe::~TCustomAVProbe() {
  TCustomAVProbe::Close();
}

void TCustomAVProbe::ReportError(TLogLevel level, const std::string &text) {
  FFLogger().Log(this, level, text);
  // Each error is logged and also kept as the last message.
  FLastErrMsg = text;
}

bool TCustomAVProbe::CheckLoaded() {
  if (FFormatContext)
    return true;
  ReportError(llWarning, "file not loaded.");
  return false;
}

namespace {
void RequireLibraries() {
  static const struct {
    TLibraryIndex Index;
    const char *Text;
  } libs[] = {{libAVCodec, "LibAVCodec not loaded."},
              {libAVFormat, "LibAVFormat not loaded."},
              {libAVUtil, "LibAVUtil not loaded."},
              {libSWScale, "LibSwScale not loaded."}};
  // Throws on the first library in this order that isn't loaded, before any state is changed.
  for (const auto &l : libs)
    if (!FFLoader().IsLibLoaded(l.Index))
      throw EFFmpegError(l.Text);
}
} // namespace

bool TCustomAVProbe::LoadFile(const std::string &fileName, const std::string &formatName) {
  RequireLibraries();
  // The previous file is closed even if the new one then fails to open.
  Close();

  const AVInputFormat *format = nullptr;
  if (!formatName.empty()) {
    format = ff.av_find_input_format(formatName.c_str());
    if (!format) {
      // An unknown format name only sets the message and is not logged.
      FLastErrMsg = Format("Unknown input format: %s", formatName.c_str());
      return false;
    }
  }

  TFormatContextPtr prepared(ff.avformat_alloc_context());
  if (!prepared) {
    ReportError(llError, ErrorText(fileName, AVERROR(ENOMEM)));
    return false;
  }
  prepared->flags |= AVFMT_FLAG_NONBLOCK;
  AVFormatContext *ic = prepared.release(); // the open takes it, and frees it on failure
  const int ret = WideOpenInput(&ic, ToLibraryName(fileName), format, nullptr);
  if (ret < 0) {
    ReportError(llError, ErrorText(fileName, ret));
    // After a failed open, the context is neither owned nor attached; Close just resets the cached
    // facts.
    Close();
    return false;
  }
  // Only a context opened here is owned; AttachContext leaves FOwnedContext empty, so the caller
  // keeps its context.
  FOwnedContext.reset(ic);
  FFormatContext = ic;

  // Closing on failure frees the opened context and puts every cached value back at -1.
  if (ff.avformat_find_stream_info(FFormatContext, nullptr) < 0) {
    FLastErrMsg = Format("%s: could not find codec parameters", fileName.c_str());
    Close();
    return false;
  }
  ReadInfo();
  // Set after ReadInfo; Close clears it again.
  FFormatName = formatName;
  return true;
}

void TCustomAVProbe::AttachContext(AVFormatContext *context) {
  RequireLibraries();
  Close();
  FFormatContext = context;
  ReadInfo();
}

void TCustomAVProbe::Close() {
  FFormatName.clear();
  FFormatContext = nullptr;
  FOwnedContext.reset();
  ReadInfo();
}

void TCustomAVProbe::ReadInfo() {
  FFileSize = -1;
  FStreamCount = -1;
  FProgramCount = -1;
  FAudioStreamCount = -1;
  FVideoStreamCount = -1;
  FSubtitleStreamCount = -1;
  FFirstAudioStream = -1;
  FFirstVideoStream = -1;
  FFirstSubtitleStream = -1;
  const AVFormatContext *ic = FFormatContext;
  if (!ic)
    return;

  // The library's size is preferred; otherwise the size comes from the file named by the context's
  // url, and failing that the library's own non-positive value is kept.
  const int64_t librarySize = ic->pb ? ff.avio_size(ic->pb) : -1;
  if (librarySize > 0) {
    FFileSize = librarySize;
  } else {
    const int64_t size = FileSizeOf(FromLibraryName(ic->url ? ic->url : ""));
    FFileSize = size >= 0 ? size : librarySize;
  }

  FStreamCount = static_cast<int32_t>(ic->nb_streams);
  FProgramCount = static_cast<int32_t>(ic->nb_programs);
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
  for (int i = 0; i < FStreamCount; ++i) {
    switch (ic->streams[i]->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      // The post-increment compares the old count, so only the first stream of each kind is
      // recorded.
      if (FVideoStreamCount++ == 0)
        FFirstVideoStream = i;
      break;
    case AVMEDIA_TYPE_AUDIO:
      if (FAudioStreamCount++ == 0)
        FFirstAudioStream = i;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      if (FSubtitleStreamCount++ == 0)
        FFirstSubtitleStream = i;
      break;
    default:
      break;
    }
  }
}

bool TCustomAVProbe::GetFileStreamInfo(TFileStreamInfo &info) {
  // The record is reset first, so a failed call returns defaults.
  info = TFileStreamInfo();
  if (!CheckLoaded())
    return false;
  const AVFormatContext *ic = FFormatContext;
  // An unknown start time or duration becomes -1; both are in the library's microsecond time base.
  info.StartTime = ic->start_time == AV_NOPTS_VALUE ? -1 : ic->start_time;
  info.Duration = ic->duration == AV_NOPTS_VALUE ? -1 : ic->duration;
  info.BitRate = ClampInt32(ic->bit_rate);

  info.Timestamp = 0;
  const std::string created = MetadataValue(ic->metadata, "creation_time");
  int64_t us = 0;
  // The creation time is parsed as a date and stored in whole Unix seconds; it stays 0 when it is
  // missing or can't be parsed.
  if (!created.empty() && ff.av_parse_time(&us, created.c_str(), 0) >= 0)
    info.Timestamp = us / 1000000;
  std::string date = MetadataValue(ic->metadata, "date");
  if (date.empty())
    date = MetadataValue(ic->metadata, "year");
  // "date" is preferred over "year"; only the leading number is kept, so "2009-05-01" gives 2009.
  info.Year = LeadingNumber(date, 0);
  info.Track = LeadingNumber(MetadataValue(ic->metadata, "track"), 0);

  info.Title = MetadataValue(ic->metadata, "title");
  info.Author = MetadataValue(ic->metadata, "author");
  // An empty author falls back to the artist tag.
  if (info.Author.empty())
    info.Author = MetadataValue(ic->metadata, "artist");
  info.Copyright = MetadataValue(ic->metadata, "copyright");
  info.Comment = MetadataValue(ic->metadata, "comment");
  info.Album = MetadataValue(ic->metadata, "album");
  info.Genre = MetadataValue(ic->metadata, "genre");
  return true;
}

namespace {
// The fields the audio and video records share.
template <typename TInfo> void FillCommon(const AVStream *st, TInfo &info) {
  info.Language = MetadataValue(st->metadata, "language");
  info.CodecName = CodecNameText(st->codecpar, false);
  const AVRational tb = RepairedTimeBase(st->time_base);
  // Each time is stored both raw, in stream time base units, and in microseconds; unknown values
  // keep the record's defaults.
  if (st->start_time != AV_NOPTS_VALUE) {
    info.StartTime = st->start_time;
    info.StartTimeUs = ToMicroseconds(st->start_time, tb);
  }
  if (st->duration != AV_NOPTS_VALUE) {
    info.Duration = st->duration;
    info.DurationUs = ToMicroseconds(st->duration, tb);
  }
  // An unknown or non-positive bit rate becomes -1.
  info.BitRate = st->codecpar->bit_rate > 0 ? ClampInt32(st->codecpar->bit_rate) : -1;
}
} // namespace

namespace {
std::string NameOr(const char *name) {
  return name ? name : "";
}

void FillPictureFacts(const AVStream *st, TVideoStreamInfo &info) {
  const AVCodecParameters *par = st->codecpar;
  if (st->nb_frames > 0)
    info.FrameCount = st->nb_frames;
  const TUprightTurn turn = UprightTurnOf(st);
  info.Rotation = turn.Rotation;
  info.Mirrored = turn.HFlip;
  // Width and Height must be set before this call; the display size is computed only when both are
  // positive.
  if (info.Width > 0 && info.Height > 0)
    UprightSize(turn, info.Width, info.Height, info.DisplayWidth, info.DisplayHeight);
  info.AttachedPicture = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  // The raw sample depth is preferred; otherwise the depth of the pixel format's first component
  // is used.
  if (par->bits_per_raw_sample > 0) {
    info.BitDepth = par->bits_per_raw_sample;
  } else if (const AVPixFmtDescriptor *d = ff.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format))) {
    if (d->nb_components > 0)
      info.BitDepth = d->comp[0].depth;
  }
  const int primaries = RawEnumValue(par->color_primaries), transfer = RawEnumValue(par->color_trc),
            space = RawEnumValue(par->color_space), range = RawEnumValue(par->color_range);
  // Unspecified values leave the field as it was. A value outside the library's name table gives
  // an empty string instead of a lookup.
  if (primaries != AVCOL_PRI_UNSPECIFIED)
    info.ColorPrimaries = NameOr(primaries >= 0 && primaries < AVCOL_PRI_NB
                                     ? ff.av_color_primaries_name(static_cast<AVColorPrimaries>(primaries))
                                     : nullptr);
  if (transfer != AVCOL_TRC_UNSPECIFIED)
    info.ColorTransfer = NameOr(transfer >= 0 && transfer < AVCOL_TRC_NB
                                    ? ff.av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(transfer))
                                    : nullptr);
  if (space != AVCOL_SPC_UNSPECIFIED)
    info.ColorSpace =
        NameOr(space >= 0 && space < AVCOL_SPC_NB ? ff.av_color_space_name(static_cast<AVColorSpace>(space)) : nullptr);
  if (range != AVCOL_RANGE_UNSPECIFIED)
    info.ColorRange = NameOr(
        range >= 0 && range < AVCOL_RANGE_NB ? ff.av_color_range_name(static_cast<AVColorRange>(range)) : nullptr);
}
} // namespace

bool TCustomAVProbe::GetAudioStreamInfo(int index, TAudioStreamInfo &info) {
  info = TAudioStreamInfo();
  if (!CheckLoaded())
    return false;
  // A negative index means the first audio stream found by ReadInfo.
  if (index < 0) {
    index = FFirstAudioStream;
    if (index < 0) {
      ReportError(llError, "no audio stream.");
      return false;
    }
  }
  if (index >= FStreamCount) {
    ReportError(llError, Format("stream index #%d is invalid.", index));
    return false;
  }
  const AVStream *st = FFormatContext->streams[index];
  if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    ReportError(llError, Format("stream #%d is not audio stream.", index));
    return false;
  }
  FillCommon(st, info);
  const AVCodecParameters *par = st->codecpar;
  // An unknown channel count or sample rate becomes -1.
  info.Channels = par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : -1;
  info.SampleRate = par->sample_rate > 0 ? par->sample_rate : -1;
  info.SampleFormat = par->format;
  return true;
}

bool TCustomAVProbe::GetVideoStreamInfo(int index, TVideoStreamInfo &info) {
  info = TVideoStreamInfo();
  if (!CheckLoaded())
    return false;
  if (index < 0) {
    index = FFirstVideoStream;
    if (index < 0) {
      ReportError(llError, "no video stream.");
      return false;
    }
  }
  if (index >= FStreamCount) {
    ReportError(llError, Format("stream index #%d is invalid.", index));
    return false;
  }
  const AVStream *st = FFormatContext->streams[index];
  if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    ReportError(llError, Format("stream #%d is not video stream.", index));
    return false;
  }
  FillCommon(st, info);
  const AVCodecParameters *par = st->codecpar;
  info.Width = par->width > 0 ? par->width : -1;
  info.Height = par->height > 0 ? par->height : -1;
  // The stream's aspect ratio is preferred over the codec's. 720x576 with 16:15 gives 16/15 * 720
  // / 576 = 1.333.
  const AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio;
  if (sar.num > 0 && sar.den > 0 && par->width > 0 && par->height > 0)
    info.DisplayAspect = static_cast<float>(av_q2d(sar) * par->width / par->height);
  info.PixelFormat = par->format;
  if (st->r_frame_rate.num && st->r_frame_rate.den) {
    info.FrameRateNum = st->r_frame_rate.num;
    info.FrameRateDen = st->r_frame_rate.den;
  }
  // Comes after Width and Height are set, which it reads to compute the display size.
  FillPictureFacts(st, info);
  return true;
}

bool TCustomAVProbe::IsAudioStream(int index) {
  if (!CheckLoaded())
    return false;
  // Unlike the Get methods, a negative index is rejected here instead of meaning the first stream.
  if (index < 0 || index >= FStreamCount) {
    ReportError(llError, Format("stream index #%d is invalid.", index));
    return false;
  }
  return FFormatContext->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

bool TCustomAVProbe::IsVideoStream(int index) {
  if (!CheckLoaded())
    return false;
  if (index < 0 || index >= FStreamCount) {
    ReportError(llError, Format("stream index #%d is invalid.", index));
    return false;
  }
  return FFormatContext->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

std::string TCustomAVProbe::GetFileName() {
  if (!CheckLoaded())
    return {};
  return FromLibraryName(FFormatContext->url ? FFormatContext->url : "");
}

std::string TCustomAVProbe::GetFormatName() {
  if (!CheckLoaded())
    return {};
  return FFormatContext->iformat && FFormatContext->iformat->name ? FFormatContext->iformat->name : "";
}

void TCustomAVProbe::DumpInfo(std::string &text) {
  text.clear();
  if (!CheckLoaded())
    return;
  const AVFormatContext *ic = FFormatContext;
  const AVInputFormat *fmt = ic->iformat;
  text += Format("File Name: %s\n", GetFileName().c_str());
  text += Format("Format Name: %s\n", fmt && fmt->name ? fmt->name : "");
  text += Format("Format Long Name: %s\n", fmt && fmt->long_name ? fmt->long_name : "");
  text += Format("File Size: %s\n", SizeText(FFileSize).c_str());
  // A negative start time or duration is shown as unknown here; the bit rate is printed in whole
  // kb/s, rounded down.
  if (ic->duration != AV_NOPTS_VALUE && ic->duration >= 0)
    text += Format("Duration: %s\n", TimeText(ic->duration).c_str());
  else
    text += "Duration: N/A\n";
  if (ic->start_time != AV_NOPTS_VALUE && ic->start_time >= 0)
    text += "StartTime: " + SignedSeconds(ic->start_time) + "\n";
  if (ic->bit_rate >= 1)
    text += Format("Bit Rate: %" PRId64 " kb/s\n", ic->bit_rate / 1000);
  else
    text += "Bit Rate: N/A\n";
  TFileStreamInfo info;
  GetFileStreamInfo(info);
  if (info.Timestamp > 0)
    text += "Time Stamp: " + DateTimeText("%Y-%m-%d %H:%M:%S", UnixToLocalDateTime(info.Timestamp)) + "\n";
  AppendMetadata(text, ic->metadata, "");

  // Streams listed under a program are marked; the loop at the end lists every stream that no
  // program covered. A stream in several programs is listed under each of them.
  std::vector<bool> shown(ic->nb_streams, false);
  for (unsigned p = 0; p < ic->nb_programs; ++p) {
    const AVProgram *program = ic->programs[p];
    const std::string provider = MetadataValue(program->metadata, "service_provider", "N/A");
    const std::string name = MetadataValue(program->metadata, "service_name", "N/A");
    text += Format("Program %d %s@%s\n", program->id, provider.c_str(), name.c_str());
    AppendMetadata(text, program->metadata, "  ");
    for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
      const unsigned s = program->stream_index[k];
      // Indexes beyond the stream count are skipped.
      if (s >= ic->nb_streams)
        continue;
      text += StreamLine(ic, static_cast<int>(s)) + "\n";
      shown[s] = true;
    }
  }
  for (unsigned s = 0; s < ic->nb_streams; ++s)
    if (!shown[s])
      text += StreamLine(ic, static_cast<int>(s)) + "\n";
}

// ---------------------------------------------------------------- TAVProbe

TAVProbe::TAVProbe() {
  // Sets the default stream to -1 through the cached counts, since nothing is loaded yet.
  TAVProbe::ReadInfo();
}

TAVProbe::~TAVProbe() {
  TAVProbe::Close();
}

void TAVProbe::ReadInfo() {
  TCustomAVProbe::ReadInfo();
  // The first video stream is preferred, then the first audio stream.
  FDefaultStream = FFirstVideoStream >= 0 ? FFirstVideoStream : FFirstAudioStream;
  FDefaultStartTime = 0;
  if (!FFormatContext)
    return;
  if (FDefaultStream >= 0) {
    const AVStream *st = FFormatContext->streams[FDefaultStream];
    // The stream's start time is converted to microseconds. Without a default stream, the file's
    // start time is used, which is already in microseconds.
    if (st->start_time != AV_NOPTS_VALUE)
      FDefaultStartTime = ToMicroseconds(st->start_time, RepairedTimeBase(st->time_base));
  } else if (FFormatContext->start_time != AV_NOPTS_VALUE) {
    FDefaultStartTime = FFormatContext->start_time;
  }
}

void TAVProbe::Close() {
  FDefaultStream = -1;
  FDefaultStartTime = 0;
  // The decoder and converter are freed before the base Close drops the context.
  FDecoder.Free();
  ResetConverter(FRGB);
  TCustomAVProbe::Close();
}
