#pragma once
// The conversion option builder: turns one row of the file list, the chosen
// format's definition and saved parameters and the facts of the source file
// into the input and output option records of a conversion task.
//
// Sources: S = the settings file, D = the format definition file, both at the
// section "formatInfo" + format code (see FormatCatalogue.h).
//
// Threads: window thread only. The builder keeps no state between calls and
// opens S and D afresh for every read.

#include "FilesRecord.h"
#include "component/FFmpegTypes.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

class TGlobalObject;
class TIniFile;

// The facts of a source file the builder reads, filled from the media probe
// (ProbeFactsFromProbe in ProbeAdapters.h). Numbers are -1 when
// the file does not tell.
struct TProbeFacts {
  std::string FileName;         // the name the probe opened
  std::string FormatName;       // forced input format the probe was opened with (empty)
  int64_t Duration = -1;        // microseconds
  int32_t VideoStreamCount = 0; // moving pictures: cover art does not count
  int32_t FirstVideoStream = -1;
  int32_t FirstAudioStream = -1;
  int32_t AttachedPictureCount = 0; // cover art (a still picture of a song)
  // First video stream, as shown: the size after the turn of its display
  // matrix (the conversion turns pictures upright first).
  int32_t Width = -1;
  int32_t Height = -1;
  float DisplayAspect = -1.0f;
  int32_t FrameRateNum = -1;
  int32_t FrameRateDen = -1;
  int32_t VideoBitRate = -1; // bit/s
  // First audio stream.
  int32_t SampleRate = -1;
  int32_t Channels = -1;
  int32_t AudioBitRate = -1; // bit/s
};

// A value of S or D that must be a number is not one. It ends the whole
// start of a conversion run (the caller shows the message).
class EConvertError : public std::runtime_error {
public:
  explicit EConvertError(const std::string &msg) : std::runtime_error(msg) {}
};

// This row cannot be converted with the chosen settings (the message says
// why); the run skips it and tells the user.
class ERowRejected : public std::runtime_error {
public:
  explicit ERowRejected(const std::string &msg) : std::runtime_error(msg) {}
};

// Asks the user a Yes/No question; true means Yes.
using TQuestion = std::function<bool(const std::string &caption, const std::string &text)>;

// Opens the source for the assembly: true with its facts, or false with the
// reason.
using TSourceProbe = std::function<bool(const std::string &path, TProbeFacts &facts, std::string &error)>;

// The records of one row, ready for the conversion component.
struct TRowOptions {
  TInputOptions Input;
  TOutputOptions Output;
  std::string Destination;
  // The row cannot be made into the chosen format (the source could be
  // opened; AssembleRow gave the reason).
  bool Rejected = false;
};

class TOptionBuilder {
public:
  explicit TOptionBuilder(const TGlobalObject &global) : FGlobal(global) {}

  // The frame-size question ("Error output Video Size.Use the default size
  // 320x240?", caption "Warning"). Yes uses 320x240; No (and no handler)
  // keeps the source's size.
  TQuestion OnFrameSizeQuestion;

  // True when value lies within the range D offers for the parameter:
  // "audiosamplerate" (SampleRate, Hz), "audiobitrate" (AudioBitRate) and
  // "videobitrate" (VideoBitRate), the last two given in bit/s and compared
  // in kbit/s. Throws EConvertError when a range end is not a number.
  bool InRangeOfFormat(int code, const std::string &name, double value) const;

  // Fills the records for one row and format. out must already hold what the
  // assembly puts there (file name, the row's crop margins, duration).
  // Throws EConvertError or ERowRejected.
  void BuildConversionOptions(const TlvFilesRecord &row, int code, TOutputOptions &out, const TProbeFacts &probe,
                              TInputOptions &in) const;

  // The assembly for one ticked row: probes the source, makes the
  // destination, stores the destination and (unless the row's zoom was
  // chosen for it) the format's zoom mode in the row, builds both records
  // and sets the hook flag. False with the reason in error when the source
  // cannot be probed (the row must be skipped; it never borrows another
  // row's facts) or the row is rejected. Throws EConvertError for a broken
  // definition or settings value.
  bool AssembleRow(TlvFilesRecord &row, const TSourceProbe &probe, TRowOptions &result, std::string &error) const;

  // True when the frame hook must draw effects or watermarks for the row.
  static bool NeedsCustomHook(const TlvFilesRecord &row);

private:
  // The steps of BuildConversionOptions, in its order.
  void SetTargetPreset(const TIniFile &s, const std::string &sec, const std::string &fmt, TOutputOptions &out) const;
  // A format without a video encoder: the container, the audio, no video.
  void BuildAudioOnly(const TIniFile &s, const TIniFile &d, int code, const std::string &fmt, TOutputOptions &out,
                      const TProbeFacts &probe, TInputOptions &in) const;
  static void ChooseVideoCodec(const std::string &encoder, const std::string &fmt, TOutputOptions &out);
  void SetVideoBitrate(const TIniFile &s, const TIniFile &d, int code, TOutputOptions &out,
                       const TProbeFacts &probe) const;
  // The picture size the settings ask for (ow, oh start as the source's).
  void ChooseOutputPictureSize(const TIniFile &s, const std::string &sec, const TProbeFacts &probe,
                               const TOutputOptions &out, int &ow, int &oh) const;
  void BuildAudio(const TIniFile &s, const TIniFile &d, int code, bool videoFormat, TOutputOptions &out,
                  const TProbeFacts &probe) const;
  void BuildGeometry(const TlvFilesRecord &row, int sw, int sh, int ow, int oh, TOutputOptions &out,
                     std::string &filter) const;

  const TGlobalObject &FGlobal;
};
