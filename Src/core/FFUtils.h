#pragma once
// Small routines shared by the transcoder, the probe and the player: texts
// for library error codes, times, media types and codecs; the generic option
// holders through which every option the transcoder does not handle itself
// reaches the libraries; reading a whole file; file sizes and size texts;
// date conversions; and the converter from a decoded picture to a 24-bit
// bitmap.
//
// Every library call goes through the entry-point table (FFmpegEntries.h),
// so the routines that touch library objects need the converter libraries
// loaded. The text and date routines work without them.

#include "core/AVOwners.h"
#include "core/Bitmap24.h"
#include "core/FFmpegEntries.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------- texts

// "hh:mm:ss.mmm" of a time in microseconds (hours not limited to 24);
// "N/A" for AV_NOPTS_VALUE.
std::string TimeText(int64_t us);

// name + ": " + the text of a library error code. Today's codes that carry
// the classic meanings (errno values, end of file, invalid data, missing
// demuxer/muxer/protocol, "patch welcome") get their classic texts; any
// other code gives "Error number %d occurred".
std::string ErrorText(const std::string &name, int code);

// "Video", "Audio", "Data", "Subtitle", "Attachment", else "Unknown".
std::string MediaTypeName(int mediaType);

// Name of the encoder (or decoder) for a codec, "short(long name)" when the
// codec has a long name; for codecs without one, the descriptor's name or the
// codec tag as text.
std::string CodecNameText(const AVCodecContext *ctx, bool encoder);
std::string CodecNameText(const AVCodecParameters *par, bool encoder);
std::string CodecNameText(AVCodecID id, uint32_t codecTag, bool encoder);

// Value of the first entry with that key (case-insensitive), else def.
std::string MetadataValue(const AVDictionary *metadata, const std::string &key, const std::string &def = {});

// "%d Byte", "%.2f KB", "%.2f MB" or "%.2f GB".
std::string SizeText(int64_t bytes);

// ---------------------------------------------------------------- enumeration fields

// Decoders store what a stream says in the libraries' enumeration fields,
// which may be a number no name of the enumeration stands for (an MPEG-2
// sequence display extension may give a transfer of 88); reading such a
// field as its enumeration is undefined. These read and copy the int it is.
template <class E> int RawEnumValue(const E &field) {
  static_assert(sizeof(E) == sizeof(int));
  int value;
  std::memcpy(&value, &field, sizeof value);
  return value;
}
template <class E> void CopyRawEnum(E &to, const E &from) {
  static_assert(sizeof(E) == sizeof(int));
  std::memcpy(&to, &from, sizeof to);
}
// The field's value when it is one of the count named values 0 .. count-1,
// else fallback.
template <class E> E KnownEnumOr(const E &field, int count, E fallback) {
  const int value = RawEnumValue(field);
  return value >= 0 && value < count ? static_cast<E>(value) : fallback;
}

// ---------------------------------------------------------------- option holders

// Option flag masks per media type, indexed by AVMediaType (video, audio,
// data, subtitle, attachment).
constexpr int OPTION_TYPE_MASK[5] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0, AV_OPT_FLAG_SUBTITLE_PARAM,
                                     0};

// The generic option holders of one transcoder task: library contexts that
// only carry option values. SetDefaultOption sets a value on the context(s)
// that know the option and records its name; input opening and stream
// creation copy the recorded values onto the real contexts with
// ApplyRecordedOptions.
//
// Options that belong to one particular codec or format (libx264's "crf" and
// "preset", the mp4 muxer's "movflags") are on none of the generic contexts.
// SetDefaultOption keeps them in CodecPrivate / FormatPrivate; the open sites
// pass CodecPrivateOptions / FormatPrivateOptions to avcodec_open2,
// avformat_write_header or avformat_open_input.
//
// Owned by the task; used on one thread at a time. Empty until Alloc.
struct TOptionHolders {
  std::vector<std::string> Names; // options applied so far, in order
  TCodecContextPtr CodecCtx[5];   // per media type (AVMediaType order)
  TFormatContextPtr FormatCtx;
  TSwsPtr ScaleCtx;
  TDictPtr CodecPrivate;  // codec private options: name -> value
  TDictPtr FormatPrivate; // format private options: name -> value

  // Frees what is held, then allocates one codec context per media type, a
  // format context and a 16x16 scaler context with the given scaler flags.
  // Throws EFFmpegError when an allocation fails.
  void Alloc(int scaleFlags);
  // Frees the contexts, the scaler, the private dictionaries and the names.
  void Clear();
};

// The generic option path. Sets name=value on every holder context that
// knows the option (codec contexts first, per media type with its mask; then
// the format context, else the scaler), falls back to "a"/"v"/"s" + name on
// the audio/video/subtitle codec context, and finally to the private options
// of some codec or format. Returns false for an empty name or value, for an
// unknown name (silently) and for a value the option refuses (after logging
// "Invalid value \"%s\" for option \"%s\"" at error level).
bool SetDefaultOption(TOptionHolders &holders, const std::string &name, const std::string &value);

// Copies, in recorded order, each recorded option whose flags contain every
// bit of mask from source to target (both objects with an AVClass). A name
// recorded with its media prefix ("vb", "abt") is copied by the option it
// set ("b", "bt") when mask names that media type. Errors setting the target
// are ignored.
void ApplyRecordedOptions(const TOptionHolders &holders, void *target, void *source, int mask);

// A new dictionary with the recorded private options that this codec's (or
// format's) private class knows, for the open call; empty when none. A
// nullptr codec or class gives an empty one.
TDictPtr CodecPrivateOptions(const TOptionHolders &holders, const AVCodec *codec);
TDictPtr FormatPrivateOptions(const TOptionHolders &holders, const AVClass *privClass);

// ---------------------------------------------------------------- files and dates

// Reads a regular file into buffer with a 0 byte appended; length is the
// byte count including that 0 byte. Returns 0, -1 when the file cannot be
// opened, is not a regular file or cannot be read completely, -12 when the
// buffer cannot be allocated. buffer and length are untouched on failure.
int ReadWholeFile(const std::string &fileName, std::vector<char> &buffer, int64_t &length);

// Size of an existing file that is not a directory, else -1.
int64_t FileSizeOf(const std::string &fileName);

// Seconds since 1970-01-01 UTC to a local date-time (days since 1899-12-30,
// fraction = time of day) and back.
double UnixToLocalDateTime(int64_t seconds);
int64_t LocalDateTimeToUnix(double dateTime);
// A date-time formatted with strftime conversions, e.g. "%Y-%m-%d %H:%M:%S".
std::string DateTimeText(const std::string &format, double dateTime);

// ---------------------------------------------------------------- picture to bitmap

// State of the picture-to-bitmap converter. Buffers and the bitmap grow and
// are reused; ResetConverter frees them. Used on one thread at a time.
struct TRGBContext {
  AVPixelFormat RGBFormat = AV_PIX_FMT_BGR24; // packed blue-green-red
  int BitmapFormat = 24;                      // bits per pixel
  std::unique_ptr<TBitmap24> Bitmap;
  TCMemPtr<uint8_t> Buffer; // conversion buffer (aligned)
  int BufferSize = 0;
  uint8_t *RGBData[4] = {}; // the RGB picture over Buffer
  int RGBLinesize[4] = {};
  // With KeepRows set, a copy of the bitmap rows as the picture left them
  // (the frame hook path finds the rows a hook changed by comparing), width
  // * 3 bytes each, except rows [UnkeptTop, UnkeptBottom), which the caller
  // expects to change anyway (their bytes are stale).
  bool KeepRows = false;
  int UnkeptTop = 0, UnkeptBottom = 0;
  std::vector<uint8_t> KeptRows;
  bool RowKept(int y) const { return y < UnkeptTop || y >= UnkeptBottom; }
  const uint8_t *KeptRow(int y) const {
    return KeptRows.data() + static_cast<size_t>(y) * static_cast<size_t>(Bitmap->Width()) * 3;
  }
  // With Parallel set, planar pictures are converted in row bands on all
  // cores (ParallelRows), each band with a scaler of its own.
  bool Parallel = false;
  std::vector<TSwsPtr> BandToRGB;
  TSwsPtr ToRGB;   // picture -> RGB
  TSwsPtr FromRGB; // RGB -> picture (frame hooks)
};

// Puts a decoded picture into ctx.Bitmap (created at the first call, resized
// every call), converting it to the RGB format when its format differs, a
// dimension is odd or its first line size differs from the bitmap's row
// size. False for a zero size or when no scaler can be made.
bool PictureToBitmap(TRGBContext &ctx, const uint8_t *const data[4], const int linesize[4], AVPixelFormat format,
                     int height, int width);
bool PictureToBitmap(TRGBContext &ctx, const AVFrame *frame);

// Frees the bitmap, the buffer and both scalers; formats back to defaults.
void ResetConverter(TRGBContext &ctx);
