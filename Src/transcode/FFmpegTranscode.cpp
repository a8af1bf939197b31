// The transcoder object's own life: construction, the run's outer steps
// and the close-and-free at the end of a task, and the RAII owners of the
// file and run records.
#include "transcode/FFmpeg.h"

#include "core/FFmpegLoader.h"
#include "core/FFmpegLogger.h"
#include "core/UnicodeProtocol.h"
#include "probe/AVProbe.h"
#include "transcode/FFmpegRun.h"
#include "video/Previewer.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------- files

int TCustomFFmpeg::TOutputFile::CloseIO() {
  if (Closed)
    return 0;
  Closed = true;
  if (!Ctx || !Ctx->pb || (Ctx->oformat && (Ctx->oformat->flags & AVFMT_NOFILE)))
    return 0;
  const int ret = WideCloseOutput(Ctx.get());
  return ret < 0 ? ret : 0;
}

void TCustomFFmpeg::TOutputFile::Discard() {
  if (!Committed)
    Temporary.Remove();
}

TCustomFFmpeg::TOutputFile::~TOutputFile() {
  CloseIO();
  Discard();
}

// ---------------------------------------------------------------- run records

TOutputStreamState::~TOutputStreamState() {
  if (PassLog)
    std::fclose(PassLog);
}

double TOutputStreamState::OutputTime() const {
  if (!Def || Def->EndTime == AV_NOPTS_VALUE || !St)
    return 0.0;
  return static_cast<double>(Def->EndTime) * av_q2d(St->time_base);
}

// ---------------------------------------------------------------- the task

TCustomFFmpeg::TCustomFFmpeg() = default;

TCustomFFmpeg::~TCustomFFmpeg() {
  StopAndWait();
  FRun.reset();
  FOutputFiles.clear();
  FInputFiles.clear();
}

int TCustomFFmpeg::InputFileCount() const {
  return static_cast<int>(FInputFiles.size());
}
int TCustomFFmpeg::OutputFileCount() const {
  return static_cast<int>(FOutputFiles.size());
}

AVFormatContext *TCustomFFmpeg::InputContext(int index) const {
  if (index < 0 || index >= InputFileCount())
    return nullptr;
  return FInputFiles[static_cast<size_t>(index)]->Ctx.get();
}

AVFormatContext *TCustomFFmpeg::LastOutputContext() const {
  return FOutputFiles.empty() ? nullptr : FOutputFiles.back()->Ctx.get();
}

TCustomFFmpeg::TOutputFile *TCustomFFmpeg::OutputFile(int index) const {
  if (index < 0 || index >= OutputFileCount())
    return nullptr;
  return FOutputFiles[static_cast<size_t>(index)].get();
}

void TCustomFFmpeg::Transcode() {
  OpenOutputFiles();
  SetupRun();
  RunLoop();
  EndRun();
}

void TCustomFFmpeg::CleanupRunLists() {
  // After an error inside the loop the codecs and tables are still here.
  CloseRunCodecs();
  FRun.reset();
  FreePreviewer();
}

void TCustomFFmpeg::CleanupTask() {
  if (!FFLoader().LibsLoaded(CONVERTER_LIBS)) {
    // Nothing of the libraries can be held without them.
    return;
  }
  FRun.reset();
  FreePreviewer();
  // Outputs that were not committed by a good run are removed here: a
  // failed or stopped task leaves nothing under the output name. A shared
  // (join) file is released with its last entry.
  for (auto &out : FOutputFiles) {
    out->CloseIO();
    out->Discard();
  }
  FOutputFiles.clear();
  FInputFiles.clear();
  FJoinMode = false;
  // The frame hook modules' per-task state; the option holders stay until
  // the task is prepared again or freed.
  FrameHooks.ReleaseAll();
}

void TCustomFFmpeg::FreePreviewer() {
  std::shared_ptr<TPreviewer> previewer;
  {
    std::lock_guard lock(FPreviewerMutex);
    previewer = std::move(FPreviewer);
  }
  if (previewer)
    previewer->Release();
}

bool TCustomFFmpeg::ShowInPreviewer(const TBitmap24 *bitmap, int32_t frameNumber, int64_t pts) {
  std::shared_ptr<TPreviewer> previewer;
  {
    std::lock_guard lock(FPreviewerMutex);
    if (!FPreviewer)
      FPreviewer = std::make_shared<TPreviewer>(this);
    previewer = FPreviewer;
  }
  return previewer->Show(bitmap, frameNumber, pts);
}
