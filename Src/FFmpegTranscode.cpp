// Input opening, output creation and the run of the transcoder (placeholder
// steps until the transcoder lands).
#include "FFmpeg.h"

#include "AVProbe.h"

TCustomFFmpeg::TCustomFFmpeg() = default;
TCustomFFmpeg::~TCustomFFmpeg() { StopAndWait(); }

bool TCustomFFmpeg::OpenInputFile(const std::string &) {
  SetLastErrMsg("not implemented");
  return false;
}
int TCustomFFmpeg::OpenOutputFile(const std::string &, bool) {
  SetLastErrMsg("not implemented");
  return -1;
}
int TCustomFFmpeg::InputFileCount() const { return 0; }
int TCustomFFmpeg::OutputFileCount() const { return 0; }
void TCustomFFmpeg::Transcode() {}
void TCustomFFmpeg::CleanupRunLists() {}
void TCustomFFmpeg::CleanupTask() {}
void TCustomFFmpeg::FreePreviewer() {}

TFFmpeg::TFFmpeg() = default;
TFFmpeg::~TFFmpeg() { StopAndWait(); }
