#pragma once
// Records shared between the conversion component, the transcoder and the
// application: the option records of one input and one output, and the
// payloads of the component's four events.

#include <cstdint>
#include <limits>
#include <string>

class TBitmap24;

// Engine times are signed 64-bit microseconds; this marks "no value".
constexpr int64_t AV_NOPTS_TIME = std::numeric_limits<int64_t>::min();

// Metadata and recording timestamp of an output.
struct TStreamInfo {
  double Timestamp = -1.0; // days from 1899-12-30; -1 none, 0 now
  int32_t Year = -1;
  int32_t Track = -1;
  std::string Title;
  std::string Author;
  std::string Copyright;
  std::string Comment;
  std::string Album;
  std::string Genre;
};

// One input file of a task.
struct TInputOptions {
  std::string FileName;              // empty: the name passed to AddTask
  std::string ForceFormat;           // "f"
  int64_t StartTime = AV_NOPTS_TIME; // "ss"
  int32_t ProgramId = -1;            // "programid" when >= 0
  std::string ExtOptions;            // extended option text

  void Clear() { *this = TInputOptions(); }
  bool operator==(const TInputOptions &) const = default;
};

// One output file of a task.
struct TOutputOptions {
  std::string FileName; // empty: the name passed to SetOutputFile
  std::string ForceFormat;
  int32_t PacketSize = -1;
  int32_t MuxRate = -1;
  float MuxDelay = -1.0f;
  float MuxPreload = -1.0f;
  std::string AudioCodec;
  std::string AudioPreset;
  bool DisableAudio = false;
  int32_t AudioVolume = -1;
  int32_t AudioChannels = -1;
  int32_t AudioSampleRate = -1;
  int32_t AudioBitrate = -1;
  int32_t AudioBitrateTolerance = -1;
  std::string AudioLanguage;
  int32_t AudioSyncMethod = 0;
  std::string AudioTag;
  std::string VideoCodec;
  std::string VideoPreset;
  bool DisableVideo = false;
  std::string FrameRate;
  std::string FrameSize;
  std::string AspectRatio;
  int32_t CropTop = -1;
  int32_t CropBottom = -1;
  int32_t CropLeft = -1;
  int32_t CropRight = -1;
  int32_t GopSize = -1;
  int32_t VideoBitrate = -1;
  int32_t VideoMaxRate = -1;
  int32_t VideoMinRate = -1;
  int32_t VideoBitrateTolerance = -1;
  int32_t VideoBufferSize = -1;
  int32_t VideoSyncMethod = -1;
  std::string VideoTag;
  std::string VideoFilters;
  std::string VideoLanguage;
  std::string SubtitleCodec;
  std::string SubtitlePreset;
  bool DisableSubtitle = false;
  std::string SubtitleLanguage;
  bool InputSync = false;
  bool CopyTimestamps = false;
  int64_t StartTime = AV_NOPTS_TIME;
  int64_t Duration = AV_NOPTS_TIME;
  TStreamInfo Metadata;
  int32_t Target = 0;      // 0 none, 1 vcd, 2 svcd, 3 dvd
  int32_t TargetNorm = 0;  // 0 auto, 1 pal, 2 ntsc
  int32_t DefaultNorm = 1; // 1 pal, other ntsc
  bool CustomHook = false;
  bool Join = false;
  std::string ExtOptions;

  void Clear() { *this = TOutputOptions(); }
};

// Per-frame hook payload. Bitmap is the decoded picture as a 24-bit bitmap;
// Update and StopHook are in/out.
struct THookInfo {
  int32_t TaskIndex = 0;
  TBitmap24 *Bitmap = nullptr;
  int32_t FrameNumber = 0;
  int64_t PTS = 0; // input stream pts, microseconds
  bool Update = true;
  bool StopHook = false;
};
using PHookInfo = THookInfo *;

// Preview picture payload (the encoder's picture size).
struct TPreviewInfo {
  int32_t TaskIndex = 0;
  TBitmap24 *Bitmap = nullptr;
  int32_t FrameNumber = 0;
  int64_t PTS = 0; // encoded frame's timestamp, microseconds
};

// Progress payload.
struct TProgressInfo {
  int32_t TaskIndex = 0;
  int32_t FileIndex = 0; // -1 in the final report
  int32_t FrameNumber = -1;
  int32_t FPS = -1;
  float Quality = -1.0f;
  float BitRate = 0.0f;  // kbit/s
  int64_t TotalSize = 0; // bytes
  int64_t Time = 0;      // microseconds reached
  int64_t TotalDuration = -1;
};
using PProgressInfo = TProgressInfo *;

// End of a task; TaskIndex -1 ends the whole list.
struct TTerminateInfo {
  int32_t TaskIndex = 0;
  bool Finished = false;
  bool Exception = false;
  std::string ExceptionMsg;
  // Packets a decoder refused plus pictures and sound it could only conceal
  // (a damaged source); 0 in the report that ends the list.
  int32_t DecodeErrors = 0;
  // The name the task's (first) output was written under: the name given,
  // or the next free one of the naming rule when a file appeared under it
  // while the task ran (never replaced). Empty when nothing was written and
  // in the report that ends the list.
  std::string OutputFileName;
};
