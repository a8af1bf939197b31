// The play state's life: opening and closing, pause, seek requests and the
// clocks. The threads themselves live in PlayReader.cpp, PlayVideo.cpp,
// PlayAudio.cpp and PlayDisplay.cpp.

#include "player/PlayState.h"

#include "core/FFmpegLogger.h"
#include "core/MainThread.h"
#include "core/UnicodeProtocol.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace {

double Now() {
  return static_cast<double>(ff.av_gettime_relative()) / 1000000.0;
}

} // namespace

const uint8_t TPlayFileState::kSilence[1024] = {};

TPlayFileState::TPlayFileState(TPlayOwner &owner, TPlayShared &shared, const TPlaySettings &settings, TFrameSink *sink)
    : FOwner(owner), FShared(shared), FSettings(settings), FSink(sink) {
  FReadPauseReturn = AVERROR(ENOSYS);
}

TPlayFileState::~TPlayFileState() {
  Close();
  for (auto &sp : FSubPQ)
    FreeSubPicture(sp);
  FInput.reset();
}

void TPlayFileState::SleepMs(int ms, bool wakeOnSeek) {
  std::unique_lock lock(FSleepMutex);
  FSleepCond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return FAbort || (wakeOnSeek && FSeekReq); });
}

void TPlayFileState::RunGuarded(const char *name, const std::function<void()> &body) {
  try {
    body();
  } catch (const std::exception &e) {
    FFLogger().Log(FOwner.EngineLogSender(), llFatal, std::string(name) + " Exception: " + e.what());
  }
}

void TPlayFileState::SleepUntil(int ms, const std::function<bool()> &done) {
  std::unique_lock lock(FSleepMutex);
  FSleepCond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return FAbort || done(); });
}

void TPlayFileState::WakeSleepers() {
  std::lock_guard lock(FSleepMutex);
  FSleepCond.notify_all();
}

void TPlayFileState::WaitPumping(const std::function<bool()> &done, std::chrono::milliseconds step) {
  const bool main = MainThread::IsMainThread();
  while (!done()) {
    if (main)
      MainThread::WaitAndProcess(step);
    else
      std::this_thread::sleep_for(step);
  }
}

bool TPlayFileState::Open(const std::string &fileName, bool paused) {
  FFileName = fileName;
  if (paused) {
    FPaused = true;
    FOpenPausedCounter = 1;
  }
  FAudioFrame.reset(ff.av_frame_alloc());
  if (!FAudioFrame) {
    FOwner.EngineError("av_mallocz() failed.");
    return false;
  }
  try {
    FReadThread = std::thread([this] { ReadThread(); }); // catches its own
  } catch (const std::system_error &) {
    FOwner.EngineError("SDL_CreateThread() failed.");
    return false;
  }
  // Main-thread calls run every 10 ms meanwhile; the report itself ends
  // the wait at once.
  const bool main = MainThread::IsMainThread();
  while (FOpenReport == 0) {
    if (main)
      MainThread::ProcessPendingCalls();
    std::unique_lock lock(FSleepMutex);
    FSleepCond.wait_for(lock, std::chrono::milliseconds(10), [this] { return FOpenReport != 0; });
  }
  if (FOpenReport < 0) {
    // The reading thread has cleaned up; it ends now.
    FReadThread.join();
    return false;
  }
  if (!HasVideo() && !FSettings.DisableDisplay)
    FSoundDisplayMode = FSettings.SoundDisplayMode;
  try {
    FRefreshThread = std::thread([this] {
      RunGuarded("RefreshThread", [this] {
        // Asks the play thread for a refresh whenever none is pending.
        while (!FAbort) {
          if (!RefreshPending.exchange(true))
            FOwner.EngineRefreshRequest();
          SleepMs(FSoundDisplayMode && !HasVideo() ? FSettings.RefreshPeriodMs : 5);
        }
      });
    });
  } catch (const std::system_error &) {
    FOwner.EngineError("SDL_CreateThread() failed.");
    Close();
    return false;
  }
  return true;
}

void TPlayFileState::Close() {
  FAbort = true;
  FAudioQ.Abort();
  FVideoQ.Abort();
  FSubtitleQ.Abort();
  {
    std::lock_guard lock(FPictQMutex);
    FPictQCond.notify_all();
  }
  {
    std::lock_guard lock(FSubPQMutex);
    FSubPQCond.notify_all();
  }
  {
    std::lock_guard lock(FSleepMutex);
    FSleepCond.notify_all();
  }
  // Waiters of a seek or a picture get their answer.
  FShared.SeekDone.Set();
  FShared.FrameReady.Set();
  if (FReadThread.joinable())
    FReadThread.join();
  if (FRefreshThread.joinable())
    FRefreshThread.join();
  CloseStreams();
  std::lock_guard lock(FPictQMutex);
  for (auto &vp : FPictQ)
    vp.Frame.reset();
  FPictQSize = 0;
}

void TPlayFileState::TogglePause() {
  if (!FShared.SeekDone.WaitFor(std::chrono::milliseconds(250)))
    FShared.SeekDone.Set();
  if (FPaused) {
    std::lock_guard lock(FClockMutex);
    const double now = Now();
    // The time spent paused moves the picture timer on; a source that
    // cannot pause its reading (a live stream) jumps to the present.
    if (FCurrentPts != 0 || FCurrentPtsDrift != 0)
      FFrameTimer += now - (FCurrentPts - FCurrentPtsDrift);
    if (FReadPauseReturn != AVERROR(ENOSYS))
      FCurrentPts = FCurrentPtsDrift + now;
    FCurrentPtsDrift = FCurrentPts - now;
    FPaused = false;
    WakeSleepers();
  } else {
    if (HasVideo() && !FShared.FrameReady.WaitFor(std::chrono::milliseconds(250)))
      FShared.FrameReady.Set();
    // A refresh under way finishes first: once paused, pictures made while
    // playing stay queued.
    std::lock_guard refresh(FRefreshMutex);
    FPaused = true;
  }
}

void TPlayFileState::RequestSeek(int64_t target, int64_t relative, int flags, bool wait) {
  if (FAbort)
    return;
  {
    // A pending request is replaced: the reading thread takes the newest.
    std::lock_guard lock(FSeekMutex);
    FShared.Seeking = true;
    FSeekPos = target;
    FSeekRel = relative;
    FSeekFlags = flags & 15;
    ++FSeekSerial;
    FShared.SeekDone.Reset();
    FSeekReq = true;
  }
  WakeSleepers();
  if (!wait)
    return;
  WaitPumping([this] { return FShared.SeekDone.IsSet(); }, std::chrono::milliseconds(100));
  if (HasVideo())
    WaitPumping([this] { return FShared.FrameReady.IsSet(); }, std::chrono::milliseconds(100));
}

// ---------------------------------------------------------------- clocks

double TPlayFileState::AudioClockLocked() const {
  const int bytesPerSecond = FAudioRate * 2 * FAudioChannels;
  if (bytesPerSecond <= 0)
    return FAudioClock;
  const double handedOver = FAudioClock - static_cast<double>(FAudioBufSize - FAudioBufIndex) / bytesPerSecond;
  const int64_t callback = FAudioCallbackTime;
  if (FPaused || !callback)
    return handedOver;
  // Between two callbacks the device plays what the last one handed over:
  // the clock runs on from where that started instead of jumping a buffer
  // at a time.
  const double playing = handedOver - static_cast<double>(FAudioHwSize) / bytesPerSecond +
                         static_cast<double>(ff.av_gettime_relative() - callback) / 1000000.0;
  return std::min(playing, handedOver);
}

double TPlayFileState::VideoClockLocked() const {
  if (FPaused)
    return FCurrentPts;
  if (FCurrentPtsDrift != 0)
    return Now() + FCurrentPtsDrift;
  return FStartTime == kNoTime ? 0.0 : static_cast<double>(FStartTime) / 1000000.0;
}

bool TPlayFileState::AudioIsMaster() const {
  return FSettings.SyncType == 0 && FAudioStream;
}

double TPlayFileState::MasterClockLocked() const {
  switch (FSettings.SyncType) {
  case 1:
    return FVideoStream ? VideoClockLocked() : AudioClockLocked();
  case 2:
    return FExternalClock + static_cast<double>(ff.av_gettime_relative() - FExternalClockTime) * 0.000001;
  default:
    return FAudioStream ? AudioClockLocked() : VideoClockLocked();
  }
}

double TPlayFileState::AudioClock() {
  std::lock_guard lock(FClockMutex);
  return AudioClockLocked();
}

double TPlayFileState::VideoClock() {
  std::lock_guard lock(FClockMutex);
  return VideoClockLocked();
}

double TPlayFileState::ExternalClock() {
  std::lock_guard lock(FClockMutex);
  return FExternalClock + static_cast<double>(ff.av_gettime_relative() - FExternalClockTime) * 0.000001;
}

double TPlayFileState::MasterClock() {
  std::lock_guard lock(FClockMutex);
  return MasterClockLocked();
}

bool TPlayFileState::DrainedAtEnd() {
  if (!FDrained)
    return false;
  if (!HasVideo())
    return true;
  std::lock_guard lock(FPictQMutex);
  return FVideoDecoderDone && FPictQSize == 0;
}
