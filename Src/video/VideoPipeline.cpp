#include "video/VideoPipeline.h"

#include "core/FFBaseComponent.h"
#include "core/FFmpegEntries.h"

namespace {

// Pictures waiting for the output thread. Two keep it fed across the
// uneven cost of decoding and encoding single frames; more only hold more
// decoded pictures in memory.
constexpr size_t kQueueDepth = 2;

} // namespace

TVideoPipeline::TVideoPipeline(std::unique_ptr<TVideoOutput> output, bool threaded)
    : FOutput(std::move(output)), FThreaded(threaded) {
  if (FThreaded)
    FThread = std::thread([this] { Run(); });
}

TVideoPipeline::~TVideoPipeline() {
  Close();
}

void TVideoPipeline::Close() {
  if (!FThread.joinable())
    return;
  {
    std::lock_guard lock(FQueueLock);
    FQuit = true;
    FQueue.clear();
  }
  FQueueChanged.notify_all();
  FThread.join();
}

void TVideoPipeline::Publish() {
  FFrameNumber = FOutput->FrameNumber();
  FSyncOpts = FOutput->SyncOpts();
}

void TVideoPipeline::RaiseError() {
  // Called with the queue lock held; the error is raised once.
  if (FError) {
    std::exception_ptr error = std::move(FError);
    FError = nullptr;
    std::rethrow_exception(error);
  }
}

void TVideoPipeline::SendFrame(const AVFrame *picture, int64_t pts) {
  if (!FThreaded) {
    FOutput->SendFrame(picture, pts);
    Publish();
    return;
  }
  TItem item;
  item.Frame.reset(ff.av_frame_clone(picture));
  if (!item.Frame)
    throw EFFmpegError("av_frame_clone");
  item.Pts = pts;
  std::unique_lock lock(FQueueLock);
  FQueueChanged.wait(lock, [this] { return FQueue.size() < kQueueDepth || FError || FQuit; });
  RaiseError();
  if (FQuit)
    return;
  FQueue.push_back(std::move(item));
  lock.unlock();
  FQueueChanged.notify_all();
}

void TVideoPipeline::WaitIdle(std::unique_lock<std::mutex> &lock) {
  FQueueChanged.wait(lock, [this] { return (FQueue.empty() && !FBusy) || FQuit; });
}

void TVideoPipeline::Drain() {
  if (!FThreaded) {
    FOutput->Drain();
    Publish();
    return;
  }
  std::unique_lock lock(FQueueLock);
  FQueue.push_back(TItem{}); // an empty item asks for the drain
  FQueueChanged.notify_all();
  WaitIdle(lock);
  RaiseError();
}

void TVideoPipeline::Restart(AVCodecContext *enc) {
  if (FThreaded) {
    std::unique_lock lock(FQueueLock);
    WaitIdle(lock);
    RaiseError();
  }
  std::lock_guard output(FOutputLock);
  FOutput->Restart(enc);
  Publish();
}

void TVideoPipeline::FillReport(TReportStream &stream) const {
  std::lock_guard output(FOutputLock);
  FOutput->FillReport(stream);
}

void TVideoPipeline::Run() {
  for (;;) {
    TItem item;
    {
      std::unique_lock lock(FQueueLock);
      FQueueChanged.wait(lock, [this] { return !FQueue.empty() || FQuit; });
      if (FQuit)
        return;
      item = std::move(FQueue.front());
      FQueue.pop_front();
      FBusy = true;
    }
    // The queue has room again: the worker may go on decoding meanwhile.
    FQueueChanged.notify_all();
    std::exception_ptr error;
    try {
      std::lock_guard output(FOutputLock);
      if (item.Frame)
        FOutput->SendFrame(item.Frame.get(), item.Pts);
      else
        FOutput->Drain();
      Publish();
    } catch (...) {
      error = std::current_exception();
    }
    item.Frame.reset(); // the decoder may reuse the picture's buffers
    {
      std::lock_guard lock(FQueueLock);
      FBusy = false;
      if (error) {
        // The worker learns of it at its next call; what was queued after
        // the failing picture is not encoded.
        if (!FError)
          FError = error;
        FQueue.clear();
      }
    }
    FQueueChanged.notify_all();
  }
}
