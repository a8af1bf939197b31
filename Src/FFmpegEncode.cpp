// Where the transcode loop hands decoded material over: the video output
// (pre-processing, filters, scaling, encoding), the audio output
// (resampling, FIFO, encoding) and the subtitle output, per output stream
// that re-encodes. The loop calls:
//   PrepareEncoding   at set-up, for every output stream that re-encodes,
//                     before its encoder opens;
//   HandOutFrame      for every decoded picture or sound frame;
//   HandOutSubtitle   for every decoded subtitle;
//   DrainEncoder      at the end of a source stream (and of each join file);
//   RestartEncoder    between join files;
//   FillEncoderReport for the progress report.
#include "FFmpeg.h"

#include "FFUtils.h"
#include "FFmpegRun.h"

namespace {

[[noreturn]] void NotAvailable(const TOutputStreamState &ost) {
  throw EFFmpegError(RunFmt("Re-encoding is not available yet (output stream #%d.%d, %s): use stream copy",
                            ost.FileIndex, ost.Index, MediaTypeName(ost.Enc->codec_type).c_str()));
}

} // namespace

void TCustomFFmpeg::PrepareEncoding(TOutputStreamState &ost, TInputStreamState &) { NotAvailable(ost); }

void TCustomFFmpeg::HandOutFrame(TInputStreamState &, AVFrame *) {
  throw EFFmpegError("Re-encoding is not available yet");
}

void TCustomFFmpeg::HandOutSubtitle(TInputStreamState &, AVSubtitle &, int64_t) {
  throw EFFmpegError("Re-encoding is not available yet");
}

void TCustomFFmpeg::DrainEncoder(TOutputStreamState &ost) { NotAvailable(ost); }

void TCustomFFmpeg::RestartEncoder(TOutputStreamState &ost) { NotAvailable(ost); }

void TCustomFFmpeg::FillEncoderReport(const TOutputStreamState &, TReportStream &) const {}
