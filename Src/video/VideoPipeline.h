#pragma once
// TVideoPipeline: the way from the transcode loop into one TVideoOutput.
//
// Inline, it simply calls the output. Threaded, the output (frame-rate
// synchronisation, scaling, encoding, preview hand-off and packet writing)
// runs on a thread of its own, fed through a short queue of picture
// references, so that it overlaps with reading, decoding and the frame hook
// on the task's worker thread. The libraries' own threads keep the cores
// busy inside each stage; this keeps them busy across the stages.
//
// Threads: every public member is called from the task's worker thread.
// Threaded, the output is used by the pipeline's thread only, except for
// FillReport, which waits until the picture in hand is done. Errors thrown
// by the output on the pipeline's thread are raised again, unchanged, by the
// next SendFrame or Drain on the worker thread. Packets the output writes
// go through its sink on the pipeline's thread; whatever the sink shares
// with the worker thread (the muxer) it must lock itself.
//
// Ownership: the pipeline owns its output. Close (or the destructor) stops
// the thread, dropping pictures not yet taken; it must come before the
// encoder the output uses is freed.

#include "video/VideoOutput.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

class TVideoPipeline {
public:
  TVideoPipeline(std::unique_ptr<TVideoOutput> output, bool threaded);
  ~TVideoPipeline();
  TVideoPipeline(const TVideoPipeline &) = delete;
  TVideoPipeline &operator=(const TVideoPipeline &) = delete;

  // Before the first picture (see TVideoOutput::Configure).
  void Configure() { FOutput->Configure(); }

  // Hands over one picture; threaded, a reference to it is queued (the
  // caller may reuse its frame at once) and the call waits only while the
  // queue is full.
  void SendFrame(const AVFrame *picture, int64_t pts);
  // Flushes the output and waits until it has written everything.
  void Drain();
  // Join mode (see TVideoOutput::Restart); waits for the queue first.
  void Restart(AVCodecContext *enc);
  // Stops the thread; queued pictures are dropped. Never throws.
  void Close();

  // As of the last picture the output has taken in full.
  int32_t FrameNumber() const { return FFrameNumber; }
  int64_t SyncOpts() const { return FSyncOpts; }
  void FillReport(TReportStream &stream) const;

  bool Threaded() const { return FThreaded; }

private:
  struct TItem {
    TFramePtr Frame; // empty: drain
    int64_t Pts = 0;
  };
  void Run();
  void WaitIdle(std::unique_lock<std::mutex> &lock);
  void RaiseError();
  void Publish();

  std::unique_ptr<TVideoOutput> FOutput;
  const bool FThreaded;
  std::atomic<int32_t> FFrameNumber{0};
  std::atomic<int64_t> FSyncOpts{0};

  // Queue between the worker thread and the pipeline's thread.
  std::mutex FQueueLock;
  std::condition_variable FQueueChanged;
  std::deque<TItem> FQueue;
  bool FBusy = false; // the thread is working on an item
  bool FQuit = false;
  std::exception_ptr FError; // first error of the thread, raised once
  // Held by the thread while the output works; FillReport takes it.
  mutable std::mutex FOutputLock;
  std::thread FThread;
};
