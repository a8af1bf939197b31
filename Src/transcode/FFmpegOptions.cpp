// Option state of the transcoder and the steps that turn an option record
// plus its extended option text into option calls, in a fixed order.
#include "transcode/FFmpeg.h"

#include "core/FFmpegLoader.h"
#include "transcode/OptionConvert.h"

#include <ctime>

using namespace optconv;

namespace {

// Compares by string value through std::string's operator==, so an empty key list always yields
// false.
bool IsOneOf(const std::string &key, std::initializer_list<const char *> keys) {
  for (const char *k : keys)
    if (key == k)
      return true;
  return false;
}

// A date-time of the records (days since 1899-12-30, local time) as the
// date text of option "timestamp", in UTC.
std::string TimestampText(double dateTime) {
  // A zero date-time becomes the literal "now" instead of being converted.
  if (dateTime == 0.0)
    return "now";
  // The local date-time is turned into Unix seconds and then split with gmtime_r, so the text is
  // in UTC as the trailing "Z" says; a four-digit year gives 20 characters, well inside the
  // 64-byte buffer.
  const time_t seconds = static_cast<time_t>(LocalDateTimeToUnix(dateTime));
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[64];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

} // namespace

// Does nothing unless the converter libraries are loaded. The order matters: ResetOptions sets
// ScaleFlags back to SWS_BICUBIC before the holders are allocated with it, so flags set before
// this call are not used.
void TCustomFFmpeg::PrepareTask() {
  if (!FFLoader().LibsLoaded(CONVERTER_LIBS))
    return;
  CleanupTask();
  ResetOptions();
  OptionHolders.Alloc(ScaleFlags);
}

void TCustomFFmpeg::SetVerbose(int level) {
  Verbose = level;
}

// Puts every option back to its default, including sentinels such as INT32_MAX frames, INT64_MAX
// recording time, -99999 audio qscale and -1 for field order, video sync, output loop and total
// duration. Verbose also returns to 1, so a SetVerbose call made before PrepareTask is lost.
void TCustomFFmpeg::ResetOptions() {
  StreamMaps.clear();
  MetaDataMaps.clear();
  StreamIdMap.fill(0);
  InputTsScale.Clear();
  ForcedFormatName.clear();

  FrameWidth = 0;
  FrameHeight = 0;
  FrameAspectRatio = 0.0f;
  FramePixFmt = AV_PIX_FMT_NONE;
  CropTop = CropBottom = CropLeft = CropRight = 0;
  MaxFrames.fill(INT32_MAX);
  FrameRate = AVRational{0, 0};
  VideoQScale = 0.0f;
  IntraMatrix.reset();
  InterMatrix.reset();
  VideoRcOverride.clear();
  VideoDisable = false;
  VideoDiscard = 0;
  VideoCodecName.clear();
  VideoCodecTag = 0;
  VideoLanguage.clear();
  SameQuality = false;
  Deinterlace = false;
  TopFieldFirst = -1;
  MeThreshold = 0;
  IntraDcPrecision = 8;
  LoopInput = false;
  LoopOutput = -1;
  QpHistogram = false;
  VideoFilters.clear();
  IntraOnly = false;
  VideoChannel = 0;
  VideoStandard.clear();
  VideoBitstreamFilters.clear();
  AudioBitstreamFilters.clear();
  SubtitleBitstreamFilters.clear();

  AudioSampleRate = 44100;
  AudioChannelLayout = 0;
  AudioSampleFmt = AV_SAMPLE_FMT_NONE;
  AudioQScale = -99999.0f;
  AudioDisable = false;
  AudioChannels = 2;
  AudioCodecName.clear();
  AudioCodecTag = 0;
  AudioLanguage.clear();
  SubtitleDisable = false;
  SubtitleCodecName.clear();
  SubtitleLanguage.clear();
  SubtitleCodecTag = 0;

  MuxPreload = 0.5f;
  MuxMaxDelay = 0.7f;
  RecordingTime = INT64_MAX;
  StartTime = 0;
  RecordingTimestamp = 0;
  InputTsOffsetOption = 0;
  Metadata.clear();
  HexDump = false;
  PacketDump = false;
  ComputePsnr = false;
  PassNumber = 0;
  PassLogFilePrefix.clear();
  AudioStreamCopy = 0;
  VideoStreamCopy = 0;
  SubtitleStreamCopy = 0;
  VideoSyncMethod = -1;
  AudioSyncMethod = 0;
  AudioDriftThreshold = 0.1f;
  CopyTimestamps = false;
  Shortest = false;
  VideoGlobalHeader = 0;
  ProgramId = 0;
  CopyInitialNonKeyframes = 0;
  RateEmulation = false;
  AudioVolume = 256;
  ExitOnError = false;
  // The hooks are released before the flag is cleared, so nothing is left marked as in use.
  FrameHooks.ReleaseAll();
  UsingFrameHooks = false;
  Verbose = 1;
  ThreadCount = 0;
  LimitFileSize = 0;
  ForceFps = false;
  PgmYuvCompat = false;
  DtsDeltaThreshold = 10.0f;
  ScaleFlags = SWS_BICUBIC;
  VStatsFileName.clear();
  InputSync = false;
  TotalDuration = -1;

  // Per-output stream state is dropped here too; CollectStreamDefaults fills it again for each
  // output.
  FStreamDefaults.clear();
  FStreamQueue.clear();
}

// Each key=value line goes to SetOption in text order. Stream-creation keys, presets and filters
// are skipped because the stream-default and additional-stream steps apply them. In output mode
// the codec keys and "s" are skipped as well, since ApplyOutputRecord takes them from the stream
// defaults.
void TCustomFFmpeg::ApplyOptionText(const std::string &text, bool outputMode) {
  for (const TOptionLine &line : SplitOptionText(text)) {
    if (IsOneOf(line.Key, {"newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre", "vfilters", "vf"}))
      continue;
    if (outputMode && IsOneOf(line.Key, {"acodec", "vcodec", "scodec", "s"}))
      continue;
    SetOption(line.Key, line.Value);
  }
}

// The record's fields are set after the text, so they come last for the same keys. A ProgramId of
// 0 is sent and only negative values are skipped.
void TCustomFFmpeg::ApplyInputRecord(const TInputOptions &options) {
  ApplyOptionText(options.ExtOptions, false);
  if (!options.ForceFormat.empty())
    SetOption("f", options.ForceFormat);
  if (options.StartTime != AV_NOPTS_TIME)
    SetOption("ss", DurationText(options.StartTime));
  if (options.ProgramId >= 0)
    SetOption("programid", std::to_string(options.ProgramId));
}

// A Target from 1 to 3 picks vcd, svcd or dvd. For example, Target 2 with TargetNorm 2 gives
// SetTarget("svcd", "ntsc", ...). A DefaultNorm of 1 gives "pal" and any other value gives "ntsc".
// A Target outside 1 to 3 skips the target call.
void TCustomFFmpeg::ApplyOutputRecord(const TOutputOptions &o) {
  CollectStreamDefaults(o);
  if (o.Target >= 1 && o.Target <= 3) {
    static const char *const types[] = {"vcd", "svcd", "dvd"};
    const char *norm = o.TargetNorm == 1 ? "pal" : o.TargetNorm == 2 ? "ntsc" : "auto";
    SetTarget(types[o.Target - 1], norm, o.DefaultNorm == 1 ? "pal" : "ntsc");
  }
  // Codec names and presets of the first streams, then the text, then the
  // record's fields (Boolean values go out as "1").
  ApplyStreamDefaults({"acodec", "vcodec", "scodec", "apre", "vpre", "spre"});
  ApplyOptionText(o.ExtOptions, true);
  ApplyMuxingFields(o);
  ApplyAudioFields(o);
  ApplyVideoFields(o);
  if (o.DisableSubtitle)
    SetOption("sn", "1");
  // Sent even when the language is empty, as are alang and vlang.
  SetOption("slang", o.SubtitleLanguage);
  ApplyTimingFields(o);
  ApplyMetadataFields(o.Metadata);
  // Frame size and filters of the first video stream.
  ApplyStreamDefaults({"s", "vf"});
}

void TCustomFFmpeg::CollectStreamDefaults(const TOutputOptions &o) {
  // The record's fields first; the first matching line of the text fills a
  // field that is empty. Every such line also joins the queue of stream
  // entries that additional streams take in order.
  FStreamDefaults.clear();
  FStreamQueue.clear();
  for (const auto &[key, field] : {std::pair<const char *, const std::string *>{"acodec", &o.AudioCodec},
                                   {"vcodec", &o.VideoCodec},
                                   {"scodec", &o.SubtitleCodec},
                                   {"apre", &o.AudioPreset},
                                   {"vpre", &o.VideoPreset},
                                   {"spre", &o.SubtitlePreset},
                                   {"s", &o.FrameSize},
                                   {"vf", &o.VideoFilters}})
    if (!field->empty())
      FStreamDefaults.emplace_back(std::string("def_") + key, *field);
  // Example: an empty VideoCodec with the text lines vcodec=a and vcodec=b gives def_vcodec=a and
  // the queue [a, b].
  for (TOptionLine line : SplitOptionText(o.ExtOptions)) {
    // Lines with empty values never become defaults or queue entries.
    if (line.Value.empty() ||
        !IsOneOf(line.Key, {"acodec", "vcodec", "scodec", "apre", "vpre", "spre", "s", "vfilters", "vf"}))
      continue;
    // Both spellings of the filter key share the one "vf" default and queue key.
    if (line.Key == "vfilters")
      line.Key = "vf";
    if (!StreamDefault(line.Key))
      FStreamDefaults.emplace_back("def_" + line.Key, line.Value);
    FStreamQueue.push_back(line);
  }
}

// Does a linear search for the "def_" name. The pointer it returns points into the vector, so it
// is only valid until the next emplace_back there.
const std::string *TCustomFFmpeg::StreamDefault(const std::string &key) const {
  for (const auto &[k, v] : FStreamDefaults)
    if (k == "def_" + key)
      return &v;
  return nullptr;
}

// Keys with no default are skipped silently.
void TCustomFFmpeg::ApplyStreamDefaults(std::initializer_list<const char *> keys) {
  for (const char *key : keys)
    if (const std::string *v = StreamDefault(key); v && !v->empty())
      SetOption(key, *v);
}

// Only positive values are sent. Zero or a negative value leaves the option at what ResetOptions
// or the text set.
void TCustomFFmpeg::ApplyMuxingFields(const TOutputOptions &o) {
  if (!o.ForceFormat.empty())
    SetOption("f", o.ForceFormat);
  if (o.PacketSize > 0)
    SetOption("packetsize", std::to_string(o.PacketSize));
  if (o.MuxRate > 0)
    SetOption("muxrate", std::to_string(o.MuxRate));
  if (o.MuxDelay > 0)
    SetOption("muxdelay", FloatText(o.MuxDelay));
  if (o.MuxPreload > 0)
    SetOption("muxpreload", FloatText(o.MuxPreload));
}

void TCustomFFmpeg::ApplyAudioFields(const TOutputOptions &o) {
  if (o.DisableAudio)
    SetOption("an", "1");
  // A volume of 0 is still sent; only negative values are skipped.
  if (o.AudioVolume >= 0)
    SetOption("vol", std::to_string(o.AudioVolume));
  if (o.AudioChannels > 0)
    SetOption("ac", std::to_string(o.AudioChannels));
  if (o.AudioSampleRate > 0)
    SetOption("ar", std::to_string(o.AudioSampleRate));
  if (o.AudioBitrate > 0)
    SetOption("ab", std::to_string(o.AudioBitrate));
  if (o.AudioBitrateTolerance > 0)
    SetOption("abt", std::to_string(o.AudioBitrateTolerance));
  SetOption("alang", o.AudioLanguage);
  // Sent every time, unlike the fields guarded above.
  SetOption("async", std::to_string(o.AudioSyncMethod));
  // A tag of another length is refused by the option with its message.
  if (!o.AudioTag.empty())
    SetOption("atag", o.AudioTag);
}

void TCustomFFmpeg::ApplyVideoFields(const TOutputOptions &o) {
  if (o.DisableVideo)
    SetOption("vn", "1");
  if (!o.FrameRate.empty())
    SetOption("r", o.FrameRate);
  if (!o.AspectRatio.empty())
    SetOption("aspect", o.AspectRatio);
  // Each pair is sent only when its value is positive, so a zero crop or bitrate keeps the earlier
  // value.
  for (const auto &[key, value] : {std::pair<const char *, int32_t>{"croptop", o.CropTop},
                                   {"cropbottom", o.CropBottom},
                                   {"cropleft", o.CropLeft},
                                   {"cropright", o.CropRight},
                                   {"g", o.GopSize},
                                   {"vb", o.VideoBitrate},
                                   {"maxrate", o.VideoMaxRate},
                                   {"minrate", o.VideoMinRate},
                                   {"bt", o.VideoBitrateTolerance},
                                   {"bufsize", o.VideoBufferSize}})
    if (value > 0)
      SetOption(key, std::to_string(value));
  // Video sync is sent every time, with whatever value the record holds.
  SetOption("vsync", std::to_string(o.VideoSyncMethod));
  if (!o.VideoTag.empty())
    SetOption("vtag", o.VideoTag);
  SetOption("vlang", o.VideoLanguage);
}

void TCustomFFmpeg::ApplyTimingFields(const TOutputOptions &o) {
  // Input sync is always sent as "1" or "0", but copyts is sent only when it is true.
  SetOption("isync", o.InputSync ? "1" : "0");
  if (o.CopyTimestamps)
    SetOption("copyts", "1");
  if (o.StartTime != AV_NOPTS_TIME)
    SetOption("ss", DurationText(o.StartTime));
  if (o.Duration != AV_NOPTS_TIME)
    SetOption("t", DurationText(o.Duration));
}

void TCustomFFmpeg::ApplyMetadataFields(const TStreamInfo &m) {
  // A timestamp of exactly 0.0 passes this test and becomes "now". Negative values send nothing.
  if (m.Timestamp >= 0.0)
    SetOption("timestamp", TimestampText(m.Timestamp));
  if (m.Year > 0)
    SetOption("metadata", "year=" + std::to_string(m.Year));
  // The "metadata" option is called once per field, each time with its own key=value text.
  if (m.Track > 0)
    SetOption("metadata", "track=" + std::to_string(m.Track));
  for (const auto &[key, value] : {std::pair<const char *, const std::string *>{"title", &m.Title},
                                   {"author", &m.Author},
                                   {"copyright", &m.Copyright},
                                   {"comment", &m.Comment},
                                   {"album", &m.Album},
                                   {"genre", &m.Genre}})
    if (!value->empty())
      SetOption("metadata", std::string(key) + "=" + *value);
}

// The first queued line with this key is copied, erased and then applied. The copy is needed
// because erase invalidates the iterator, and the return ends the loop at once. With no queued
// line left, the default is used. With the queue [a, b] and default a, three video streams get a,
// b and then a.
void TCustomFFmpeg::TakeStreamEntry(const std::string &key) {
  for (auto it = FStreamQueue.begin(); it != FStreamQueue.end(); ++it) {
    if (it->Key == key) {
      const TOptionLine line = *it;
      FStreamQueue.erase(it);
      SetOption(line.Key, line.Value);
      return;
    }
  }
  for (const auto &[k, v] : FStreamDefaults)
    if (k == "def_" + key) {
      if (!v.empty())
        SetOption(key, v);
      return;
    }
}

// Needs CollectStreamDefaults to have run on the same record. For each new-stream line in text
// order, that stream type's codec, preset and, for video, size and filter entries are applied
// first, and then the new-stream option itself. All other lines are ignored here.
void TCustomFFmpeg::ApplyAdditionalStreams(const TOutputOptions &options) {
  for (const TOptionLine &line : SplitOptionText(options.ExtOptions)) {
    std::vector<const char *> entries;
    if (line.Key == "newaudio")
      entries = {"acodec", "apre"};
    else if (line.Key == "newvideo")
      entries = {"vcodec", "vpre", "s", "vf"};
    else if (line.Key == "newsubtitle")
      entries = {"scodec", "spre"};
    else
      continue;
    for (const char *key : entries)
      TakeStreamEntry(key);
    SetOption(line.Key, line.Value);
  }
}
