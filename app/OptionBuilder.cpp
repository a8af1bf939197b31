/*
 * Builds the conversion engine's input and output records for one file-list row. AssembleRow
 * probes the source, derives the destination and the row's zoom mode, and seeds the output with
 * crop and trim. It then calls BuildConversionOptions, which takes either the audio-only path or
 * the video path (codec, bit rate, frame rate, container, picture size, geometry filters) and
 * finishes with audio. S holds the user's saved parameters and D the format definition with its
 * defaults and ranges. A non-numeric value throws EConvertError, which escapes AssembleRow;
 * ERowRejected is caught there and becomes a false result.
 */
#include "OptionBuilder.h"

#include "AppSettings.h"
#include "FileList.h"
#include "FormatCatalogue.h"
#include "GlobalUnit.h"
#include "IniFile.h"
#include "component/OptionText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string_view>

using ini::LowerCase;
using ini::Trim;

namespace {

// These parses only test the text: the parsed value is thrown away. Callers use them to pick a
// branch before StrToInt or StrToFloat, which would throw.
bool IsIntText(const std::string &s) {
  int32_t v = 0;
  return ini::TryParseInt(s, v);
}

bool IsNumberText(const std::string &s) {
  double v = 0;
  return ini::TryParseFloat(s, v);
}

// where names the key and the file of an unchecked text (see Where): the
// error then tells the user which value to mend.
int32_t StrToInt(const std::string &s, const std::string &where = {}) {
  int32_t v = 0;
  if (!ini::TryParseInt(s, v))
    throw EConvertError("'" + s + "' is not a valid integer value" + where);
  return v;
}

double StrToFloat(const std::string &s, const std::string &where = {}) {
  double v = 0;
  if (!ini::TryParseFloat(s, v))
    throw EConvertError("'" + s + "' is not a valid floating point value" + where);
  return v;
}

// Produces " (key in [section] of path)", which is appended to the exception message.
std::string Where(const TIniFile &file, const std::string &section, const std::string &key) {
  return " (" + key + " in [" + section + "] of " + file.FileName().string() + ")";
}

// kbit/s (or any value) times 1000 as a 32-bit bit rate.
int32_t Times1000(double v) {
  // The value is truncated toward zero and clamped only at the top: 128.5 gives 128500, and
  // anything from 2147483.647 up gives INT32_MAX.
  const double x = std::trunc(v * 1000.0);
  return x >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(x);
}

std::string Dec(long long v) {
  return std::to_string(v);
}

// Bar width of letterbox and centre: 2 * ((frame - 2 * (fitted div 2)) div 4).
int Bar(int frame, double fitted) {
  // The fitted size is truncated and rounded down to even, and the result is even. Example: frame
  // 480, fitted 271.5 gives f 271, then 270, (480 − 270) / 4 = 52, so the bar is 104. The inner
  // picture then takes 480 − 208 = 272 rows.
  const long long f = static_cast<long long>(std::trunc(fitted));
  return static_cast<int>(2 * ((frame - 2 * (f / 2)) / 4));
}

// True when an extended option text has a line for key.
bool HasOptionKey(const std::string &text, const std::string &key) {
  // Keys are compared after TrimText, so " pix_fmt " matches, but the comparison is
  // case-sensitive.
  const auto lines = SplitOptionText(text);
  return std::any_of(lines.begin(), lines.end(), [&](const TOptionLine &l) { return TrimText(l.Key) == key; });
}

} // namespace

// Any brightness or saturation other than 255, or contrast or exposure other than 0, needs the
// hook. So does a first watermark with text or a picture; later watermarks are not looked at.
bool TOptionBuilder::NeedsCustomHook(const TlvFilesRecord &row) {
  if (row.Brightness != 255 || row.Contrast != 0 || row.Saturation != 255 || row.Exposure != 0)
    return true;
  return !row.Watermarks.empty() && (!row.Watermarks[0].Text.empty() || !row.Watermarks[0].PicturePath.empty());
}

// Only the three names listed get a key; any other name reads "null" and returns false. The D
// entry is a comma list whose first and last items are the range ends, but a leading "as source"
// moves the low end to the second item. Example: "as source,32,64,128,320" with 128000 bit/s
// compares 128 against 32..320 and gives true. A single item with no comma, or a leading comma,
// gives false. "8000," uses 8000 as both ends.
bool TOptionBuilder::InRangeOfFormat(int code, const std::string &name, double value) const {
  const char *key = nullptr;
  double compared = value;
  if (name == "audiosamplerate")
    key = "SampleRate";
  else if (name == "audiobitrate")
    key = "AudioBitRate", compared = value / 1000.0;
  else if (name == "videobitrate")
    key = "VideoBitRate", compared = value / 1000.0;
  const std::string t = key ? FGlobal.Formats().ReadString(FormatSection(code), key, "null") : "null";

  const size_t p = t.find(',');
  const size_t q = t.rfind(',');
  if (p == std::string::npos || p < 1)
    return false;
  const std::string first = t.substr(0, p);
  std::string lowest = first;
  if (t.size() > first.size() + 1 && LowerCase(first) == "as source") {
    const size_t next = t.find(',', p + 1);
    lowest = t.substr(p + 1, next == std::string::npos ? std::string::npos : next - p - 1);
  }
  const std::string highest = p < q ? t.substr(q + 1) : lowest;
  const TIniFile d = FGlobal.Formats();
  // A range end that is not a number throws with the D location, so a broken definition stops the
  // run instead of answering false.
  const double lo = StrToFloat(lowest, Where(d, FormatSection(code), key)),
               hi = StrToFloat(highest, Where(d, FormatSection(code), key));
  return lo <= compared && compared <= hi;
}

// Each value follows one order. A usable number in S wins. Otherwise ("as source" or no number)
// the probed source value is used if D's range admits it. Failing that, D's own value for the same
// key is used.
void TOptionBuilder::BuildAudio(const TIniFile &s, const TIniFile &d, int code, bool videoFormat, TOutputOptions &out,
                                const TProbeFacts &probe) const {
  const std::string sec = FormatSection(code);
  // Codec: today's names for the encoders older settings name.
  const std::string codec =
      CurrentAudioEncoderName(s.ReadString(sec, "paraAudioEncoder", videoFormat ? "" : "libfaac"));
  // With videoFormat true, an empty encoder turns sound off. In an audio-only format the default
  // is libfaac, and the codec is always set.
  if (videoFormat && Trim(codec).empty())
    out.DisableAudio = true;
  else
    out.AudioCodec = codec;

  const std::string channels = s.ReadString(sec, "paraChannel", "2");
  // Only a positive integer sets the channels; "as source", other text or 0 leave the field as
  // Clear set it.
  if (channels != "as source" && IsIntText(channels) && StrToInt(channels) > 0)
    out.AudioChannels = StrToInt(channels);

  const std::string volume = s.ReadString(sec, "paraVolume", "3");
  // Only the exact text "256" is skipped; any other text must be an integer, or StrToInt throws
  // with the S location.
  if (volume != "256")
    out.AudioVolume = StrToInt(volume, Where(s, sec, "paraVolume"));

  const std::string rate = s.ReadString(sec, "paraSampleRate", "44100");
  // An integer of 0 or less sets nothing and does not fall back. Only "as source" or non-numeric
  // text goes on to the probe and D.
  if (rate != "as source" && IsIntText(rate)) {
    if (StrToInt(rate) > 0)
      out.AudioSampleRate = StrToInt(rate);
  } else if (InRangeOfFormat(code, "audiosamplerate", probe.SampleRate)) {
    out.AudioSampleRate = probe.SampleRate;
  } else {
    const std::string f = d.ReadString(sec, "paraSampleRate", "44100");
    if (f != "as source" && StrToInt(f, Where(d, sec, "paraSampleRate")) > 0)
      out.AudioSampleRate = StrToInt(f);
  }

  const std::string bitrate = s.ReadString(sec, "paraAudioBitRate", "128");
  if (bitrate != "as source" && (IsNumberText(bitrate) || IsIntText(bitrate))) {
    if (!Trim(bitrate).empty()) {
      // S holds kbit/s: "96" stores 96000 bit/s. The probed rate is already in bit/s, so it is
      // stored as it is and only compared in kbit/s.
      const double x = StrToFloat(bitrate) * 1000.0;
      if (x > 0)
        out.AudioBitrate = Times1000(StrToFloat(bitrate));
    }
  } else if (InRangeOfFormat(code, "audiobitrate", probe.AudioBitRate)) {
    out.AudioBitrate = probe.AudioBitRate;
  } else {
    const std::string f = d.ReadString(sec, "paraAudioBitRate", "128");
    // D's fallback must parse as a number, or StrToFloat throws naming paraAudioBitRate in D.
    if (f != "as source" && !Trim(f).empty() && StrToFloat(f, Where(d, sec, "paraAudioBitRate")) * 1000.0 > 0)
      out.AudioBitrate = Times1000(StrToFloat(f));
  }
}

// Fits the sw x sh source into ow x oh according to the zoom mode. "full" stretches, "lbox" scales
// inside and pads bars, "pan" crops the longer side, and "center" pads after scaling. Any other
// mode leaves frame size, aspect and filter unset.
void TOptionBuilder::BuildGeometry(const TlvFilesRecord &row, int sw, int sh, int ow, int oh, TOutputOptions &out,
                                   std::string &filter) const {
  const std::string &mode = row.ZoomMode;
  if (mode != "full" && mode != "lbox" && mode != "pan" && mode != "center")
    return; // no frame size, aspect or filter
  if (sw <= 0 || sh <= 0 || ow <= 0 || oh <= 0)
    throw ERowRejected("Cannot fit the picture of " + row.SourcePath + " (" + Dec(sw) + "x" + Dec(sh) + ") into " +
                       Dec(ow) + "x" + Dec(oh) + ".");
  const int t = row.CropTop, l = row.CropLeft, b = row.CropBottom, r = row.CropRight;
  const bool margins = t > 0 || l > 0 || b > 0 || r > 0;
  // rW = sw / ow against rH = sh / oh, compared exactly.
  const long long wide = static_cast<long long>(sw) * oh, tall = static_cast<long long>(sh) * ow;
  const double rW = static_cast<double>(sw) / ow, rH = static_cast<double>(sh) / oh;

  if (mode == "full") {
    if (margins) {
      out.CropTop = t, out.CropBottom = b, out.CropLeft = l, out.CropRight = r;
    }
    out.FrameSize = Dec(ow) + "x" + Dec(oh);
    out.AspectRatio = Dec(ow) + ":" + Dec(oh);
  } else if (mode == "lbox") {
    int T = 0, L = 0;
    // Example, 1920x1080 into 640x480: rW is 3, the fitted height is 1080 / 3 = 360, and T =
    // Bar(480, 360) = 60. The inner picture is then 640x360 with aspect "640:360".
    if (wide > tall)
      T = Bar(oh, sh / rW);
    else if (wide < tall)
      L = Bar(ow, sw / rH);
    const int iw = ow - 2 * L, ih = oh - 2 * T;
    out.AspectRatio = Dec(iw) + ":" + Dec(ih);
    if (margins) {
      // The crop filter works on the uncropped picture, so the crop fields
      // (which the engine applies before the filters) must stay empty.
      out.CropTop = out.CropBottom = out.CropLeft = out.CropRight = 0;
      // With margins the frame size stays unset, and one chain crops, scales to the inner size and
      // pads to the full frame. For example, l 10 and r 10 on a 1920-wide source give a crop width
      // of 1900.
      filter = "crop=" + Dec(l) + ":" + Dec(t) + ":" + Dec(sw - l - r) + ":" + Dec(sh - t - b) + ",scale=" + Dec(iw) +
               ":" + Dec(ih) + ",pad=" + Dec(ow) + ":" + Dec(oh) + ":" + Dec(L) + ":" + Dec(T);
    } else {
      out.FrameSize = Dec(iw) + "x" + Dec(ih);
      filter = "pad=" + Dec(ow) + ":" + Dec(oh) + ":" + Dec(L) + ":" + Dec(T);
    }
  } else if (mode == "pan") {
    // The crop fields hold the row's margins here (or 0).
    const int cw = sw - out.CropLeft - out.CropRight, ch = sh - out.CropTop - out.CropBottom;
    if (cw > 0 && ch > 0) {
      const long double K = 4.0L / 3.0L;
      const long double q = static_cast<long double>(cw) / ch;
      // Only the side that is long relative to 4:3 is cut, and an exact 4:3 picture keeps its
      // margins. For 1920x1080: q − 4/3 ≈ 0.444, times 1920 truncates to 853, e = 426, s = 2 ·
      // ((426 + l) / 2) = 426 with l 0. The left margin is folded into s, and both sides get s.
      if (3LL * cw > 4LL * ch) {
        long long e = std::llabs(static_cast<long long>(std::trunc((q - K) * cw)) / 2);
        // Wider than 7:3 the formula removes more than the picture: crop to
        // exactly 4:3 instead.
        if (2 * e >= cw)
          e = (3LL * cw - 4LL * ch) / 6;
        const int s = static_cast<int>(2 * ((e + l) / 2));
        out.CropLeft = out.CropRight = s;
      } else if (3LL * cw < 4LL * ch) {
        long long e = std::llabs(static_cast<long long>(std::trunc((static_cast<long double>(ch) / cw - K) * ch)) / 2);
        // Never more than the crop that makes the picture 4:3.
        e = std::min(e, (4LL * ch - 3LL * cw) / 8);
        const int s = static_cast<int>(2 * ((e + t) / 2));
        out.CropTop = out.CropBottom = s;
      }
    }
    // This is checked after either branch: large margins plus the even-rounded cut can leave under
    // 2 pixels, and the row is then rejected.
    if (sw - out.CropLeft - out.CropRight < 2 || sh - out.CropTop - out.CropBottom < 2)
      throw ERowRejected("Pan and scan would crop away the whole picture of " + row.SourcePath +
                         ". Reduce the crop margins or choose another zoom mode.");
    out.FrameSize = Dec(ow) + "x" + Dec(oh);
    out.AspectRatio = Dec(ow) + ":" + Dec(oh);
  } else { // "center"
    // The pad runs after the engine scaled to the frame size, so the frame
    // size is the inner picture and the pad fills up to ow x oh.
    out.AspectRatio = Dec(ow) + ":" + Dec(oh);
    // With the 1920x1080 into 640x480 example, tb is 60, the frame size is 640x360, and the filter
    // is "pad=640:480:0:60:black".
    if (wide > tall) {
      const int tb = Bar(oh, sh / rW);
      out.FrameSize = Dec(ow) + "x" + Dec(oh - 2 * tb);
      filter = "pad=" + Dec(ow) + ":" + Dec(oh) + ":0:" + Dec(tb) + ":black";
    } else if (wide < tall) {
      const int s = Bar(ow, sw / rH);
      out.FrameSize = Dec(ow - 2 * s) + "x" + Dec(oh);
      filter = "pad=" + Dec(ow) + ":" + Dec(oh) + ":" + Dec(s) + ":0:black";
    } else {
      out.FrameSize = Dec(ow) + "x" + Dec(oh);
      filter = "pad=" + Dec(ow) + ":" + Dec(oh) + ":0:0:black";
    }
  }
}

void TOptionBuilder::BuildConversionOptions(const TlvFilesRecord &row, int code, TOutputOptions &out,
                                            const TProbeFacts &probe, TInputOptions &in) const {
  const TIniFile s = FGlobal.Settings();
  const TIniFile d = FGlobal.Formats();
  const std::string sec = FormatSection(code);
  const std::string format = d.ReadString(sec, "Format", "null");
  const std::string fmt = LowerCase(format);

  // Extra output options a format needs (for example the 4:1:1 pixel format
  // of NTSC DV).
  const std::string extra = d.ReadString(sec, "ExtOptions", "");
  // D's "null" means no value. Lines are joined with the "<CRLF>" marker, the same separator the
  // pix_fmt line uses below.
  if (!extra.empty() && extra != "null")
    out.ExtOptions = out.ExtOptions.empty() ? extra : out.ExtOptions + "<CRLF>" + extra;

  // This runs for every format, before the encoder decides the path. A later mpeg2video choice
  // also sets Target 3.
  SetTargetPreset(s, sec, fmt, out);
  const std::string encoder = s.ReadString(sec, "paraVideoEncoder", "");
  const bool sound = probe.FirstAudioStream >= 0;
  // An empty paraVideoEncoder in S marks an audio-only format.
  if (Trim(encoder).empty()) {
    if (!sound)
      throw ERowRejected("The file has no audio stream to convert to " + FormatCaption(code) + ".");
    BuildAudioOnly(s, d, code, fmt, out, probe, in);
    return;
  }
  // This must come before ChooseOutputPictureSize, which reads VideoCodec to apply the H.263
  // sizes.
  ChooseVideoCodec(encoder, fmt, out);

  std::string filter;
  // VideoStreamCount leaves out cover art, so a song with an attached picture takes this branch.
  if (probe.VideoStreamCount <= 0) {
    // Sound alone (a song, also one with cover art) goes into the
    // container without pictures, where the container allows it.
    if (!sound)
      throw ERowRejected("The file has neither video nor audio to convert.");
    if (fmt == "dv")
      throw ERowRejected("The file has no video stream to convert to " + FormatCaption(code) +
                         ": that format needs pictures" +
                         (probe.AttachedPictureCount > 0 ? " (the file's only picture is its cover art)." : "."));
    out.DisableVideo = true;
  } else {
    // Devices, browsers and TVs play 8-bit 4:2:0 pictures: a 10-bit or
    // 4:2:2 source would otherwise give High 10 / High 4:2:2 profiles most
    // of them refuse. A definition that names a pixel format keeps it.
    if (!HasOptionKey(out.ExtOptions, "pix_fmt"))
      out.ExtOptions = out.ExtOptions.empty() ? "pix_fmt=yuv420p" : out.ExtOptions + "<CRLF>pix_fmt=yuv420p";
    SetVideoBitrate(s, d, code, out, probe);
    const std::string fps = s.ReadString(sec, "paraFrameRate", "29.97");
    if (fps != "as source" && (IsNumberText(fps) || IsIntText(fps)) && StrToFloat(fps) > 0)
      out.FrameRate = fps;
    static const char *const containers[] = {"ipod", "3gp", "3g2",    "avi", "psp", "mov",
                                             "vcd",  "flv", "mpegts", "vob", "asf", "dv"};
    // Only these names force the container. Here the original-case D text is stored; any other
    // format leaves ForceFormat as Clear set it.
    for (const char *c : containers)
      if (fmt == c)
        out.ForceFormat = format;
    int ow = probe.Width, oh = probe.Height;
    ChooseOutputPictureSize(s, sec, probe, out, ow, oh);
    // -1 in a crop field becomes 0, because pan mode subtracts these fields from the source size.
    for (int32_t *c : {&out.CropTop, &out.CropBottom, &out.CropLeft, &out.CropRight})
      if (*c == -1)
        *c = 0;
    BuildGeometry(row, probe.Width, probe.Height, ow, oh, out, filter);
  }
  // The geometry filter goes after any filters already present, joined by a comma into one chain.
  if (!filter.empty())
    out.VideoFilters = out.VideoFilters.empty() ? filter : out.VideoFilters + "," + filter;
  // Audio is built last, even when video is disabled. Passing true means an empty audio encoder
  // disables sound.
  BuildAudio(s, d, code, true, out, probe);
}

void TOptionBuilder::SetTargetPreset(const TIniFile &s, const std::string &sec, const std::string &fmt,
                                     TOutputOptions &out) const {
  // TargetNorm is 2 for NTSC and 1 for PAL. DVD gets 16:9 only when S's size is exactly 720x480
  // (NTSC) or 720x576 (PAL); any other size, "null" included, gives 4:3.
  if (fmt == "ntsc-dvd" || fmt == "pal-dvd") {
    const bool ntsc = fmt == "ntsc-dvd";
    out.Target = 3;
    out.TargetNorm = ntsc ? 2 : 1;
    const std::string v = s.ReadString(sec, "paraVideoSize", "null");
    out.AspectRatio = v == (ntsc ? "720x480" : "720x576") ? "16:9" : "4:3";
  } else if (fmt == "ntsc-vcd" || fmt == "pal-vcd" || fmt == "ntsc-svcd" || fmt == "pal-svcd") {
    out.Target = fmt.find("svcd") != std::string::npos ? 2 : 1;
    // rfind at position 0 is a prefix test: "ntsc-svcd" gives TargetNorm 2 and Target 2.
    out.TargetNorm = fmt.rfind("ntsc", 0) == 0 ? 2 : 1;
    out.AspectRatio = "4:3";
  }
}

void TOptionBuilder::BuildAudioOnly(const TIniFile &s, const TIniFile &d, int code, const std::string &fmt,
                                    TOutputOptions &out, const TProbeFacts &probe, TInputOptions &in) const {
  // Unlike the video path, the lower-cased name is stored. Input "vn=1" plus the disable flags
  // keep picture and subtitle streams out.
  static const char *const containers[] = {"amr",  "ac3", "asf", "aiff",     "au", "voc",
                                           "flac", "flv", "avi", "matroska", "mmf"};
  for (const char *c : containers)
    if (fmt == c)
      out.ForceFormat = fmt;
  BuildAudio(s, d, code, false, out, probe);
  in.ExtOptions = "vn=1";
  out.DisableVideo = true;
  out.DisableSubtitle = true;
}

void TOptionBuilder::ChooseVideoCodec(const std::string &encoder, const std::string &fmt, TOutputOptions &out) {
  static const char *const codecs[] = {"mpeg4",     "libxvid",   "mpeg1video", "mpeg2video", "msmpeg4",
                                       "msmpeg4v1", "msmpeg4v2", "huffyuv",    "dvvideo",    "rawvideo",
                                       "h263p",     "h263",      "rv10",       "rv20",       "ljpeg",
                                       "mjpeg",     "svq1",      "zlib",       "wmv1",       "wmv2"};
  // An encoder outside this list that is not libx264 leaves VideoCodec as Clear set it.
  for (const char *c : codecs)
    if (encoder == c) {
      out.VideoCodec = encoder;
      if (encoder == "mpeg2video")
        out.Target = 3;
    }
  if (encoder == "libx264") {
    out.VideoCodec = "libx264";
    // The preset follows the container name; any other format, mp4 included, uses libx264-mp4.
    out.VideoPreset = fmt == "psp"    ? "libx264-psp"
                      : fmt == "ipod" ? "libx264-ipod"
                      : fmt == "ps3"  ? "libx264-ps3"
                                      : "libx264-mp4";
  }
}

void TOptionBuilder::SetVideoBitrate(const TIniFile &s, const TIniFile &d, int code, TOutputOptions &out,
                                     const TProbeFacts &probe) const {
  // The saved rate; "as source" (or no number) takes the source's when the
  // format offers it, else the format's default.
  const std::string sec = FormatSection(code);
  // S holds whole kbit/s: "512" gives 512000 bit/s. A decimal such as "512.5" is not integer text,
  // so it falls through to the probe and D.
  const std::string vbr = s.ReadString(sec, "paraVideoBitRate", "512");
  if (vbr != "as source" && IsIntText(vbr)) {
    if (StrToInt(vbr) > 0)
      out.VideoBitrate = Times1000(StrToInt(vbr));
  } else if (InRangeOfFormat(code, "videobitrate", probe.VideoBitRate)) {
    out.VideoBitrate = probe.VideoBitRate;
  } else {
    const std::string f = d.ReadString(sec, "paraVideoBitRate", "256");
    // D's default must be an integer, or StrToInt throws naming paraVideoBitRate in D.
    if (f != "as source" && StrToInt(f, Where(d, sec, "paraVideoBitRate")) > 0)
      out.VideoBitrate = Times1000(StrToInt(f));
  }
}

void TOptionBuilder::ChooseOutputPictureSize(const TIniFile &s, const std::string &sec, const TProbeFacts &probe,
                                             const TOutputOptions &out, int &ow, int &oh) const {
  const int sw = probe.Width, sh = probe.Height;
  std::string v = s.ReadString(sec, "paraVideoSize", "null");
  const size_t x = LowerCase(v).find('x');
  // The x is searched case-insensitively: "640X480" gives 640 and 480. A half that is not an
  // integer keeps the source's value for that side.
  const bool split = x != std::string::npos && x > 0 && x + 1 < v.size();
  if (v != "as source" && split) {
    const std::string wText = v.substr(0, x), hText = v.substr(x + 1);
    ow = IsIntText(wText) ? StrToInt(wText) : sw;
    oh = IsIntText(hText) ? StrToInt(hText) : sh;
    // H.263 takes only its own picture sizes.
    if (LowerCase(out.VideoCodec) == "h263" &&
        std::string_view("704x576,352x288,176x144,160x120,128x96").find(v) == std::string_view::npos) {
      // An H.263 size not in the list snaps by width: 177–352 becomes 352x288 and wider becomes
      // 704x576. A width of 176 or less keeps the asked size.
      if (ow > 176 && ow <= 352)
        ow = 352, oh = 288;
      if (ow > 352 && ow <= 704)
        ow = 704, oh = 576;
      if (ow > 704)
        ow = 704, oh = 576;
    }
  } else if (v != "as source") {
    if (OnFrameSizeQuestion && OnFrameSizeQuestion("Warning", "Error output Video Size.Use the default size 320x240?"))
      ow = 320, oh = 240;
    else
      v = "as source";
  }
  if (v == "as source")
    ow = sw, oh = sh;
}

bool TOptionBuilder::AssembleRow(TlvFilesRecord &row, const TSourceProbe &probe, TRowOptions &result,
                                 std::string &error) const {
  // result is reset first, so a false return never carries the previous row's records.
  result = TRowOptions();
  TInputOptions &in = result.Input;
  TOutputOptions &out = result.Output;
  in.Clear();
  in.FileName = row.SourcePath;

  // A source that cannot be opened now is skipped: the records are never
  // built from another file's facts.
  TProbeFacts facts;
  std::string reason;
  // A missing probe function counts as a failure that gives no reason.
  if (!probe || !probe(row.SourcePath, facts, reason)) {
    error = "Cannot open the source file " + row.SourcePath + (reason.empty() ? "" : ": " + reason) +
            ". It is not converted.";
    return false;
  }
  // If the probe left the name empty, the destination is made from the row's source path.
  if (facts.FileName.empty())
    facts.FileName = row.SourcePath;
  in.ForceFormat = facts.FormatName;
  in.StartTime = row.TrimStart;

  TIniFile s = FGlobal.Settings();
  const TIniFile d = FGlobal.Formats();
  const int code = TAppSettings(s).FormatCode();
  EnsureFormatSettings(s, d, code);
  const std::string ext = d.ReadString(FormatSection(code), "FileExt", "mp4");
  result.Destination = MakeOutputPath(FGlobal, facts.FileName, "." + ext);
  // The destination is written to the row even if the build later rejects it.
  row.DestPath = result.Destination;
  // The format's zoom mode is the default; a zoom chosen for the row (crop
  // dialog) stays.
  if (!row.ZoomChosen)
    row.ZoomMode = TAppSettings(s).FormatZoom(code);

  out.Clear();
  out.FileName = result.Destination;
  // The crop fields are set only when some margin is positive; otherwise they stay as Clear set
  // them, and BuildConversionOptions turns -1 into 0.
  if (row.CropTop > 0 || row.CropLeft > 0 || row.CropBottom > 0 || row.CropRight > 0) {
    out.CropTop = row.CropTop;
    out.CropBottom = row.CropBottom;
    out.CropLeft = row.CropLeft;
    out.CropRight = row.CropRight;
  }
  if (row.TrimLength > 0)
    out.Duration = row.TrimLength;

  // Only ERowRejected is caught. EConvertError reaches the caller and stops the whole run.
  try {
    BuildConversionOptions(row, TAppSettings(s).FormatCode(), out, facts, in);
  } catch (const ERowRejected &e) {
    error = e.what();
    result.Rejected = true;
    return false;
  }
  // The hook flag is set only for a row that was built.
  out.CustomHook = NeedsCustomHook(row);
  return true;
}
