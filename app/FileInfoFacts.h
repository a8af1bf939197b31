#pragma once
// The texts of the file information window: the facts of one source file
// (name, duration, container format, the first video and audio stream's
// parameters, and the picture's display rotation and colour description)
// computed from the probe's records, so that they can be checked without a
// window.
//
// Every field starts empty for each file: a file without video shows no
// facts at all (only the probe's reason in Note), never a previous file's.
// A number the file does not tell shows as "N/A".
//
// Threads: window thread (the conversion component and its probes are
// window-thread objects).

#include "probe/AVProbe.h"

#include <cstdint>
#include <string>

class TFFmpegVCL;

// What the probes answered about one file.
struct TFileInfoProbe {
  bool Loaded = false; // the file opened
  std::string Error;   // why there are no facts: the open failed, or no video stream
  int64_t DurationUs = -1;
  std::string InfoText; // the probe's description (DumpInfo)
  int32_t FirstAudioStream = -1;
  bool VideoValid = false;
  TVideoStreamInfo Video;
  bool AudioValid = false;
  TAudioStreamInfo Audio;
};

// The window's texts, one per value field.
struct TFileInfoFacts {
  std::string FileName;
  std::string Duration;
  // group "Video "
  std::string VideoFormat; // the container's format description
  std::string Resolution;
  std::string VideoBitRate;
  std::string FrameRate;
  std::string TotalFrame;
  std::string Rotation;
  std::string Colour;
  std::string DynamicRange;
  // group "Audio"
  std::string AudioFormat;
  std::string AudioBitRate;
  std::string SampleRate;
  std::string Channel;
  // Why the fields are empty; empty when facts are shown.
  std::string Note;

  bool operator==(const TFileInfoFacts &) const = default;
};

// The path as the name label shows it: as it is below 46 characters,
// otherwise its first 40 characters, "..", its extension (with the dot) and
// two blanks. Characters are counted as UTF-8 code points.
std::string ShortFileName(const std::string &path);
// "%d.%.3d Second" of the duration's seconds and milliseconds (125040000 us
// gives "125.040 Second"); "N/A" when the file tells none.
std::string DurationText(int64_t us);
// The rate rounded to a whole number; "N/A" when either term is not positive.
std::string FrameRateText(int32_t num, int32_t den);
// The codec description of an audio stream's line in the probe's
// description: the text after "Audio: " up to the next "," (to the end of
// the line without one). Empty when the text has no such line.
// firstAudioStream picks the line of that stream when it has one.
std::string AudioFormatOfInfo(const std::string &infoText, int32_t firstAudioStream = -1);
// "90° clockwise, shows as 1080x1920"; "None" without a turn.
std::string RotationText(const TVideoStreamInfo &video);
// The colour description as matrix/primaries/transfer, one name when the
// three agree: "bt2020nc/bt2020/smpte2084", "bt709"; "N/A" when the stream
// tells none of them.
std::string ColourText(const TVideoStreamInfo &video);
// "HDR (PQ)" or "HDR (HLG)" by the transfer ("SDR" for another named
// transfer), the bit depth and the sample range: "HDR (PQ), 10-bit, limited
// range", "8-bit"; "N/A" when the stream tells none of them.
std::string DynamicRangeText(const TVideoStreamInfo &video);

// The window's texts for the file at path.
TFileInfoFacts FileInfoFacts(const std::string &path, const TFileInfoProbe &probe);

// Probes the file as the window does: the component's tasks are cleared, a
// task opens the file (its probe gives the stream facts), and the
// component's own probe opens it for the no-video check, the duration and
// the description; that probe is closed again afterwards. The task stays
// until the next call or ClearTasks. The component must not be working.
TFileInfoProbe ReadFileInfoProbe(TFFmpegVCL &component, const std::string &path);
