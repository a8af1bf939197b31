/*
 * Produces the text facts of the file information window. ReadFileInfoProbe opens the file twice
 * through the component. Its own probe gives the duration, the dump text and whether there is
 * video; a single added task's probe gives the stream facts. Doing this replaces the component's
 * task list. FileInfoFacts then turns the probe into display strings, with "N/A" for unknown
 * values, and reads the format name and audio codec from the dump text line by line.
 */
#include "FileInfoFacts.h"

#include "component/FFmpegVCL.h"
#include "core/StrFormat.h"

#include <cmath>
#include <exception>
#include <sstream>
#include <vector>

namespace {

constexpr const char *kUnknown = "N/A";

// Negative values mean unknown, so -1 shows as "N/A" while 0 shows as "0".
std::string Decimal(int64_t v) {
  return v >= 0 ? std::to_string(v) : kUnknown;
}

// Byte offsets of the UTF-8 code points of text (continuation bytes are not
// starts; a stray one counts as a character of its own when it leads).
std::vector<size_t> CodePointStarts(const std::string &text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 || starts.empty())
      starts.push_back(i);
  return starts;
}

// The extension with its dot, from the last "." after the last "/".
std::string Extension(const std::string &path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return {};
  return path.substr(dot);
}

// The rest of the first line of text that starts with prefix.
std::string LineValue(const std::string &text, const std::string &prefix) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0)
      return line.substr(prefix.size());
  return {};
}

std::string CodecOfLine(const std::string &line) {
  const size_t p = line.find("Audio:");
  if (p == std::string::npos)
    return {};
  // Skips "Audio: " (seven characters) and stops at the next comma: "Stream #0:1: Audio: aac (LC),
  // 48000 Hz" gives "aac (LC)".
  const size_t from = std::min(p + 7, line.size());
  const size_t comma = line.find(',', p);
  return line.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
}

} // namespace

std::string ShortFileName(const std::string &path) {
  const std::vector<size_t> starts = CodePointStarts(path);
  // Counts code points, not bytes. A path of fewer than 46 is kept whole; a longer one keeps its
  // first 40 code points, then "..", the extension and two trailing spaces.
  if (starts.size() < 46)
    return path;
  return path.substr(0, starts[40]) + ".." + Extension(path) + "  ";
}

std::string DurationText(int64_t us) {
  if (us < 0)
    return kUnknown;
  // Shows whole seconds, then milliseconds padded to three digits: 61234567 µs gives "61.234
  // Second", and 1005000 µs gives "1.005 Second".
  return Format("%lld.%.3lld Second", static_cast<long long>(us / 1000000), static_cast<long long>(us / 1000 % 1000));
}

std::string FrameRateText(int32_t num, int32_t den) {
  // For example, 30000/1001 (29.97) shows as 30; a zero or negative part shows as "N/A".
  if (num <= 0 || den <= 0)
    return kUnknown;
  // Half-way rates go to the even neighbour, as everywhere in the program.
  return std::to_string(static_cast<long long>(std::nearbyint(static_cast<double>(num) / den)));
}

std::string AudioFormatOfInfo(const std::string &infoText, int32_t firstAudioStream) {
  // Only stream lines count: a title in the metadata may hold "Audio:" too.
  std::istringstream in(infoText);
  std::string line, first;
  const std::string own = "Stream #" + std::to_string(firstAudioStream);
  while (std::getline(in, line)) {
    if (line.rfind("Stream #", 0) != 0)
      continue;
    const std::string codec = CodecOfLine(line);
    if (codec.empty() && line.find("Audio:") == std::string::npos)
      continue;
    // The character after "Stream #n" must not be a digit, so stream 1 does not match a line for
    // stream 10.
    const char after = line.size() > own.size() ? line[own.size()] : '\0';
    // The line of the given stream wins; otherwise the codec of the first audio line is returned,
    // or "" when there is none.
    if (firstAudioStream >= 0 && line.rfind(own, 0) == 0 && (after < '0' || after > '9'))
      return codec;
    if (first.empty())
      first = codec;
  }
  return first;
}

std::string RotationText(const TVideoStreamInfo &video) {
  if (video.Rotation == 0 && !video.Mirrored)
    return "None";
  // Rotation 90 with mirroring and a 1080x1920 display gives "90° clockwise, mirrored, shows as
  // 1080x1920". The display size is added only when the video is rotated or mirrored.
  std::string text = video.Rotation != 0 ? std::to_string(video.Rotation) + "\u00B0 clockwise" : "";
  if (video.Mirrored)
    text += text.empty() ? "Mirrored" : ", mirrored";
  if (video.DisplayWidth > 0 && video.DisplayHeight > 0)
    text += ", shows as " + std::to_string(video.DisplayWidth) + "x" + std::to_string(video.DisplayHeight);
  return text;
}

std::string ColourText(const TVideoStreamInfo &video) {
  const std::string &m = video.ColorSpace, &p = video.ColorPrimaries, &t = video.ColorTransfer;
  if (m.empty() && p.empty() && t.empty())
    return kUnknown;
  // Three equal names collapse to one, e.g. "bt709"; otherwise an empty name reads "unknown", as
  // in "bt709/unknown/bt709".
  if (m == p && p == t)
    return m;
  auto named = [](const std::string &n) { return n.empty() ? std::string("unknown") : n; };
  return named(m) + "/" + named(p) + "/" + named(t);
}

std::string DynamicRangeText(const TVideoStreamInfo &video) {
  std::vector<std::string> parts;
  if (video.ColorTransfer == "smpte2084")
    parts.push_back("HDR (PQ)");
  else if (video.ColorTransfer == "arib-std-b67")
    parts.push_back("HDR (HLG)");
  else if (!video.ColorTransfer.empty())
    parts.push_back("SDR");
  if (video.BitDepth > 0)
    parts.push_back(std::to_string(video.BitDepth) + "-bit");
  if (video.ColorRange == "tv")
    parts.push_back("limited range");
  else if (video.ColorRange == "pc")
    parts.push_back("full range");
  else if (!video.ColorRange.empty())
    parts.push_back(video.ColorRange + " range");
  if (parts.empty())
    return kUnknown;
  // Joins the parts with commas, e.g. "HDR (PQ), 10-bit, limited range".
  std::string text = parts[0];
  for (size_t i = 1; i < parts.size(); ++i)
    text += ", " + parts[i];
  return text;
}

TFileInfoFacts FileInfoFacts(const std::string &path, const TFileInfoProbe &probe) {
  TFileInfoFacts f;
  // Without a loaded file or a usable video stream, only Note is set and every other fact keeps
  // its default.
  if (!probe.Loaded || !probe.VideoValid) {
    f.Note = probe.Error;
    return f;
  }
  f.FileName = ShortFileName(path);
  f.Duration = DurationText(probe.DurationUs);
  f.VideoFormat = LineValue(probe.InfoText, "Format Long Name: ");

  const TVideoStreamInfo &v = probe.Video;
  f.Resolution = v.Width > 0 && v.Height > 0 ? std::to_string(v.Width) + "x" + std::to_string(v.Height) : kUnknown;
  f.VideoBitRate = Decimal(v.BitRate);
  f.FrameRate = FrameRateText(v.FrameRateNum, v.FrameRateDen);
  f.TotalFrame = Decimal(v.FrameCount);
  f.Rotation = RotationText(v);
  f.Colour = ColourText(v);
  f.DynamicRange = DynamicRangeText(v);

  // Without audio, the four audio facts keep their defaults.
  if (probe.AudioValid) {
    const TAudioStreamInfo &a = probe.Audio;
    f.AudioFormat = AudioFormatOfInfo(probe.InfoText, probe.FirstAudioStream);
    f.AudioBitRate = Decimal(a.BitRate);
    f.SampleRate = Decimal(a.SampleRate);
    f.Channel = Decimal(a.Channels);
  }
  return f;
}

TFileInfoProbe ReadFileInfoProbe(TFFmpegVCL &component, const std::string &path) {
  TFileInfoProbe r;
  TAVProbe *own = component.AVProbe();
  try {
    // Clearing the tasks and adding one replaces whatever the component held; a negative task
    // index is treated below as no task.
    component.ClearTasks();
    const int task = component.AddTask(path);
    if (!own->LoadFile(path)) {
      r.Error = own->LastErrMsg();
      own->Close();
      return r;
    }
    r.Loaded = true;
    TFileStreamInfo file;
    if (own->GetFileStreamInfo(file))
      r.DurationUs = file.Duration;
    r.InfoText = own->DumpInfo();
    r.FirstAudioStream = own->FirstAudioStream();
    // The stream facts come from the task's probe, as the conversion sees
    // the file; the component's probe serves when the task could not open it.
    TAVProbe *facts = task >= 0 ? component.InputProbe(task, 0) : nullptr;
    if (!facts || !facts->FormatContext())
      facts = own;
    // Whether there is video is judged by the component's own probe, even when the task's probe
    // supplies the facts.
    if (own->FirstVideoStream() < 0) {
      TVideoStreamInfo none;
      own->GetVideoStreamInfo(-1, none); // reports "no video stream."
      r.Error = own->LastErrMsg();
    } else {
      r.VideoValid = facts->GetVideoStreamInfo(-1, r.Video);
      r.AudioValid = facts->FirstAudioStream() >= 0 && facts->GetAudioStreamInfo(-1, r.Audio);
      if (!r.VideoValid)
        r.Error = facts->LastErrMsg();
    }
  } catch (const std::exception &e) {
    // Missing libraries, or a component that is working.
    r = TFileInfoProbe();
    r.Error = e.what();
  }
  // Reached both after success and after an exception; the early failure return closes the probe
  // itself.
  own->Close();
  return r;
}
