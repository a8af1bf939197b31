#pragma once
// The media probe: opens a media file (or attaches to one a transcoder task
// already opened) and answers questions about it: size, duration, bit rate,
// metadata, the number and kinds of streams and the facts of audio and video
// streams, plus a readable multi-line description (DumpInfo).
//
// Threads: one thread at a time (the main thread in the application).
// Errors: LoadFile raises EFFmpegError when a library is not loaded; every
// other failure sets LastErrMsg, logs it and returns false (or an empty
// result), leaving the out-record cleared.

#include "core/FFBaseComponent.h"
#include "core/FFUtils.h"
#include "core/FFmpegLogger.h"

#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVCodecContext;

// File facts. Times in microseconds, -1 when the file does not tell.
struct TFileStreamInfo {
  int64_t StartTime = -1;
  int64_t Duration = -1;
  int32_t BitRate = -1;   // bit/s
  int64_t Timestamp = -1; // seconds since 1970-01-01 UTC ("creation_time")
  int32_t Year = -1;
  int32_t Track = -1;
  std::string Title;
  std::string Author;
  std::string Copyright;
  std::string Comment;
  std::string Album;
  std::string Genre;
};

// Audio stream facts; numbers are -1 when the file does not tell.
struct TAudioStreamInfo {
  std::string Language;
  std::string CodecName;  // CodecNameText of the decoder
  int64_t StartTime = -1; // stream time-base units
  int64_t StartTimeUs = -1;
  int64_t Duration = -1; // stream time-base units
  int64_t DurationUs = -1;
  int32_t BitRate = -1;
  int32_t Channels = -1;
  int32_t SampleRate = -1;
  int32_t SampleFormat = -1; // AVSampleFormat
};

// Video stream facts; numbers are -1 when the file does not tell.
struct TVideoStreamInfo {
  std::string Language;
  std::string CodecName;
  int64_t StartTime = -1;
  int64_t StartTimeUs = -1;
  int64_t Duration = -1;
  int64_t DurationUs = -1;
  int32_t BitRate = -1;
  int32_t Height = -1;
  int32_t Width = -1;
  float DisplayAspect = -1.0f; // sample aspect x width / height
  int32_t PixelFormat = -1;    // AVPixelFormat
  int32_t FrameRateNum = -1;   // the stream's real frame rate
  int32_t FrameRateDen = -1;
  // Facts not every container tells.
  int64_t FrameCount = -1; // frames the container counts
  // Clockwise degrees (0, 90, 180 or 270) players turn the picture by, from
  // the stream's display matrix (phones record portrait clips this way),
  // whether they mirror it first (left to right), and the size the picture
  // shows at after the turn. The converter turns pictures the same way
  // (video/Upright.h).
  int32_t Rotation = 0;
  bool Mirrored = false;
  int32_t DisplayWidth = -1;
  int32_t DisplayHeight = -1;
  // A single still picture the file carries (cover art of a song), not a
  // moving picture to convert.
  bool AttachedPicture = false;
  int32_t BitDepth = -1; // bits per picture sample
  // The libraries' names of the colour description ("bt709", "bt2020",
  // "smpte2084", "bt2020nc", "tv"); empty when the stream leaves it open.
  std::string ColorPrimaries;
  std::string ColorTransfer;
  std::string ColorSpace;
  std::string ColorRange;
};

class TCustomAVProbe : public TFFBaseComponent {
public:
  TCustomAVProbe();
  ~TCustomAVProbe() override;

  // Opens fileName (UTF-8; names the libraries would misread are passed
  // through the wide-name protocol) with an optional forced input format and
  // reads its stream information. Raises EFFmpegError when a library is
  // missing; otherwise false with LastErrMsg.
  bool LoadFile(const std::string &fileName, const std::string &formatName = {});
  // Shows a file that someone else opened; the probe never closes it, and
  // the owner must keep it open while the probe is used.
  virtual void AttachContext(AVFormatContext *context);
  // Forgets the file (closing it when the probe opened it) and resets facts.
  virtual void Close();
  // Recomputes the file facts below from the held file.
  virtual void ReadInfo();

  bool GetFileStreamInfo(TFileStreamInfo &info);
  // index < 0: the first audio (video) stream.
  bool GetAudioStreamInfo(int index, TAudioStreamInfo &info);
  bool GetVideoStreamInfo(int index, TVideoStreamInfo &info);
  bool IsAudioStream(int index);
  bool IsVideoStream(int index);
  // The file name as the caller gave it (without the wide-name prefix).
  std::string GetFileName();
  // Short name of the detected input format ("mov,mp4,m4a,3gp,3g2,mj2").
  std::string GetFormatName();
  // The description text; empty when no file is loaded.
  void DumpInfo(std::string &text);
  std::string DumpInfo() {
    std::string text;
    DumpInfo(text);
    return text;
  }

  AVFormatContext *FormatContext() const { return FFormatContext; }
  bool OwnsContext() const { return FOwnedContext != nullptr; }
  const std::string &LastErrMsg() const { return FLastErrMsg; }
  // The forced input format given to LoadFile.
  const std::string &FormatName() const { return FFormatName; }
  int64_t FileSize() const { return FFileSize; }
  int32_t StreamCount() const { return FStreamCount; }
  int32_t ProgramCount() const { return FProgramCount; }
  int32_t AudioStreamCount() const { return FAudioStreamCount; }
  int32_t VideoStreamCount() const { return FVideoStreamCount; }
  int32_t SubtitleStreamCount() const { return FSubtitleStreamCount; }
  int32_t FirstAudioStream() const { return FFirstAudioStream; }
  int32_t FirstVideoStream() const { return FFirstVideoStream; }
  int32_t FirstSubtitleStream() const { return FFirstSubtitleStream; }

protected:
  // Logs text at level with the probe as sender and keeps it in LastErrMsg.
  void ReportError(TLogLevel level, const std::string &text);
  bool CheckLoaded();

  AVFormatContext *FFormatContext = nullptr; // the file shown, opened here or attached
  TInputFormatPtr FOwnedContext;             // the file when the probe opened it
  std::string FLastErrMsg;
  std::string FFormatName;
  int64_t FFileSize = -1;
  int32_t FStreamCount = -1;
  int32_t FProgramCount = -1;
  int32_t FAudioStreamCount = -1;
  int32_t FVideoStreamCount = -1;
  int32_t FSubtitleStreamCount = -1;
  int32_t FFirstAudioStream = -1;
  int32_t FFirstVideoStream = -1;
  int32_t FFirstSubtitleStream = -1;
};

class TAVProbe : public TCustomAVProbe {
public:
  TAVProbe();
  ~TAVProbe() override;

  void ReadInfo() override;
  void Close() override;

  // The stream a frame reader would follow: the first video stream, else the
  // first audio stream, else -1; and its start time in microseconds (0 when
  // it has none; the file's start time without a default stream).
  int32_t DefaultStream() const { return FDefaultStream; }
  int64_t DefaultStartTime() const { return FDefaultStartTime; }

private:
  int32_t FDefaultStream = -1;
  int64_t FDefaultStartTime = 0;
  TCodecContext FDecoder; // frame reader's decoder
  TRGBContext FRGB;
};
