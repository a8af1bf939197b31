// The option dispatcher of the transcoder: every option name with its value
// conversion, check, message and destination.
#include "transcode/FFmpeg.h"

#include "core/FFmpegLogger.h"
#include "transcode/OptionConvert.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <unistd.h>
#include <unordered_map>

using namespace optconv;

namespace {

// Bool = true unless the value is exactly "0" (an empty value is true).
bool OptBool(const std::string &value) {
  // Only the exact text "0" gives false; "false", "no", "00" or " 0" all give true.
  return value != "0";
}

// The libraries' date parser in duration or date mode; its failure raises.
int64_t ParseTimeValue(const std::string &name, const std::string &value, bool duration) {
  // Starting at AV_NOPTS_VALUE means a call that reports success but leaves the value unset also
  // counts as a failure. The result is in microseconds, so a duration of "1:30" (minutes and
  // seconds) comes back as 90000000.
  int64_t t = AV_NOPTS_VALUE;
  if (ff.av_parse_time(&t, value.c_str(), duration ? 1 : 0) < 0 || t == AV_NOPTS_VALUE)
    throw EFFmpegError(
        Format("Invalid %s specification for %s: %s", duration ? "duration" : "date", name.c_str(), value.c_str()));
  return t;
}

// strtol with base 0 (decimal, 0x hex, leading-0 octal) from *p; advances *p.
int32_t CInteger(const char *&p) {
  // With no digits at *p, strtol sets end to p, so the pointer stays put and 0 is returned; "12:3"
  // returns 12 and leaves *p at the colon.
  char *end = nullptr;
  const long v = std::strtol(p, &end, 0);
  p = end;
  return static_cast<int32_t>(v);
}
// Skips one separator character unless at the end.
void SkipSeparator(const char *&p) {
  // Any character counts as a separator, so "0.1" and "0,1" parse the same as "0:1".
  if (*p)
    ++p;
}

// The four characters as a little-endian 32-bit tag (first character in the
// low byte).
uint32_t TagFromText(const std::string &value) {
  // Reads four bytes without checking the length; the only caller, Tag, first checks that there
  // are exactly four. "abcd" gives 0x64636261.
  return static_cast<uint32_t>(static_cast<unsigned char>(value[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(value[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(value[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(value[3])) << 24;
}

// "intra_matrix", "inter_matrix": 64 comma-separated coefficients. Each must
// be 1 to 255: encoders divide by the coefficients, so a 0 (also what a
// non-number part reads as) would crash the encoder at run time.
std::array<uint16_t, 64> ParseMatrix(const std::string &value) {
  std::array<uint16_t, 64> m{};
  const char *p = value.c_str();
  // Traced for "1,2": coefficients 0 and 1 are read, then strchr finds no comma and sets p to
  // null, and the third pass throws with coeff 2. Text after the 64th coefficient is never looked
  // at.
  for (int i = 0; i < 64; ++i) {
    if (!p)
      throw EFFmpegError(Format("Syntax error in matrix \"%s\" at coeff %d", value.c_str(), i));
    // strtol skips leading spaces, so "1, 2" is accepted; trailing characters after the number
    // within a part are ignored.
    const long v = std::strtol(p, nullptr, 10);
    if (v < 1 || v > 255)
      throw EFFmpegError(Format("Syntax error in matrix \"%s\" at coeff %d", value.c_str(), i));
    m[i] = static_cast<uint16_t>(v);
    p = std::strchr(p, ',');
    if (p)
      ++p;
  }
  return m;
}

// The folder for "vstats" files: the program's folder, or the temporary
// folder when the program's folder is not writable (an installed program).
std::string VStatsFolder() {
  std::error_code ec;
  // /proc/self/exe is the Linux link to the running program; if reading it fails, folder stays
  // empty and the temporary folder is used.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path folder = ec ? std::filesystem::path() : exe.parent_path();
  if (folder.empty() || access(folder.c_str(), W_OK) != 0)
    folder = std::filesystem::temp_directory_path(ec);
  std::string text = folder.string();
  // The trailing slash lets callers append a bare file name directly.
  if (!text.empty() && text.back() != '/')
    text += '/';
  return text;
}

using THandler = void (*)(TCustomFFmpeg &t, const std::string &name, const std::string &value);

// Values of 0 or below are ignored without a message. Each accepted crop shrinks the current frame
// width or height, so later crops on the same axis are checked against what is left: with
// FrameHeight 480, croptop 16 leaves 464, and a following cropbottom 464 throws. A later "s"
// option overwrites the reduced size.
void Crop(TCustomFFmpeg &t, int32_t &field, bool vertical, const std::string &value) {
  const int32_t v = StrToInt(value);
  if (v <= 0)
    return;
  int32_t &extent = vertical ? t.FrameHeight : t.FrameWidth;
  if (v >= extent)
    throw EFFmpegError(vertical ? "Vertical crop dimensions are outside the range of the original image.\n"
                                  "Remember to crop first and scale second."
                                : "Horizontal crop dimensions are outside the range of the original image.\n"
                                  "Remember to crop first and scale second.");
  FFLogger().Log(&t, llWarning, "CropXXX is deprecated in favor of the crop avfilter");
  field = v;
  extent -= v;
}

// The length is counted in bytes, so a multi-byte character uses up more than one of the four.
void Tag(uint32_t &field, const char *kind, const std::string &value) {
  if (value.size() != 4)
    throw EFFmpegError(Format("%s tag parameter must be 4 chars", kind));
  field = TagFromText(value);
}

// A value starting with '=' has no filter name and is dropped without error. Only the trimmed part
// before '=' is looked up, but the whole value, arguments included, is appended: chain "a" plus
// "b=x" becomes "a,b=x".
void BitstreamFilter(std::string &chain, const std::string &value) {
  if (!value.empty() && value[0] == '=')
    return;
  const size_t eq = value.find('=');
  const std::string filterName = Trimmed(eq == std::string::npos ? value : value.substr(0, eq));
  if (!ff.av_bsf_get_by_name(filterName.c_str()))
    throw EFFmpegError(Format("Unknown bitstream filter %s", filterName.c_str()));
  if (!chain.empty())
    chain += ',';
  chain += value;
}

// The stream is added to the most recently added output, so these options must come after at least
// one output file.
void NewStream(TCustomFFmpeg &t, AVMediaType type) {
  if (t.OutputFileCount() <= 0)
    throw EFFmpegError("At least one output file must be specified");
  AVFormatContext *oc = t.LastOutputContext();
  if (type == AVMEDIA_TYPE_VIDEO)
    t.NewVideoStream(oc);
  else if (type == AVMEDIA_TYPE_AUDIO)
    t.NewAudioStream(oc);
  else
    t.NewSubtitleStream(oc);
}

// Bit rates below 1000 are almost always kbit/s given where bit/s is meant.
void BitRate(TCustomFFmpeg &t, const std::string &name, const std::string &value) {
  // When the generic setter rejects the value there is nothing to check. "ab" reads the audio
  // holder and "b" and "vb" read the video holder, each through the codec option "b". A value of
  // 800 stays set; only the warning is logged.
  if (!t.SetGenericOption(name, value))
    return;
  AVCodecContext *ctx = t.OptionHolders.CodecCtx[name == "ab" ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO].get();
  int64_t rate = 0;
  if (ctx && ff.av_opt_get_int(ctx, "b", 0, &rate) >= 0 && rate < 1000)
    FFLogger().Log(&t, llWarning,
                   "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
}

// Function-local statics are built once, on the first call, and C++ makes that initialisation
// thread-safe. Each entry is a pointer to a bool member that SetOption writes through this->*.
const std::unordered_map<std::string, bool TCustomFFmpeg::*> &BoolOptions() {
  static const std::unordered_map<std::string, bool TCustomFFmpeg::*> table = {
      {"dump", &TCustomFFmpeg::PacketDump},         {"hex", &TCustomFFmpeg::HexDump},
      {"re", &TCustomFFmpeg::RateEmulation},        {"loop_input", &TCustomFFmpeg::LoopInput},
      {"shortest", &TCustomFFmpeg::Shortest},       {"intra", &TCustomFFmpeg::IntraOnly},
      {"vn", &TCustomFFmpeg::VideoDisable},         {"sameq", &TCustomFFmpeg::SameQuality},
      {"deinterlace", &TCustomFFmpeg::Deinterlace}, {"psnr", &TCustomFFmpeg::ComputePsnr},
      {"qphist", &TCustomFFmpeg::QpHistogram},      {"force_fps", &TCustomFFmpeg::ForceFps},
      {"an", &TCustomFFmpeg::AudioDisable},         {"sn", &TCustomFFmpeg::SubtitleDisable},
      {"isync", &TCustomFFmpeg::InputSync},
  };
  return table;
}

// Values go through StrToInt and are stored with no range check in this file.
const std::unordered_map<std::string, int32_t TCustomFFmpeg::*> &IntOptions() {
  static const std::unordered_map<std::string, int32_t TCustomFFmpeg::*> table = {
      {"loop_output", &TCustomFFmpeg::LoopOutput},
      {"v", &TCustomFFmpeg::Verbose},
      {"vsync", &TCustomFFmpeg::VideoSyncMethod},
      {"async", &TCustomFFmpeg::AudioSyncMethod},
      {"vglobal", &TCustomFFmpeg::VideoGlobalHeader},
      {"programid", &TCustomFFmpeg::ProgramId},
      {"copyinkf", &TCustomFFmpeg::CopyInitialNonKeyframes},
      {"vdt", &TCustomFFmpeg::VideoDiscard},
      {"dc", &TCustomFFmpeg::IntraDcPrecision},
      {"top", &TCustomFFmpeg::TopFieldFirst},
      {"me_threshold", &TCustomFFmpeg::MeThreshold},
      {"vc", &TCustomFFmpeg::VideoChannel},
      {"vol", &TCustomFFmpeg::AudioVolume},
  };
  return table;
}

// StrToFloat's double is narrowed to float on store.
const std::unordered_map<std::string, float TCustomFFmpeg::*> &FloatOptions() {
  static const std::unordered_map<std::string, float TCustomFFmpeg::*> table = {
      {"adrift_threshold", &TCustomFFmpeg::AudioDriftThreshold},
      {"dts_delta_threshold", &TCustomFFmpeg::DtsDeltaThreshold},
      {"muxdelay", &TCustomFFmpeg::MuxMaxDelay},
      {"muxpreload", &TCustomFFmpeg::MuxPreload},
      {"aq", &TCustomFFmpeg::AudioQScale},
  };
  return table;
}

// Values are stored verbatim, so an empty value clears the field.
const std::unordered_map<std::string, std::string TCustomFFmpeg::*> &TextOptions() {
  static const std::unordered_map<std::string, std::string TCustomFFmpeg::*> table = {
      {"vlang", &TCustomFFmpeg::VideoLanguage},         {"alang", &TCustomFFmpeg::AudioLanguage},
      {"slang", &TCustomFFmpeg::SubtitleLanguage},      {"passlogfile", &TCustomFFmpeg::PassLogFilePrefix},
      {"rc_override", &TCustomFFmpeg::VideoRcOverride}, {"tvstd", &TCustomFFmpeg::VideoStandard},
      {"vstats_file", &TCustomFFmpeg::VStatsFileName},
  };
  return table;
}

// Logs at info level and ignores the value.
void DoNothing(TCustomFFmpeg &t, const std::string &name, const std::string &) {
  FFLogger().Log(&t, llInfo, "Do nothing: option - " + name);
}
// The option name is passed on because ApplyPreset uses it to pick the codec name that is combined
// with the value.
void Preset(TCustomFFmpeg &t, const std::string &name, const std::string &value) {
  t.ApplyPreset(name, value);
}
// Throws for every pad option whatever its value, pointing to the pad filter instead.
void UsePad(TCustomFFmpeg &, const std::string &, const std::string &) {
  throw EFFmpegError("Please use vfilters=pad");
}

// Consulted only after the bool, int, float and text tables, so a name found there never reaches
// these handlers; names found nowhere fall through to the generic setter.
const std::unordered_map<std::string, THandler> &SpecialOptions() {
  static const std::unordered_map<std::string, THandler> table = {
      // Options of a command-line program that mean nothing here.
      {"L", DoNothing},
      {"h", DoNothing},
      {"version", DoNothing},
      {"formats", DoNothing},
      {"codecs", DoNothing},
      {"bsfs", DoNothing},
      {"protocols", DoNothing},
      {"filters", DoNothing},
      {"benchmark", DoNothing},
      {"i", DoNothing},
      {"y", DoNothing},
      {"threads",
       [](TCustomFFmpeg &, const std::string &name, const std::string &) {
         throw EFFmpegError("TODO: option - " + name);
       }},
      {"padtop", UsePad},
      {"padbottom", UsePad},
      {"padleft", UsePad},
      {"padright", UsePad},
      {"padcolor", UsePad},
      {"timelimit",
       [](TCustomFFmpeg &t, const std::string &, const std::string &) {
         // The value is ignored; only a warning is logged.
         FFLogger().Log(&t, llWarning, "Warning: -timelimit not implemented on Windows");
       }},
      {"copyts", [](TCustomFFmpeg &t, const std::string &, const std::string &) { t.CopyTimestamps = true; }},
      {"xerror", [](TCustomFFmpeg &t, const std::string &, const std::string &) { t.ExitOnError = true; }},
      {"dframes",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // MaxFrames is indexed by media type; dframes, vframes and aframes set the data, video
         // and audio entries.
         t.MaxFrames[AVMEDIA_TYPE_DATA] = StrToInt(v);
       }},
      {"vframes",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         t.MaxFrames[AVMEDIA_TYPE_VIDEO] = StrToInt(v);
       }},
      {"aframes",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         t.MaxFrames[AVMEDIA_TYPE_AUDIO] = StrToInt(v);
       }},
      {"ar",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // A sample rate or channel count of 0 or below leaves the previous value in place.
         const int32_t n = StrToInt(v);
         if (n > 0)
           t.AudioSampleRate = n;
       }},
      {"ac",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         const int32_t n = StrToInt(v);
         if (n > 0)
           t.AudioChannels = n;
       }},
      {"fs", [](TCustomFFmpeg &t, const std::string &, const std::string &v) { t.LimitFileSize = StrToInt64(v); }},
      {"t",
       [](TCustomFFmpeg &t, const std::string &name, const std::string &v) {
         // Both fields receive the same microsecond count, e.g. "10" gives 10000000.
         const int64_t d = ParseTimeValue(name, v, true);
         t.RecordingTime = d;
         t.TotalDuration = d;
       }},
      {"ss",
       [](TCustomFFmpeg &t, const std::string &name, const std::string &v) {
         t.StartTime = ParseTimeValue(name, v, true);
       }},
      {"itsoffset",
       [](TCustomFFmpeg &t, const std::string &name, const std::string &v) {
         t.InputTsOffsetOption = ParseTimeValue(name, v, true);
       }},
      {"timestamp",
       [](TCustomFFmpeg &t, const std::string &name, const std::string &v) {
         // Date mode yields microseconds since the epoch; dividing by 1000000 and rounding gives
         // whole seconds, so 1500000 becomes 2.
         t.RecordingTimestamp = std::llround(static_cast<double>(ParseTimeValue(name, v, false)) / 1000000.0);
       }},
      {"vf",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // vf and vfilters write the same field, so the last one given wins; an empty value keeps
         // the earlier filters.
         if (!v.empty())
           t.VideoFilters = v;
       }},
      {"vfilters",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         if (!v.empty())
           t.VideoFilters = v;
       }},
      {"loglevel", [](TCustomFFmpeg &, const std::string &, const std::string &v) { FFLogger().SetLogLevelByName(v); }},
      {"f",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         if (v.empty())
           return;
         // pgmyuv becomes image2 with PgmYuvCompat set, so the two differ only in that flag.
         if (v == "pgmyuv") {
           t.PgmYuvCompat = true;
           t.ForcedFormatName = "image2";
           FFLogger().Log(&t, llInfo, "pgmyuv format is deprecated, use image2");
         } else {
           t.ForcedFormatName = v;
         }
       }},
      {"map",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // The limit is checked before parsing, so any value throws once the list is full. The
         // syntax is file:stream[:syncfile:syncstream]: "0:1" gives sync 0:1, "0:1:2:0" gives sync
         // 2:0, and "0:1:" gives sync 0:0 because the empty remainder reads as 0.
         if (static_cast<int>(t.StreamMaps.size()) >= TCustomFFmpeg::MAX_STREAM_MAPS)
           throw EFFmpegError(Format("Too many stream maps (at most %d)", TCustomFFmpeg::MAX_STREAM_MAPS));
         TCustomFFmpeg::TStreamMap m;
         const char *p = v.c_str();
         m.FileIndex = CInteger(p);
         SkipSeparator(p);
         m.StreamIndex = CInteger(p);
         if (*p) {
           SkipSeparator(p);
           m.SyncFileIndex = CInteger(p);
           SkipSeparator(p);
           m.SyncStreamIndex = CInteger(p);
         } else {
           m.SyncFileIndex = m.FileIndex;
           m.SyncStreamIndex = m.StreamIndex;
         }
         t.StreamMaps.push_back(m);
       }},
      {"map_meta_data",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         if (static_cast<int>(t.MetaDataMaps.size()) >= TCustomFFmpeg::MAX_META_DATA_MAPS)
           throw EFFmpegError(Format("Too many metadata maps (at most %d)", TCustomFFmpeg::MAX_META_DATA_MAPS));
         TCustomFFmpeg::TMetaDataMap m;
         const char *p = v.c_str();
         // "0:1" sets OutFile 0 and InFile 1; a missing second number reads as 0.
         m.OutFile = CInteger(p);
         SkipSeparator(p);
         m.InFile = CInteger(p);
         t.MetaDataMaps.push_back(m);
       }},
      {"itsscale",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         const char *p = v.c_str();
         char *end = nullptr;
         // The syntax is stream:scale, e.g. "1:0.5" scales stream 1 by 0.5.
         const long stream = std::strtol(p, &end, 0);
         p = end;
         SkipSeparator(p);
         const double scale = std::strtod(p, nullptr);
         if (stream < 0 || stream >= TCustomFFmpeg::MAX_STREAMS)
           throw EFFmpegError(Format("stream index over MAX_STREAMS(%d)", TCustomFFmpeg::MAX_STREAMS));
         // The current input count is used as the file index, so with zero-based numbering the
         // scale belongs to the input added after this option; once the count reaches the table's
         // row count the option throws.
         const int file = t.InputFileCount();
         if (file < 0 || file >= static_cast<int>(t.InputTsScale.size()))
           throw EFFmpegError(Format("max input files %d reached", static_cast<int>(t.InputTsScale.size())));
         t.InputTsScale.Set(static_cast<size_t>(file), static_cast<size_t>(stream), scale);
       }},
      {"metadata",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // Only the first '=' splits, so "title=a=b" stores key "title" and value "a=b"; an empty
         // key such as "=x" is accepted.
         const size_t eq = v.find('=');
         if (eq == std::string::npos)
           throw EFFmpegError("Missing =");
         t.Metadata.emplace_back(v.substr(0, eq), v.substr(eq + 1));
       }},
      {"target",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         std::string norm = "auto", type = v;
         // "pal-dvd" gives norm "pal" and type "dvd" (n - 1 drops the dash). A value with none of
         // these prefixes keeps norm "auto", and SetTarget then falls back to NTSC if nothing else
         // decides the norm.
         for (const char *prefix : {"pal-", "ntsc-", "film-"}) {
           const size_t n = std::strlen(prefix);
           if (v.compare(0, n, prefix) == 0) {
             norm = std::string(prefix, n - 1);
             type = v.substr(n);
             break;
           }
         }
         t.SetTarget(type, norm, "ntsc");
       }},
      {"b", BitRate},
      {"vb", BitRate},
      {"ab", BitRate},
      {"r",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         if (v.empty())
           return;
         AVRational rate{0, 0};
         // The library accepts fractions such as "30000/1001" as well as named rates such as
         // "ntsc".
         if (ff.av_parse_video_rate(&rate, v.c_str()) < 0)
           throw EFFmpegError("Incorrect frame rate");
         t.FrameRate = rate;
       }},
      {"s",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         if (v.empty())
           return;
         int w = 0, h = 0;
         // Besides "640x480" the library accepts named sizes; the result replaces any size that
         // earlier crops reduced.
         if (ff.av_parse_video_size(&w, &h, v.c_str()) < 0)
           throw EFFmpegError("Incorrect frame size");
         t.FrameWidth = w;
         t.FrameHeight = h;
       }},
      {"aspect",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // "16:9" gives about 1.778, "1.3333" is read as a float, and "4:0" or a non-numeric side
         // gives 0, which is rejected. The check is written as !(ratio > 0) so that a NaN is
         // rejected too.
         double ratio = 0;
         const size_t colon = v.find(':');
         if (colon != std::string::npos) {
           const int32_t w = StrToIntDef(v.substr(0, colon), 0);
           const int32_t h = StrToIntDef(v.substr(colon + 1), 0);
           ratio = h > 0 ? static_cast<double>(w) / h : 0.0;
         } else if (!TryStrToFloat(v, ratio)) {
           ratio = 0;
         }
         // A negative ratio is as meaningless as 0 and would give a negative
         // sample aspect ratio later.
         if (!(ratio > 0))
           throw EFFmpegError("Incorrect aspect ratio specification.");
         t.FrameAspectRatio = static_cast<float>(ratio);
       }},
      {"pix_fmt",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // "list" only prints the known formats and leaves FramePixFmt unchanged.
         if (v == "list") {
           FFLogger().Log(&t, llInfo, "Pixel formats:\nNAME            NB_COMPONENTS BITS_PER_PIXEL");
           for (const AVPixFmtDescriptor *d = ff.av_pix_fmt_desc_next(nullptr); d; d = ff.av_pix_fmt_desc_next(d))
             FFLogger().LogFmt(&t, llInfo, "%-16s %13d %14d", d->name, d->nb_components,
                               ff.av_get_bits_per_pixel(d));
           return;
         }
         const AVPixelFormat fmt = ff.av_get_pix_fmt(v.c_str());
         if (fmt == AV_PIX_FMT_NONE)
           throw EFFmpegError(Format("Unknown pixel format requested: %s", v.c_str()));
         t.FramePixFmt = fmt;
       }},
      {"sample_fmt",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         if (v == "list") {
           FFLogger().Log(&t, llInfo, "Sample formats:\nNAME   DEPTH");
           // Starting at -1 includes AV_SAMPLE_FMT_NONE, which is printed as "none" when the
           // library gives no name.
           for (int i = -1; i < AV_SAMPLE_FMT_NB; ++i) {
             const auto fmt = static_cast<AVSampleFormat>(i);
             const char *n = ff.av_get_sample_fmt_name(fmt);
             FFLogger().LogFmt(&t, llInfo, "%-6s %5d", n ? n : "none", ff.av_get_bytes_per_sample(fmt) * 8);
           }
           return;
         }
         // The library's lookup result is stored as returned.
         t.AudioSampleFmt = ff.av_get_sample_fmt(v.c_str());
       }},
      {"croptop", [](TCustomFFmpeg &t, const std::string &, const std::string &v) { Crop(t, t.CropTop, true, v); }},
      {"cropbottom",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) { Crop(t, t.CropBottom, true, v); }},
      {"cropleft", [](TCustomFFmpeg &t, const std::string &, const std::string &v) { Crop(t, t.CropLeft, false, v); }},
      {"cropright",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) { Crop(t, t.CropRight, false, v); }},
      {"qscale",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // The negated test also rejects a NaN; the accepted range is above 0 up to and including
         // 255.
         const double q = StrToFloat(v);
         if (!(q > 0.0 && q <= 255.0))
           throw EFFmpegError("qscale must be > 0.0 and <= 255");
         t.VideoQScale = static_cast<float>(q);
       }},
      {"vcodec",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         t.SetCodecName(AVMEDIA_TYPE_VIDEO, v);
       }},
      {"acodec",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         t.SetCodecName(AVMEDIA_TYPE_AUDIO, v);
       }},
      {"scodec",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         t.SetCodecName(AVMEDIA_TYPE_SUBTITLE, v);
       }},
      {"vtag", [](TCustomFFmpeg &t, const std::string &, const std::string &v) { Tag(t.VideoCodecTag, "video", v); }},
      {"atag", [](TCustomFFmpeg &t, const std::string &, const std::string &v) { Tag(t.AudioCodecTag, "audio", v); }},
      {"stag",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) { Tag(t.SubtitleCodecTag, "subtitle", v); }},
      {"pass",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         const int32_t n = StrToInt(v);
         if (n != 1 && n != 2)
           throw EFFmpegError("pass number can be only 1 or 2");
         t.PassNumber = n;
       }},
      {"intra_matrix",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // The old matrix is cleared first, so a value that fails to parse leaves no matrix rather
         // than the previous one.
         t.IntraMatrix.reset();
         t.IntraMatrix = ParseMatrix(v);
       }},
      {"inter_matrix",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         t.InterMatrix.reset();
         t.InterMatrix = ParseMatrix(v);
       }},
      {"vstats",
       [](TCustomFFmpeg &t, const std::string &, const std::string &) {
         // The value is ignored, and the name comes from the local time: at 14:05:09 it is
         // "vstats_140509.log" in VStatsFolder(). Two uses in the same second give the same name.
         const time_t now = time(nullptr);
         struct tm local {};
         localtime_r(&now, &local);
         char hhnnss[16];
         strftime(hhnnss, sizeof hhnnss, "%H%M%S", &local);
         t.VStatsFileName = Format("%svstats_%s.log", VStatsFolder().c_str(), hhnnss);
       }},
      {"vhook",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         // Add reports failure as nonzero; UsingFrameHooks is set only after a successful add.
         if (t.FrameHooks.Add(v) != 0)
           throw EFFmpegError("Failed to add video hook function: " + v);
         t.UsingFrameHooks = true;
       }},
      {"newvideo", [](TCustomFFmpeg &t, const std::string &, const std::string &) { NewStream(t, AVMEDIA_TYPE_VIDEO); }},
      {"newaudio", [](TCustomFFmpeg &t, const std::string &, const std::string &) { NewStream(t, AVMEDIA_TYPE_AUDIO); }},
      {"newsubtitle",
       [](TCustomFFmpeg &t, const std::string &, const std::string &) { NewStream(t, AVMEDIA_TYPE_SUBTITLE); }},
      {"streamid",
       [](TCustomFFmpeg &t, const std::string &name, const std::string &v) {
         const size_t colon = v.find(':');
         // Both sides of the first colon must be non-empty: "2:301" maps stream 2 to id 301, while
         // ":5" and "2:" throw.
         if (colon == std::string::npos || colon == 0 || colon + 1 >= v.size())
           throw EFFmpegError(Format("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"",
                                     v.c_str(), name.c_str()));
         const int32_t index = StrToInt(v.substr(0, colon));
         const int32_t id = StrToInt(v.substr(colon + 1));
         if (index < 0 || index >= TCustomFFmpeg::MAX_STREAMS)
           throw EFFmpegError(Format("stream index over MAX_STREAMS(%d)", TCustomFFmpeg::MAX_STREAMS));
         t.StreamIdMap[index] = id;
       }},
      {"vbsf",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) { BitstreamFilter(t.VideoBitstreamFilters, v); }},
      {"absf",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) { BitstreamFilter(t.AudioBitstreamFilters, v); }},
      {"sbsf",
       [](TCustomFFmpeg &t, const std::string &, const std::string &v) {
         BitstreamFilter(t.SubtitleBitstreamFilters, v);
       }},
      {"vpre", Preset},
      {"apre", Preset},
      {"spre", Preset},
      {"fpre", Preset},
  };
  return table;
}

} // namespace

// The tables are tried in a fixed order (bool, int, float, text, special), then anything unknown
// goes to the generic setter, whose result is ignored here. SetTarget also calls back into this
// method.
void TCustomFFmpeg::SetOption(const std::string &name, const std::string &value) {
  if (auto it = BoolOptions().find(name); it != BoolOptions().end()) {
    this->*(it->second) = OptBool(value);
    return;
  }
  if (auto it = IntOptions().find(name); it != IntOptions().end()) {
    this->*(it->second) = StrToInt(value);
    return;
  }
  if (auto it = FloatOptions().find(name); it != FloatOptions().end()) {
    this->*(it->second) = static_cast<float>(StrToFloat(value));
    return;
  }
  if (auto it = TextOptions().find(name); it != TextOptions().end()) {
    this->*(it->second) = value;
    return;
  }
  if (auto it = SpecialOptions().find(name); it != SpecialOptions().end()) {
    it->second(*this, name, value);
    return;
  }
  SetGenericOption(name, value);
}

// An empty value leaves both the name and the copy flag unchanged.
void TCustomFFmpeg::SetCodecName(AVMediaType type, const std::string &value) {
  if (value.empty())
    return;
  std::string *codecName = nullptr;
  int32_t *copyFlag = nullptr;
  switch (type) {
  case AVMEDIA_TYPE_VIDEO:
    codecName = &VideoCodecName;
    copyFlag = &VideoStreamCopy;
    break;
  case AVMEDIA_TYPE_AUDIO:
    codecName = &AudioCodecName;
    copyFlag = &AudioStreamCopy;
    break;
  // Any type other than video or audio uses the subtitle fields.
  default:
    codecName = &SubtitleCodecName;
    copyFlag = &SubtitleStreamCopy;
    break;
  }
  // "copy" clears the name and sets the copy flag; any other value stores the name and leaves the
  // copy flag as it was.
  codecName->clear();
  if (value == "copy")
    *copyFlag = 1;
  else
    *codecName = value;
}

bool TCustomFFmpeg::SetGenericOption(const std::string &name, const std::string &value) {
  // Returns SetDefaultOption's result, which BitRate and ApplyPreset treat as whether the option
  // was accepted.
  return SetDefaultOption(OptionHolders, name, value);
}
