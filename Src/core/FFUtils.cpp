/*
 * Helpers for the rest of the engine: readable texts for times, error codes, media types, codec
 * names and byte counts; option holders that resolve a named option against blank codec, format
 * and scaler objects and later replay it onto real contexts; whole-file reading and date
 * conversion between Unix seconds and a day-count date-time; and conversion of a decoded picture
 * into a 24-bit bitmap. The option holders are used in order: Alloc, then SetDefaultOption for
 * each option, then ApplyRecordedOptions and the private-option dictionaries when real contexts
 * are opened. Picture conversion keeps its state in a TRGBContext (bitmap, cached scalers, aligned
 * buffer, kept rows), which is reused across calls until ResetConverter.
 */
#include "core/FFUtils.h"

#include "core/FFBaseComponent.h"
#include "core/FFmpegLogger.h"
#include "core/ParallelRows.h"
#include "core/StrFormat.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>

namespace {

// True for an empty string and for one of spaces only; tabs and other whitespace count as content.
bool IsBlank(const std::string &s) {
  return s.find_first_not_of(' ') == std::string::npos;
}

} // namespace

// ---------------------------------------------------------------- texts

std::string TimeText(int64_t us) {
  if (us == AV_NOPTS_VALUE)
    return "N/A";
  // Example: us = 3723456789 gives secs 3723, hours 1, minutes 2, seconds 3, millis 456, so
  // "01:02:03.456"; hours are not wrapped and may exceed two digits.
  const int64_t secs = us / 1000000;
  const int64_t hours = secs / 60 / 60;
  const int64_t minutes = (secs / 60) % 60;
  const int64_t seconds = secs % 60;
  // Milliseconds are truncated, not rounded.
  const int64_t millis = (us % 1000000) * 1000 / 1000000;
  return Format("%.2d:%.2d:%.2d.%.3d", static_cast<int>(hours), static_cast<int>(minutes), static_cast<int>(seconds),
                static_cast<int>(millis));
}

// Known codes map to fixed texts, several codes sharing one; any other code shows its number, e.g.
// ErrorText("open", -1234) gives "open: Error number -1234 occurred".
std::string ErrorText(const std::string &name, int code) {
  const char *text = nullptr;
  switch (code) {
  case AVERROR_PATCHWELCOME:
    text = "Not yet implemented in FFmpeg";
    break;
  case AVERROR(EPROTONOSUPPORT):
  case AVERROR_PROTOCOL_NOT_FOUND:
    text = "Unsupported network protocol";
    break;
  case AVERROR(EILSEQ):
  case AVERROR_DEMUXER_NOT_FOUND:
  case AVERROR_MUXER_NOT_FOUND:
    text = "Unknown format";
    break;
  case AVERROR(EDOM):
    text = "Number syntax expected in filename";
    break;
  case AVERROR(EPIPE): // the libraries' end-of-file code of old
  case AVERROR_EOF:
    text = "End of file";
    break;
  case AVERROR(EINVAL):
  case AVERROR_INVALIDDATA:
    text = "Invalid data found when processing input";
    break;
  case AVERROR(ENOMEM):
    text = "Not enough memory";
    break;
  case AVERROR(EIO):
    text = "I/O error";
    break;
  case AVERROR(ENOENT):
    text = "No such file or directory";
    break;
  default:
    return name + ": " + Format("Error number %d occurred", code);
  }
  return name + ": " + text;
}

std::string MediaTypeName(int mediaType) {
  switch (mediaType) {
  case AVMEDIA_TYPE_VIDEO:
    return "Video";
  case AVMEDIA_TYPE_AUDIO:
    return "Audio";
  case AVMEDIA_TYPE_DATA:
    return "Data";
  case AVMEDIA_TYPE_SUBTITLE:
    return "Subtitle";
  case AVMEDIA_TYPE_ATTACHMENT:
    return "Attachment";
  default:
    return "Unknown";
  }
}

// Tries, in order: a registered encoder or decoder (name plus long name), the fixed "mpeg2ts", the
// codec descriptor's name, and finally the tag read as four characters, low byte first.
std::string CodecNameText(AVCodecID id, uint32_t tag, bool encoder) {
  const AVCodec *codec = nullptr;
  // An unbound entry point skips the lookup rather than calling through null.
  if (encoder ? ff.avcodec_find_encoder != nullptr : ff.avcodec_find_decoder != nullptr)
    codec = encoder ? ff.avcodec_find_encoder(id) : ff.avcodec_find_decoder(id);
  if (codec) {
    std::string text = codec->name;
    if (codec->long_name && !IsBlank(codec->long_name))
      text += std::string("(") + codec->long_name + ")";
    return text;
  }
  if (id == AV_CODEC_ID_MPEG2TS)
    return "mpeg2ts";
  const AVCodecDescriptor *desc = ff.avcodec_descriptor_get ? ff.avcodec_descriptor_get(id) : nullptr;
  if (desc && desc->name && *desc->name)
    return desc->name;
  // Example: tag 0x31637661 gives 'a','v','c','1' and "avc1 / 0x31637661"; any byte outside
  // 32..126, e.g. tag 0, gives the hex form only ("0x0000").
  const char c[4] = {static_cast<char>(tag & 0xff), static_cast<char>((tag >> 8) & 0xff),
                     static_cast<char>((tag >> 16) & 0xff), static_cast<char>((tag >> 24) & 0xff)};
  bool printable = true;
  for (char ch : c)
    printable = printable && ch >= 32 && ch <= 126;
  if (printable)
    return Format("%c%c%c%c / 0x%04X", c[0], c[1], c[2], c[3], tag);
  return Format("0x%04x", tag);
}

std::string CodecNameText(const AVCodecContext *ctx, bool encoder) {
  if (!ctx)
    return {};
  return CodecNameText(ctx->codec_id, ctx->codec_tag, encoder);
}

std::string CodecNameText(const AVCodecParameters *par, bool encoder) {
  if (!par)
    return {};
  return CodecNameText(par->codec_id, par->codec_tag, encoder);
}

// Flags 0 match the key ignoring case (no AV_DICT_MATCH_CASE); def is returned for a null
// dictionary, an unbound entry point, a missing key or a null value.
std::string MetadataValue(const AVDictionary *metadata, const std::string &key, const std::string &def) {
  if (!metadata || !ff.av_dict_get)
    return def;
  const AVDictionaryEntry *e = ff.av_dict_get(metadata, key.c_str(), nullptr, 0);
  return e && e->value ? std::string(e->value) : def;
}

// Bounds are inclusive: 1024 gives "1024 Byte", 1025 gives "1.00 KB", 1048576 gives "1024.00 KB".
std::string SizeText(int64_t n) {
  if (n <= 1024)
    return Format("%" PRId64 " Byte", n);
  if (n <= 1048576)
    return Format("%.2f KB", static_cast<double>(n) / 1024.0);
  if (n <= 1073741824)
    return Format("%.2f MB", static_cast<double>(n) / 1048576.0);
  return Format("%.2f GB", static_cast<double>(n) / 1073741824.0);
}

// ---------------------------------------------------------------- option holders

void TOptionHolders::Clear() {
  Names.clear();
  for (auto &c : CodecCtx)
    c.reset();
  FormatCtx.reset();
  ScaleCtx.reset();
  CodecPrivate.reset();
  FormatPrivate.reset();
}

// Clear first, so a second Alloc replaces every holder. Codec contexts are allocated without a
// codec, so they carry only the generic options; on a throw, the holders made so far stay until
// the next Clear.
void TOptionHolders::Alloc(int scaleFlags) {
  Clear();
  for (auto &c : CodecCtx) {
    c.reset(ff.avcodec_alloc_context3(nullptr));
    if (!c)
      throw EFFmpegError("avcodec_alloc_context3 failed");
  }
  FormatCtx.reset(ff.avformat_alloc_context());
  // A tiny same-format scaler exists only so that scaler options have an object to be set on.
  ScaleCtx.reset(
      ff.sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P, scaleFlags, nullptr, nullptr, nullptr));
  if (!FormatCtx || !ScaleCtx)
    throw EFFmpegError("cannot allocate the option holders");
}

namespace {

// The option found and the result of setting it on one holder object.
enum class TSetResult { NotFound, Set, Failed };

// av_opt_find with a mask only finds an option whose flags contain every bit of mask; a null
// object counts as not found.
TSetResult SetOn(void *obj, const char *name, const char *value, int mask) {
  if (!obj)
    return TSetResult::NotFound;
  if (!ff.av_opt_find(obj, name, nullptr, mask, 0))
    return TSetResult::NotFound;
  return ff.av_opt_set(obj, name, value, 0) >= 0 ? TSetResult::Set : TSetResult::Failed;
}

// Is name an option of some codec's or format's private class (searched
// through the class's children without an object)?
bool IsPrivateOption(const AVClass *cls, const char *name) {
  if (!cls)
    return false;
  // The fake-object search needs a pointer to a pointer to the class, not an instance.
  const AVClass *fake = cls;
  return ff.av_opt_find(&fake, name, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// av_dict_set may create or reallocate the dictionary, so ownership is taken out and given back
// around the call.
void DictSet(TDictPtr &dict, const char *key, const char *value) {
  AVDictionary *d = dict.release();
  ff.av_dict_set(&d, key, value, 0);
  dict.reset(d);
}

// Iterating with an empty key and AV_DICT_IGNORE_SUFFIX visits every entry; only keys the private
// class or its children know are copied. Null input or class gives an empty owner.
TDictPtr FilterPrivate(const AVDictionary *from, const AVClass *privClass) {
  TDictPtr out;
  if (!from || !privClass)
    return out;
  const AVClass *fake = privClass;
  const AVDictionaryEntry *e = nullptr;
  while ((e = ff.av_dict_get(from, "", e, AV_DICT_IGNORE_SUFFIX)))
    if (ff.av_opt_find(&fake, e->key, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ))
      DictSet(out, e->key, e->value);
  return out;
}

} // namespace

// Resolution order: every codec holder of a matching media type, then format, then scaler, then
// the media-prefixed form, then codec and format private classes. Returns false for a blank name
// or value, an unknown name, or a value some holder rejects.
bool SetDefaultOption(TOptionHolders &h, const std::string &name, const std::string &value) {
  if (IsBlank(name) || IsBlank(value))
    return false;
  const char *n = name.c_str();
  const char *v = value.c_str();

  bool found = false;
  bool failed = false;
  // Today's libraries flag the bit rate "b" for audio as well as video; it
  // has always meant the video bit rate here ("ab" is the audio one), and
  // setting it on the audio holder would hand the audio encoder the video
  // rate.
  const bool videoOnly = name == "b";
  // Every holder whose type mask matches receives the option, so a generic option lands on several
  // media types; the loop stops at the first rejection, and failed stays true.
  for (int type = 0; type < 5 && !failed; ++type) {
    if (videoOnly && type != AVMEDIA_TYPE_VIDEO)
      continue;
    const TSetResult r = SetOn(h.CodecCtx[type].get(), n, v, OPTION_TYPE_MASK[type]);
    found = found || r != TSetResult::NotFound;
    failed = r == TSetResult::Failed;
  }
  // Format and scaler holders are tried only when no codec holder knew the name.
  if (!found) {
    TSetResult r = SetOn(h.FormatCtx.get(), n, v, 0);
    if (r == TSetResult::NotFound)
      r = SetOn(h.ScaleCtx.get(), n, v, 0);
    found = r != TSetResult::NotFound;
    failed = r == TSetResult::Failed;
  }
  // Example: "vtag" is not known as is, so "tag" (n + 1 skips the prefix letter) is set on the
  // video holder. Other first letters leave target null and fall through.
  if (!found && name.size() > 1) {
    // "ab" = "b" on the audio codec context, "vtag" = "tag" on video, ...
    AVCodecContext *target = nullptr;
    int type = 0;
    switch (name[0]) {
    case 'a':
      type = AVMEDIA_TYPE_AUDIO;
      target = h.CodecCtx[type].get();
      break;
    case 'v':
      type = AVMEDIA_TYPE_VIDEO;
      target = h.CodecCtx[type].get();
      break;
    case 's':
      type = AVMEDIA_TYPE_SUBTITLE;
      target = h.CodecCtx[type].get();
      break;
    default:
      break;
    }
    if (target) {
      const TSetResult r = SetOn(target, n + 1, v, OPTION_TYPE_MASK[type]);
      found = r != TSetResult::NotFound;
      failed = r == TSetResult::Failed;
    }
  }
  // A name known to both private classes is stored in both dictionaries.
  if (!found) {
    // Private options of a codec or a format: kept by name for the open call.
    if (ff.avcodec_get_class && IsPrivateOption(ff.avcodec_get_class(), n)) {
      DictSet(h.CodecPrivate, n, v);
      found = true;
    }
    if (ff.avformat_get_class && IsPrivateOption(ff.avformat_get_class(), n)) {
      DictSet(h.FormatPrivate, n, v);
      found = true;
    }
  }
  // A rejection wins over found: the value is logged and nothing is recorded.
  if (failed) {
    ff.av_log(nullptr, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", v, n);
    return false;
  }
  if (!found)
    return false;

  // The name is recorded as given, prefix included; ApplyRecordedOptions strips it again.
  h.Names.push_back(name);
  const AVCodecContext *video = h.CodecCtx[AVMEDIA_TYPE_VIDEO].get();
  // A debug flag set on the video or format holder raises the logger to debug level.
  if ((video && video->debug) || (h.FormatCtx && h.FormatCtx->debug))
    FFLogger().SetLogLevel(llDebug);
  return true;
}

// Copies each recorded option's current value from source to target as text (av_opt_get then
// av_opt_set); options whose flags lack any bit of mask are skipped and set errors are ignored.
// The prefix letter follows mask, video first. Example: recorded "vb" with a video mask is not
// found as "vb", so "b" is read and set.
void ApplyRecordedOptions(const TOptionHolders &h, void *target, void *source, int mask) {
  if (!target || !source)
    return;
  // A name that SetDefaultOption resolved through its media prefix ("vb" is
  // "b" on the video holder) is looked up without the prefix on the holder
  // of that type.
  const char prefix = (mask & AV_OPT_FLAG_VIDEO_PARAM)      ? 'v'
                      : (mask & AV_OPT_FLAG_AUDIO_PARAM)    ? 'a'
                      : (mask & AV_OPT_FLAG_SUBTITLE_PARAM) ? 's'
                                                            : '\0';
  for (const std::string &recorded : h.Names) {
    std::string name = recorded;
    const AVOption *o = ff.av_opt_find(source, name.c_str(), nullptr, 0, 0);
    if (!o && prefix && name.size() > 1 && name[0] == prefix) {
      name.erase(0, 1);
      o = ff.av_opt_find(source, name.c_str(), nullptr, 0, 0);
    }
    if (!o || (o->flags & mask) != mask)
      continue;
    uint8_t *got = nullptr;
    if (ff.av_opt_get(source, name.c_str(), 0, &got) < 0 || !got)
      continue;
    // The text from av_opt_get is freed with av_free once set.
    const TAVMemPtr<uint8_t> value(got);
    ff.av_opt_set(target, name.c_str(), reinterpret_cast<const char *>(value.get()), 0);
  }
}

// Only entries the codec's private class knows; a null codec gives an empty owner.
TDictPtr CodecPrivateOptions(const TOptionHolders &h, const AVCodec *codec) {
  return codec ? FilterPrivate(h.CodecPrivate.get(), codec->priv_class) : nullptr;
}

TDictPtr FormatPrivateOptions(const TOptionHolders &h, const AVClass *privClass) {
  return FilterPrivate(h.FormatPrivate.get(), privClass);
}

// ---------------------------------------------------------------- files and dates

int ReadWholeFile(const std::string &fileName, std::vector<char> &buffer, int64_t &length) {
  // On success the buffer holds the bytes plus a trailing zero and length is size + 1 (a 10-byte
  // file gives 11). Returns -1 for open, stat, seek or read failures and -12 when the memory can't
  // be had; buffer and length are untouched on failure.
  FILE *f = std::fopen(fileName.c_str(), "rb");
  if (!f)
    return -1;
  struct FileCloser {
    FILE *F;
    ~FileCloser() { std::fclose(F); }
  } closer{f};

  // A directory opens too on Linux; its "length" would be garbage.
  struct stat st {};
  // Only regular files pass; directories, pipes and devices are refused.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))
    return -1;
  if (std::fseek(f, 0, SEEK_END) != 0)
    return -1;
  const long end = std::ftell(f);
  if (end < 0 || std::fseek(f, 0, SEEK_SET) != 0)
    return -1;
  const size_t size = static_cast<size_t>(end);

  std::vector<char> data;
  try {
    data.resize(size + 1);
  } catch (const std::bad_alloc &) {
    return -12;
  } catch (const std::length_error &) {
    return -12;
  }
  // A short read counts as failure; an empty file skips fread and yields just the zero byte.
  if (size > 0 && std::fread(data.data(), 1, size, f) != size)
    return -1;
  data[size] = 0;
  buffer = std::move(data);
  length = static_cast<int64_t>(size) + 1;
  return 0;
}

// -1 for a missing path, a directory, or any filesystem error.
int64_t FileSizeOf(const std::string &fileName) {
  std::error_code ec;
  const auto status = std::filesystem::status(fileName, ec);
  if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
    return -1;
  const auto size = std::filesystem::file_size(fileName, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

namespace {
// The date-time is a day count from 1899-12-30 with the time of day as fraction.
constexpr double kUnixEpochDays = 25569.0; // 1970-01-01 counted from 1899-12-30
}

// Adds the local zone offset in effect at that instant (tm_gmtoff, so daylight saving counts).
// Example: seconds 0 in a zone one hour ahead gives 25569 + 3600/86400 ≈ 25569.0417.
double UnixToLocalDateTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  localtime_r(&t, &local);
  return static_cast<double>(seconds) / 86400.0 + kUnixEpochDays + static_cast<double>(local.tm_gmtoff) / 86400.0;
}

namespace {
// The calendar fields of a local date-time (no time zone applied).
struct tm BrokenDown(double dateTime) {
  // The date-time is read as if it were UTC so that gmtime_r returns its wall-clock fields
  // unshifted; rounding to the nearest second absorbs floating-point error.
  const time_t wall = static_cast<time_t>(std::llround((dateTime - kUnixEpochDays) * 86400.0));
  struct tm fields {};
  gmtime_r(&wall, &fields);
  return fields;
}
} // namespace

int64_t LocalDateTimeToUnix(double dateTime) {
  struct tm fields = BrokenDown(dateTime);
  // -1 lets mktime decide daylight saving for these local fields.
  fields.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&fields));
}

std::string DateTimeText(const std::string &format, double dateTime) {
  const struct tm fields = BrokenDown(dateTime);
  char buf[256];
  // strftime returns 0 when the text does not fit 256 bytes, which yields an empty string.
  const size_t n = std::strftime(buf, sizeof buf, format.c_str(), &fields);
  return std::string(buf, n);
}

// ---------------------------------------------------------------- picture to bitmap

namespace {
// Row alignment for the buffer path, and the stride test for scaling straight into the bitmap.
constexpr int kRowAlign = 32;
}

// Frees everything the converter made; KeepRows and Parallel are left as they are.
void ResetConverter(TRGBContext &ctx) {
  ctx.Bitmap.reset();
  ctx.Buffer.reset();
  ctx.BufferSize = 0;
  for (int i = 0; i < 4; ++i) {
    ctx.RGBData[i] = nullptr;
    ctx.RGBLinesize[i] = 0;
  }
  ctx.KeptRows.clear();
  ctx.ToRGB.reset();
  ctx.FromRGB.reset();
  ctx.BandToRGB.clear();
  ctx.RGBFormat = AV_PIX_FMT_BGR24;
  ctx.BitmapFormat = 24;
}

namespace {

// Sizes the kept rows for the bitmap (before any band copies rows into it).
void SizeKeptRows(TRGBContext &ctx) {
  // Kept rows are packed, width * 3 bytes each, without the bitmap's row padding.
  if (ctx.KeepRows)
    ctx.KeptRows.resize(static_cast<size_t>(ctx.Bitmap->Width()) * 3 * static_cast<size_t>(ctx.Bitmap->Height()));
}

// Copies bitmap rows [top, bottom) aside when the context keeps rows (sized
// by SizeKeptRows).
void KeepBitmapRows(TRGBContext &ctx, int top, int bottom) {
  // Only rows the context's RowKept accepts are copied.
  if (!ctx.KeepRows)
    return;
  const TBitmap24 &bitmap = *ctx.Bitmap;
  const size_t rowBytes = static_cast<size_t>(bitmap.Width()) * 3;
  for (int y = top; y < bottom; ++y)
    if (ctx.RowKept(y))
      std::memcpy(ctx.KeptRows.data() + static_cast<size_t>(y) * rowBytes, bitmap.ScanLine(y), rowBytes);
}

// Keeps every row; true.
bool KeepAllBitmapRows(TRGBContext &ctx) {
  SizeKeptRows(ctx);
  KeepBitmapRows(ctx, 0, ctx.Bitmap->Height());
  return true;
}

// The one scaler for the whole picture; false when none can be made.
bool WholeToRGB(TRGBContext &ctx, AVPixelFormat format) {
  // Same size in and out: only the format changes; the cached scaler is reused while the settings
  // match.
  const int width = ctx.Bitmap->Width(), height = ctx.Bitmap->Height();
  return CachedScaler(ctx.ToRGB, width, height, format, width, height, ctx.RGBFormat, SWS_BICUBIC) != nullptr;
}

// Converts picture rows [top, bottom) into the same bitmap rows with sws,
// a scaler for a picture of exactly those rows, in strips that are still in
// the cache when their rows are copied aside.
void ConvertRowsKept(TRGBContext &ctx, SwsContext *sws, const uint8_t *const data[4], const int linesize[4],
                     const AVPixFmtDescriptor *desc, int top, int bottom) {
  TBitmap24 &bitmap = *ctx.Bitmap;
  const int chromaShift = desc->log2_chroma_h;
  // For 4:2:0 (shift 1) this is max(16, 4) = 16 rows; strips are fed in top-to-bottom order, as
  // sliced scaling needs.
  const int strip = std::max(16, 2 << chromaShift);
  uint8_t *rows[4] = {bitmap.ScanLine(top), nullptr, nullptr, nullptr};
  const int rowStride[4] = {bitmap.Stride(), 0, 0, 0};
  const uint8_t *slice[4] = {};
  for (int y = top; y < bottom; y += strip) {
    const int n = std::min(strip, bottom - y);
    for (int p = 0; p < 4 && data[p]; ++p) {
      const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
      // Chroma planes of non-RGB formats advance by y >> chromaShift rows; planes of RGB-flagged
      // formats advance by full rows.
      slice[p] = data[p] + static_cast<ptrdiff_t>(chroma ? y >> chromaShift : y) * linesize[p];
    }
    // The slice position is relative to top because the scaler's picture starts at that row, as
    // does the output base.
    ff.sws_scale(sws, slice, linesize, y - top, n, rows, rowStride);
    KeepBitmapRows(ctx, y, y + n);
  }
}

// The scaler writes straight into the bitmap's rows (the bitmap keeps spare
// bytes after its last row for its vector stores): in one piece, in strips
// when rows are kept, or in bands on all cores.
bool ScaleIntoBitmap(TRGBContext &ctx, const uint8_t *const data[4], const int linesize[4], AVPixelFormat format) {
  TBitmap24 &bitmap = *ctx.Bitmap;
  const int width = bitmap.Width(), height = bitmap.Height();
  const AVPixFmtDescriptor *desc = ff.av_pix_fmt_desc_get(format);
  // Paletted and hardware frames are not sliced by rows; they take the whole-picture path.
  const bool planar = desc && !(desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL));
  if (!planar || (!ctx.KeepRows && !ctx.Parallel)) {
    if (!WholeToRGB(ctx, format))
      return false;
    uint8_t *rows[4] = {bitmap.ScanLine(0), nullptr, nullptr, nullptr};
    const int rowStride[4] = {bitmap.Stride(), 0, 0, 0};
    ff.sws_scale(ctx.ToRGB.get(), data, linesize, 0, height, rows, rowStride);
    return KeepAllBitmapRows(ctx);
  }
  SizeKeptRows(ctx);
  if (!ctx.Parallel) {
    if (!WholeToRGB(ctx, format))
      return false;
    ConvertRowsKept(ctx, ctx.ToRGB.get(), data, linesize, desc, 0, height);
    return true;
  }
  // Grows to one cached scaler per band and never shrinks, so later frames reuse them.
  ctx.BandToRGB.resize(std::max(ctx.BandToRGB.size(), static_cast<size_t>(ParallelRowsBands())));
  // Only scaler setup is serialised; conversion in the bands runs concurrently.
  std::mutex makeScaler; // scalers are set up one at a time
  std::atomic<bool> failed{false};
  // Each band gets its own scaler sized to its rows; the chroma row step (2 for 4:2:0) is passed
  // for placing band edges.
  ParallelRows(height, 1 << desc->log2_chroma_h, kMinRowsPerBand, [&](int band, int top, int bottom) {
    SwsContext *sws;
    {
      std::lock_guard lock(makeScaler);
      sws = CachedScaler(ctx.BandToRGB[static_cast<size_t>(band)], width, bottom - top, format, width, bottom - top,
                         ctx.RGBFormat, SWS_BICUBIC);
    }
    // A band without a scaler fails the whole picture; other bands still run.
    if (!sws) {
      failed = true;
      return;
    }
    ConvertRowsKept(ctx, sws, data, linesize, desc, top, bottom);
  });
  return !failed;
}

// The scaler writes rows aligned for it into the conversion buffer, which are
// then copied: with a packed (unaligned) row size, the yuv420p -> bgr24 path
// leaves the last column of odd widths unwritten.
bool ScaleThroughBuffer(TRGBContext &ctx, const uint8_t *const data[4], const int linesize[4], AVPixelFormat format) {
  if (!WholeToRGB(ctx, format))
    return false;
  TBitmap24 &bitmap = *ctx.Bitmap;
  const int width = bitmap.Width(), height = bitmap.Height();
  // Rows padded to 32 bytes, e.g. width 5 gives 32-byte rows where the bitmap stride is 16.
  const int need = ff.av_image_get_buffer_size(ctx.RGBFormat, width, height, kRowAlign);
  if (need <= 0)
    return false;
  // The buffer only grows; BufferSize records the need, not the rounded allocation.
  if (!ctx.Buffer || ctx.BufferSize < need) {
    // Room for the scaler's vector writes past the last pixel.
    const size_t alloc = (static_cast<size_t>(need) + 64 + 63) & ~size_t(63);
    // aligned_alloc wants a size that is a multiple of the alignment: need 1000 gives (1000 + 64 +
    // 63) & ~63 = 1088.
    TCMemPtr<uint8_t> grown(static_cast<uint8_t *>(std::aligned_alloc(64, alloc)));
    if (!grown)
      return false;
    ctx.Buffer = std::move(grown);
    ctx.BufferSize = need;
  }
  ff.av_image_fill_arrays(ctx.RGBData, ctx.RGBLinesize, ctx.Buffer.get(), ctx.RGBFormat, width, height, kRowAlign);
  ff.sws_scale(ctx.ToRGB.get(), data, linesize, 0, height, ctx.RGBData, ctx.RGBLinesize);
  // Copies the smaller of the two row sizes, e.g. 16 of the 32 bytes for width 5.
  const size_t copy = static_cast<size_t>(std::min(ctx.RGBLinesize[0], bitmap.Stride()));
  for (int y = 0; y < height; ++y)
    std::memcpy(bitmap.ScanLine(y), ctx.RGBData[0] + static_cast<ptrdiff_t>(y) * ctx.RGBLinesize[0], copy);
  return KeepAllBitmapRows(ctx);
}

} // namespace

// Note height comes before width. The path: one memcpy for matching format, even size and equal
// row size; direct scaling for even sizes whose stride is a multiple of 32 (640 wide: stride
// 1920); otherwise the buffer (odd width, or 100 wide: stride 300).
bool PictureToBitmap(TRGBContext &ctx, const uint8_t *const data[4], const int linesize[4], AVPixelFormat format,
                     int height, int width) {
  if (width <= 0 || height <= 0 || !data || !data[0])
    return false;
  // Made on first use, then reused; SetSize only grows its storage.
  if (!ctx.Bitmap)
    ctx.Bitmap = std::make_unique<TBitmap24>(width, height);
  ctx.Bitmap->SetSize(width, height);
  TBitmap24 &bitmap = *ctx.Bitmap;
  const int stride = bitmap.Stride();

  const bool even = !(width & 1) && !(height & 1);
  if (format == ctx.RGBFormat && even && linesize[0] == stride) {
    // Already the bitmap's format and row size: one copy.
    std::memcpy(bitmap.ScanLine(0), data[0], static_cast<size_t>(stride) * static_cast<size_t>(height));
    return KeepAllBitmapRows(ctx);
  }
  if (even && stride % kRowAlign == 0)
    return ScaleIntoBitmap(ctx, data, linesize, format);
  return ScaleThroughBuffer(ctx, data, linesize, format);
}

bool PictureToBitmap(TRGBContext &ctx, const AVFrame *frame) {
  if (!frame)
    return false;
  return PictureToBitmap(ctx, frame->data, frame->linesize, static_cast<AVPixelFormat>(frame->format), frame->height,
                         frame->width);
}
