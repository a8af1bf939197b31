// Option state and option handlers of the transcoder (placeholder steps).
#include "FFmpeg.h"

void TCustomFFmpeg::PrepareTask() {}
void TCustomFFmpeg::SetVerbose(int) {}
void TCustomFFmpeg::ApplyInputRecord(const TInputOptions &) {}
void TCustomFFmpeg::ApplyOutputRecord(const TOutputOptions &) {}
void TCustomFFmpeg::ApplyAdditionalStreams(const TOutputOptions &) {}
