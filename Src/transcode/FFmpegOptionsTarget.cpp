// Target presets (VCD, SVCD, DVD, DV), encoder presets by name or file, and
// codec lookup by name.
#include "transcode/FFmpeg.h"

#include "core/FFmpegLogger.h"
#include "transcode/FFmpegPresets.h"
#include "transcode/OptionConvert.h"

#include <cctype>
#include <cmath>

using namespace optconv;

namespace {

// Unknown marks a norm not yet decided while SetTarget searches for one.
enum class TNorm { PAL, NTSC, FILM, Unknown };

// A frame rate in thousandths of a frame per second, as a norm sees it.
TNorm NormOfRate(long long milliFps) {
  // Only exact rates match after rounding: 23.976 and 29.97 fps give NTSC, 25 gives PAL, and 24 or
  // 30 fps give Unknown.
  if (milliFps == 23976 || milliFps == 29970)
    return TNorm::NTSC;
  if (milliFps == 25000)
    return TNorm::PAL;
  return TNorm::Unknown;
}

} // namespace

// The norm is chosen first and the chosen type's settings follow. An unknown type throws only
// after that choice, before any setting has changed.
void TCustomFFmpeg::SetTarget(const std::string &type, const std::string &norm, const std::string &fallbackNorm) {
  TNorm n = TNorm::Unknown;
  if (norm == "pal")
    n = TNorm::PAL;
  else if (norm == "ntsc")
    n = TNorm::NTSC;
  else if (norm == "film")
    n = TNorm::FILM;
  else {
    // Automatic: the frame rate set so far (normally the input's), then
    // the video streams of the opened inputs, then the fallback. A frame
    // rate that is not set yet (an audio-only input) leaves the choice to
    // the inputs and the fallback instead of failing.
    if (FrameRate.den != 0)
      n = NormOfRate(std::llround(static_cast<double>(FrameRate.num) * 1000.0 / FrameRate.den));
    // A frame rate of 30000/1001 rounds to 29970 and gives NTSC. Both loops stop as soon as a norm
    // is found, and inputs without a context are skipped.
    for (int i = 0; n == TNorm::Unknown && i < InputFileCount(); ++i) {
      const AVFormatContext *ic = InputContext(i);
      if (!ic)
        continue;
      for (unsigned s = 0; n == TNorm::Unknown && s < ic->nb_streams; ++s) {
        AVStream *st = ic->streams[s];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
          continue;
        const AVRational tb = ff.av_stream_get_codec_timebase(st);
        if (tb.num <= 0 || tb.den <= 0)
          continue;
        // A codec timebase of 1001/30000 gives 1000*30000/1001 ≈ 29970, which is NTSC; a stream at
        // 1/50 gives 50000, which is Unknown, so the search goes on.
        n = NormOfRate(std::llround(1000.0 * tb.den / tb.num));
      }
    }
    // Any fallback other than "film" or "ntsc" means PAL.
    if (n == TNorm::Unknown)
      n = fallbackNorm == "film" ? TNorm::FILM : fallbackNorm == "ntsc" ? TNorm::NTSC : TNorm::PAL;
    if (Verbose > 0)
      FFLogger().LogFmt(this, llVerbose, "Assuming %s for target.", n == TNorm::PAL ? "PAL" : "NTSC");
  }

  const bool pal = n == TNorm::PAL;
  // FILM shares NTSC's non-PAL frame sizes and group size of 18 but uses 24000/1001 frames per
  // second.
  const char *rate = pal ? "25" : n == TNorm::NTSC ? "30000/1001" : "24000/1001";
  const char *gop = pal ? "15" : "18";

  // Applies only when no aspect has been given; going through SetOption runs the same parsing and
  // check as the user option.
  auto assumeAspect = [this](const char *aspect) {
    if (FrameAspectRatio != 0.0f)
      return;
    FFLogger().LogFmt(this, llInfo, "Assuming %s for aspect ratio", aspect);
    SetOption("aspect", aspect);
  };

  if (type == "vcd") {
    SetCodecName(AVMEDIA_TYPE_VIDEO, "mpeg1video");
    SetCodecName(AVMEDIA_TYPE_AUDIO, "mp2");
    // Format, size, rate and pixel format go through SetOption so that their handlers parse and
    // check them, and they overwrite any size or rate set before the target. Bit rates go straight
    // to the generic setter and skip the low-rate warning.
    SetOption("f", "vcd");
    SetOption("s", pal ? "352x288" : "352x240");
    SetOption("r", rate);
    SetGenericOption("g", gop);
    SetGenericOption("b", "1150000");
    SetGenericOption("maxrate", "1150000");
    SetGenericOption("minrate", "1150000");
    SetGenericOption("bufsize", "327680");
    SetGenericOption("ab", "224000");
    AudioSampleRate = 44100;
    AudioChannels = 2;
    SetGenericOption("packetsize", "2324");
    SetGenericOption("muxrate", "1411200");
    MuxPreload = 0.44f;
    assumeAspect("4:3");
  } else if (type == "svcd") {
    SetCodecName(AVMEDIA_TYPE_VIDEO, "mpeg2video");
    SetCodecName(AVMEDIA_TYPE_AUDIO, "mp2");
    SetOption("f", "svcd");
    SetOption("s", pal ? "480x576" : "480x480");
    SetOption("r", rate);
    SetGenericOption("g", gop);
    SetGenericOption("b", "2040000");
    SetGenericOption("maxrate", "2516000");
    SetGenericOption("minrate", "0");
    SetGenericOption("bufsize", "1835008");
    // The scan offset is a private option of the MPEG-2 encoder today.
    SetGenericOption("scan_offset", "1");
    SetGenericOption("ab", "224000");
    AudioSampleRate = 44100;
    SetGenericOption("packetsize", "2324");
    // Only mono is raised to stereo and other channel counts are kept, whereas VCD and DV force 2.
    if (AudioChannels == 1)
      AudioChannels = 2;
    assumeAspect("4:3");
  } else if (type == "dvd") {
    SetCodecName(AVMEDIA_TYPE_VIDEO, "mpeg2video");
    SetCodecName(AVMEDIA_TYPE_AUDIO, "ac3");
    SetOption("f", "dvd");
    SetOption("s", pal ? "720x576" : "720x480");
    SetOption("r", rate);
    SetGenericOption("g", gop);
    SetGenericOption("b", "6000000");
    SetGenericOption("maxrate", "9000000");
    SetGenericOption("minrate", "0");
    SetGenericOption("bufsize", "1835008");
    SetGenericOption("packetsize", "2048");
    SetGenericOption("muxrate", "10080000");
    SetGenericOption("ab", "448000");
    AudioSampleRate = 48000;
    if (AudioChannels == 1)
      AudioChannels = 2;
    assumeAspect("16:9");
  } else if (type == "dv" || type == "dv50") {
    SetOption("f", "dv");
    SetOption("s", pal ? "720x576" : "720x480");
    // dv50 always uses yuv422p; otherwise PAL uses yuv420p, and NTSC or FILM uses yuv411p. No
    // codec names are set for DV.
    SetOption("pix_fmt", type == "dv50" ? "yuv422p" : pal ? "yuv420p" : "yuv411p");
    SetOption("r", rate);
    AudioSampleRate = 48000;
    AudioChannels = 2;
  } else {
    throw EFFmpegError("Unknown target type");
  }
}

// An empty value does nothing.
void TCustomFFmpeg::ApplyPreset(const std::string &option, const std::string &value) {
  if (value.empty())
    return;

  const TBuiltinPreset *builtin = nullptr;
  // For vpre, apre and spre, a built-in preset is looked up by the value, then by codec name, dash
  // and value, e.g. "mpeg2video-fast". fpre skips the built-ins, and any name not found built in
  // is read as a file path.
  if (option != "fpre") {
    builtin = FindBuiltinPreset(value);
    const std::string &codecName = option == "vpre"   ? VideoCodecName
                                   : option == "apre" ? AudioCodecName
                                                      : SubtitleCodecName;
    if (!builtin && !codecName.empty())
      builtin = FindBuiltinPreset(codecName + "-" + value);
  }

  std::string presetName, text;
  if (builtin) {
    presetName = builtin->Name;
    text = builtin->Text;
  } else {
    std::vector<char> buffer;
    int64_t length = 0;
    // ReadWholeFile reports failure as nonzero; the last of the length bytes is left out of the
    // text.
    if (ReadWholeFile(value, buffer, length) != 0)
      throw EFFmpegError(Format("Preset \"%s\" not found", value.c_str()));
    presetName = value;
    text.assign(buffer.data(), length > 0 ? static_cast<size_t>(length - 1) : 0);
  }

  // One "key=value" per line; any line break.
  const std::string body = Trimmed(text);
  size_t pos = 0;
  // A "\r\n" break yields an empty line between the two characters, which is skipped, so
  // "b=1\r\ng=12" gives the lines "b=1" and "g=12".
  while (pos <= body.size()) {
    size_t end = body.find_first_of("\r\n", pos);
    if (end == std::string::npos)
      end = body.size();
    const std::string line = Trimmed(body.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty())
      continue;
    const size_t eq = line.find('=');
    const std::string key = eq == std::string::npos ? std::string() : Trimmed(line.substr(0, eq));
    const std::string val = eq == std::string::npos ? std::string() : Trimmed(line.substr(eq + 1));
    // A line without '=', or with an empty key or value, throws with the preset's name.
    if (key.empty() || val.empty())
      throw EFFmpegError(Format("%s: Invalid syntax: \"%s\"", presetName.c_str(), line.c_str()));
    // The lowered key is used only to recognise the codec keys; the generic setter gets the key as
    // written.
    std::string lowerKey = key;
    for (char &c : lowerKey)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowerKey == "acodec")
      SetCodecName(AVMEDIA_TYPE_AUDIO, val);
    else if (lowerKey == "vcodec")
      SetCodecName(AVMEDIA_TYPE_VIDEO, val);
    else if (lowerKey == "scodec")
      SetCodecName(AVMEDIA_TYPE_SUBTITLE, val);
    else if (!SetGenericOption(key, val))
      throw EFFmpegError(Format("%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"", presetName.c_str(),
                                line.c_str(), key.c_str(), val.c_str()));
  }
}

bool TCustomFFmpeg::FindCodecByName(const std::string &name, AVMediaType type, int strict, bool encoder, AVCodecID &id,
                                    const AVCodec **found) {
  // The outputs are reset first, so every false return leaves id as AV_CODEC_ID_NONE and *found
  // null.
  id = AV_CODEC_ID_NONE;
  if (found)
    *found = nullptr;
  // An empty name counts as success with no codec.
  if (name.empty())
    return true;
  const char *kind = encoder ? "encoder" : "decoder";
  const AVCodec *codec =
      encoder ? ff.avcodec_find_encoder_by_name(name.c_str()) : ff.avcodec_find_decoder_by_name(name.c_str());
  if (!codec) {
    SetLastErrMsg(Format("Unknown %s '%s'", kind, name.c_str()));
    return false;
  }
  if (codec->type != type) {
    SetLastErrMsg(Format("Invalid %s type '%s'", kind, name.c_str()));
    return false;
  }
  // An experimental codec is refused unless strict is at or below FF_COMPLIANCE_EXPERIMENTAL. The
  // message also names the default codec for the same id when that codec is not experimental.
  if ((codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) && strict > FF_COMPLIANCE_EXPERIMENTAL) {
    std::string msg = Format("%s '%s' is experimental and might produce bad results.\r\n"
                             "Add '-strict experimental' if you want to use it.",
                             kind, codec->name);
    const AVCodec *regular = encoder ? ff.avcodec_find_encoder(codec->id) : ff.avcodec_find_decoder(codec->id);
    if (regular && !(regular->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
      msg += Format("\r\nOr use the non experimental %s '%s'.", kind, regular->name);
    SetLastErrMsg(msg);
    return false;
  }
  id = codec->id;
  if (found)
    *found = codec;
  return true;
}
