/*
 * Turns input and output option records into TFieldList name and value pairs of text, one pair per
 * field in the order written here, with nested metadata fields named by a "Metadata." prefix. Four
 * small formatters keep each kind of value uniform: integers in decimal, times with a word for no
 * time, floating values in short %g form and booleans as 1 or 0. Nothing is printed or changed
 * here; the records are only read.
 */
#include "CliRecords.h"

#include <cstdio>

namespace {

std::string Num(int64_t v) {
  return std::to_string(v);
}
// AV_NOPTS_TIME is shown as "none" rather than its raw number; any other time appears in decimal
// in its stored units.
std::string Time(int64_t v) {
  return v == AV_NOPTS_TIME ? "none" : std::to_string(v);
}
std::string Flt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}
std::string Bool(bool v) {
  return v ? "1" : "0";
}

} // namespace

// StartTime goes through Time, so an unset start reads "none" instead of a large number.
TFieldList InputOptionFields(const TInputOptions &in) {
  return {{"FileName", in.FileName},
          {"ForceFormat", in.ForceFormat},
          {"StartTime", Time(in.StartTime)},
          {"ProgramId", Num(in.ProgramId)},
          {"ExtOptions", in.ExtOptions}};
}

// A member of TOutputOptions appears in the list only if it is named here. StartTime and Duration
// use Time, MuxDelay, MuxPreload and Metadata.Timestamp use Flt, and every flag uses Bool.
TFieldList OutputOptionFields(const TOutputOptions &o) {
  return {{"FileName", o.FileName},
          {"ForceFormat", o.ForceFormat},
          {"PacketSize", Num(o.PacketSize)},
          {"MuxRate", Num(o.MuxRate)},
          {"MuxDelay", Flt(o.MuxDelay)},
          {"MuxPreload", Flt(o.MuxPreload)},
          {"AudioCodec", o.AudioCodec},
          {"AudioPreset", o.AudioPreset},
          {"DisableAudio", Bool(o.DisableAudio)},
          {"AudioVolume", Num(o.AudioVolume)},
          {"AudioChannels", Num(o.AudioChannels)},
          {"AudioSampleRate", Num(o.AudioSampleRate)},
          {"AudioBitrate", Num(o.AudioBitrate)},
          {"AudioBitrateTolerance", Num(o.AudioBitrateTolerance)},
          {"AudioLanguage", o.AudioLanguage},
          {"AudioSyncMethod", Num(o.AudioSyncMethod)},
          {"AudioTag", o.AudioTag},
          {"VideoCodec", o.VideoCodec},
          {"VideoPreset", o.VideoPreset},
          {"DisableVideo", Bool(o.DisableVideo)},
          {"FrameRate", o.FrameRate},
          {"FrameSize", o.FrameSize},
          {"AspectRatio", o.AspectRatio},
          {"CropTop", Num(o.CropTop)},
          {"CropBottom", Num(o.CropBottom)},
          {"CropLeft", Num(o.CropLeft)},
          {"CropRight", Num(o.CropRight)},
          {"GopSize", Num(o.GopSize)},
          {"VideoBitrate", Num(o.VideoBitrate)},
          {"VideoMaxRate", Num(o.VideoMaxRate)},
          {"VideoMinRate", Num(o.VideoMinRate)},
          {"VideoBitrateTolerance", Num(o.VideoBitrateTolerance)},
          {"VideoBufferSize", Num(o.VideoBufferSize)},
          {"VideoSyncMethod", Num(o.VideoSyncMethod)},
          {"VideoTag", o.VideoTag},
          {"VideoFilters", o.VideoFilters},
          {"VideoLanguage", o.VideoLanguage},
          {"SubtitleCodec", o.SubtitleCodec},
          {"SubtitlePreset", o.SubtitlePreset},
          {"DisableSubtitle", Bool(o.DisableSubtitle)},
          {"SubtitleLanguage", o.SubtitleLanguage},
          {"InputSync", Bool(o.InputSync)},
          {"CopyTimestamps", Bool(o.CopyTimestamps)},
          {"StartTime", Time(o.StartTime)},
          {"Duration", Time(o.Duration)},
          {"Metadata.Timestamp", Flt(o.Metadata.Timestamp)},
          {"Metadata.Year", Num(o.Metadata.Year)},
          {"Metadata.Track", Num(o.Metadata.Track)},
          {"Metadata.Title", o.Metadata.Title},
          {"Metadata.Author", o.Metadata.Author},
          {"Metadata.Copyright", o.Metadata.Copyright},
          {"Metadata.Comment", o.Metadata.Comment},
          {"Metadata.Album", o.Metadata.Album},
          {"Metadata.Genre", o.Metadata.Genre},
          {"Target", Num(o.Target)},
          {"TargetNorm", Num(o.TargetNorm)},
          {"DefaultNorm", Num(o.DefaultNorm)},
          {"CustomHook", Bool(o.CustomHook)},
          {"Join", Bool(o.Join)},
          {"ExtOptions", o.ExtOptions}};
}
