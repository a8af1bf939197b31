// The media probe (interface in place; file reading follows).
#include "AVProbe.h"

TCustomAVProbe::TCustomAVProbe() { ReadInfo(); }
TCustomAVProbe::~TCustomAVProbe() = default;
bool TCustomAVProbe::LoadFile(const std::string &, const std::string &) {
  FLastErrMsg = "not implemented";
  return false;
}
void TCustomAVProbe::AttachContext(AVFormatContext *context) { FFormatContext = context; }
void TCustomAVProbe::Close() { FFormatContext = nullptr; }
void TCustomAVProbe::ReadInfo() {}
bool TCustomAVProbe::GetFileStreamInfo(TFileStreamInfo &info) {
  info = {};
  return false;
}
bool TCustomAVProbe::GetAudioStreamInfo(int, TAudioStreamInfo &info) {
  info = {};
  return false;
}
bool TCustomAVProbe::GetVideoStreamInfo(int, TVideoStreamInfo &info) {
  info = {};
  return false;
}
bool TCustomAVProbe::IsAudioStream(int) { return false; }
bool TCustomAVProbe::IsVideoStream(int) { return false; }
std::string TCustomAVProbe::GetFileName() { return {}; }
std::string TCustomAVProbe::GetFormatName() { return {}; }
void TCustomAVProbe::DumpInfo(std::string &text) { text.clear(); }
void TCustomAVProbe::ReportError(TLogLevel, const std::string &text) { FLastErrMsg = text; }
bool TCustomAVProbe::CheckLoaded() { return FFormatContext != nullptr; }

TAVProbe::TAVProbe() = default;
TAVProbe::~TAVProbe() = default;
void TAVProbe::ReadInfo() { TCustomAVProbe::ReadInfo(); }
void TAVProbe::Close() { TCustomAVProbe::Close(); }
