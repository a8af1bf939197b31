/*
 * Drives one media file at a time on two threads of its own. Open builds a TPlayFileState, reports
 * psPlay and starts an event thread and a play thread sharing one TPlayEventRing. The play thread
 * handles requests from FRequests (quit, resize, refresh, aspect) under FMutex; the event thread
 * takes entries off the ring and calls the user's handlers, on the main thread when
 * FTriggerEventInMainThread is set. State notices pass FNoticeMutex and are held in FEarlyNotices
 * until psPlay went out. Stop posts quit and waits, closing the file directly when the play thread
 * does not answer. SDL subsystems are started per Open and quit on the main thread.
 */
#include "player/FFPlay.h"

#include "core/FFmpegLoader.h"
#include "core/FFmpegLogger.h"
#include "core/MainThread.h"
#include "core/StrFormat.h"
#include "probe/AVProbe.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace {

// Names longer than this are refused: the libraries took at most this many
// characters, and a shortened name could open another file.
constexpr size_t kMaxFileNameChars = 1024;

// The same mask goes to init and quit, so each start is matched by one stop.
constexpr uint32_t kSDLSubsystems = SDL_INIT_AUDIO | SDL_INIT_EVENTS | SDL_INIT_TIMER;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "é.mp4" (C3 A9 2E 6D 70 34)
// counts 5.
size_t CharacterCount(const std::string &utf8) {
  size_t count = 0;
  for (const unsigned char c : utf8)
    if ((c & 0xC0) != 0x80)
      ++count;
  return count;
}

// Waits for done in short steps; on the main thread pending main-thread
// calls run meanwhile.
void WaitPumping(const std::function<bool()> &done) {
  // Pumping keeps main-thread calls that the awaited thread posts (SDL quit, handlers run in the
  // main thread) from blocking it forever.
  const bool main = MainThread::IsMainThread();
  while (!done()) {
    if (main)
      MainThread::WaitAndProcess(std::chrono::milliseconds(10));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

} // namespace

// ---------------------------------------------------------------- play requests

void TCustomPlayer::TPlayRequests::Post(const TPlayRequest &request) {
  // notify_one suffices: only the play thread calls Wait.
  std::lock_guard lock(FMutex);
  FItems.push_back(request);
  FCond.notify_one();
}

// Blocks until a request is queued and takes the oldest, so requests run in the order posted.
TCustomPlayer::TPlayRequest TCustomPlayer::TPlayRequests::Wait() {
  std::unique_lock lock(FMutex);
  FCond.wait(lock, [this] { return !FItems.empty(); });
  const TPlayRequest request = FItems.front();
  FItems.pop_front();
  return request;
}

void TCustomPlayer::TPlayRequests::Clear() {
  std::lock_guard lock(FMutex);
  FItems.clear();
}

// ---------------------------------------------------------------- life

TCustomPlayer::TCustomPlayer() : FAVProbe(std::make_unique<TAVProbe>()) {}

TCustomPlayer::~TCustomPlayer() {
  Shutdown();
}

// The handlers go first, so that stopping calls none of them. Event threads retired while inside a
// handler are joined here.
void TCustomPlayer::Shutdown() {
  {
    std::lock_guard lock(FFieldMutex);
    FOnFileOpen = nullptr;
    FOnPosition = nullptr;
    FOnState = nullptr;
    FOnHook = nullptr;
  }
  Stop(true);
  JoinThreads();
  for (auto &session : FRetiredEvents) {
    WaitPumping([&] { return session.Done->load(); });
    session.Thread.join();
  }
  FRetiredEvents.clear();
  DetachProbe();
}

bool TCustomPlayer::LoadAVLib(const std::string &libPath) {
  FFLoader().SetLibPath(libPath);
  if (!FFLoader().LoadLibs(PLAYER_LIBS)) {
    SetLastErrMsg(FFLoader().LastErrMsg());
    return false;
  }
  return true;
}

bool TCustomPlayer::AVLibLoaded() const {
  return FFLoader().LibsLoaded(PLAYER_LIBS);
}

// Returns a copy of the shared pointer, so the caller keeps the state alive even when CloseFile
// drops FState meanwhile.
std::shared_ptr<TPlayFileState> TCustomPlayer::State() const {
  std::lock_guard lock(FStateLock);
  return FState;
}

void TCustomPlayer::SetLastErrMsg(const std::string &text) {
  std::lock_guard lock(FFieldMutex);
  FLastErrMsg = text;
}

std::string TCustomPlayer::LastErrMsg() const {
  std::lock_guard lock(FFieldMutex);
  return FLastErrMsg;
}

std::string TCustomPlayer::FileName() const {
  std::lock_guard lock(FFieldMutex);
  return FFileName;
}

void TCustomPlayer::Fail(const std::string &text) {
  SetLastErrMsg(text);
  FFLogger().Log(this, llError, text);
}

// ---------------------------------------------------------------- SDL

bool TCustomPlayer::StartSDL(TFrameSink *window) {
  std::lock_guard lock(PlayerSDLLock());
  // A named driver is a hint: SDL_AUDIODRIVER in the environment wins.
  if (FAudioDriver == adDirectSound)
    ff.SDL_SetHint(SDL_HINT_AUDIODRIVER, "pulseaudio");
  else if (FAudioDriver == adWaveOut)
    ff.SDL_SetHint(SDL_HINT_AUDIODRIVER, "alsa");
  // SDL would turn SIGINT and SIGTERM into quit events nobody reads.
  ff.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (ff.SDL_InitSubSystem(kSDLSubsystems) != 0) {
    Fail(Format("Could not initialize SDL with ScreenHandle(%u): %s",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(window)), ff.SDL_GetError()));
    return false;
  }
  // Set only on success, so ShutSDL quits only what was started.
  FSDLStarted = true;
  const char *driver = ff.SDL_GetCurrentAudioDriver();
  ff.av_log(nullptr, AV_LOG_DEBUG, "using audio driver: %s\n", driver ? driver : "");
  return true;
}

void TCustomPlayer::ShutSDL() {
  // exchange makes ShutSDL run once per start, although the play thread, Stop and the failure
  // paths all call it.
  if (!FSDLStarted.exchange(false))
    return;
  // SDL's subsystems are counted per start; they start and stop in the
  // main thread only, where other SDL users start and stop theirs.
  auto quit = [] {
    std::lock_guard lock(PlayerSDLLock());
    ff.SDL_QuitSubSystem(kSDLSubsystems);
  };
  if (MainThread::IsMainThread())
    quit();
  else
    MainThread::PostToMainThread(quit);
}

// ---------------------------------------------------------------- operations

bool TCustomPlayer::Open(const std::string &fileName, TFrameSink *window, bool paused) {
  if (!AVLibLoaded()) {
    Fail("libav or libsdl not loaded.");
    return false;
  }
  Stop(true);
  if (CharacterCount(fileName) > kMaxFileNameChars) {
    Fail(ErrorText(fileName, AVERROR(ENAMETOOLONG)));
    return false;
  }
  if (!StartSDL(window))
    return false;
  // A quit left over from the previous Stop would end the new play thread at once.
  FRequests.Clear();
  {
    std::lock_guard lock(FNoticeMutex);
    FPlayStarted = false;
    FEarlyNotices.clear();
  }
  // Each open has its own ring; the threads hold their own pointer to it, so a retired event
  // thread keeps the ring it drains.
  FRing = std::make_shared<TPlayEventRing>();
  // The sink's resize notices reach the play thread from now on.
  FWindow = window;
  if (window)
    window->SetListener(this);

  TPlaySettings settings = DecodeSettings;
  if (settings.DisableDisplay)
    settings.DisableVideo = true;
  settings.ForcedFormat = ForcedFormat;
  settings.StartPosition = StartPosition;
  // SeekDone and FrameReady start set, so no waiter blocks on what is left from the last file.
  FShared.Step = false;
  FShared.Seeking = false;
  FShared.SeekDone.Set();
  FShared.FrameReady.Set();
  // Fresh converters for the new file, before its video thread can hook.
  ResetConverter(FShared.HookRGB);
  ResetConverter(FCaptureRGB);
  TPlayOwner &owner = *this;
  auto state = std::make_shared<TPlayFileState>(owner, FShared, settings, window);
  // On failure everything done so far is undone in reverse: listener, state, SDL, ring.
  if (!state->Open(fileName, paused)) {
    if (window)
      window->SetListener(nullptr);
    state.reset();
    ShutSDL();
    FRing.reset();
    return false;
  }
  {
    std::lock_guard lock(FFieldMutex);
    FFileName = fileName;
  }
  {
    std::lock_guard lock(FStateLock);
    FState = state;
  }
  // FProbeState keeps the state alive after the file closes, so the picture counters still answer.
  FProbeState = state;
  FAVProbe->AttachContext(state->Input());
  FHasLastPosition = false;
  FEndForgotten = false;
  RaiseFileOpen(*state, window);
  // Playing is reported before Open returns, so that it comes before what
  // the caller does next (a Pause at once).
  {
    // psPlay goes first, and the notices held back meanwhile follow in their order.
    std::lock_guard lock(FNoticeMutex);
    StateNoticeLocked(FRing.get(), psPlay);
    FPlayStarted = true;
    for (const TPlayState early : FEarlyNotices)
      EngineNoticeLocked(FRing.get(), early);
    FEarlyNotices.clear();
  }

  // Reset before the play thread starts; the thread sets it as its last step.
  FPlayDone.Reset();
  try {
    auto done = std::make_shared<std::atomic<bool>>(false);
    FEvents.Ring = FRing;
    FEvents.Done = done;
    // The event thread is started first, so it already reads the ring when the play thread starts
    // filling it.
    FEvents.Thread = std::thread([this, ring = FRing, done] { EventThreadMain(ring, done); });
    FEventThreadId = FEvents.Thread.get_id();
    FPlayThread = std::thread([this, ring = FRing] { PlayThreadMain(ring); });
  } catch (const std::system_error &) {
    Fail("SDL_CreateThread() failed.");
    {
      std::lock_guard lock(FMutex);
      CloseFile();
    }
    // An event thread that did start gets psStop, which ends it, and is then joined.
    if (FEvents.Thread.joinable()) {
      StateNotice(FRing.get(), psStop);
      JoinThreads();
    }
    // Set so that a later Stop finds no play thread to wait for.
    FPlayDone.Set();
    ShutSDL();
    return false;
  }
  return true;
}

void TCustomPlayer::RaiseFileOpen(TPlayFileState &state, TFrameSink *window) {
  // The handler may change the screen size through width and height. FHandlerDepth marks that a
  // handler runs, so JoinThreads called from it does not join. Image sequences report a duration
  // of 0.
  auto raise = [&] {
    const TFileOpenEvent handler = OnFileOpen();
    if (!handler)
      return;
    const int64_t duration = state.IsImageSequence() ? 0 : state.Duration();
    int width = FShared.ScreenWidth, height = FShared.ScreenHeight;
    ++FHandlerDepth;
    try {
      handler(this, duration, state.VideoWidth(), state.VideoHeight(), width, height);
    } catch (const std::exception &e) {
      FFLogger().Log(this, llError, e.what());
    }
    --FHandlerDepth;
    FShared.ScreenWidth = width;
    FShared.ScreenHeight = height;
  };
  if (FTriggerEventInMainThread)
    MainThread::CallInMainThread(raise);
  else
    raise();
  // When no handler set a size, the window's own area is used.
  if (window && (FShared.ScreenWidth == 0 || FShared.ScreenHeight == 0)) {
    int width = 0, height = 0;
    double ratio = 1.0;
    window->AreaSize(width, height, ratio);
    FShared.ScreenWidth = width;
    FShared.ScreenHeight = height;
  }
}

void TCustomPlayer::Stop(bool wait) {
  if (auto state = State()) {
    // A paused file is resumed and the step flag cleared before quit is posted.
    if (state->Paused()) {
      state->TogglePause();
      FShared.Step = false;
    }
    FRequests.Post({TPlayRequest::prQuit});
  }
  // Without wait only quit is posted; this is how the play thread stops itself.
  if (!wait)
    return;
  // The play thread cannot wait for itself (it stops without waiting).
  if (FPlayThread.joinable() && FPlayThread.get_id() == std::this_thread::get_id())
    return;
  if (FPlayThread.joinable()) {
    const bool main = MainThread::IsMainThread();
    int tries = 0;
    // Each round waits up to 100 ms for the play thread and then tries FMutex. Rounds 1 to 10 only
    // post quit again, and so do rounds 11 to 20 while no read is in progress. After that (from
    // round 11 during a read) the file is closed here, under FMutex.
    for (;;) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      while (!FPlayDone.IsSet() && std::chrono::steady_clock::now() < until) {
        if (main)
          MainThread::WaitAndProcess(std::chrono::milliseconds(10));
        else
          FPlayDone.WaitFor(std::chrono::milliseconds(10));
      }
      if (FPlayDone.IsSet())
        break;
      // Try the component mutex for 100 ms (in steps: timed locks are not
      // understood by the thread checker).
      std::unique_lock lock(FMutex, std::defer_lock);
      for (int step = 0; step < 100 && !lock.try_lock(); ++step)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!lock.owns_lock())
        continue;
      auto state = State();
      // The play thread breaks out as soon as it finds no state.
      if (!state)
        continue; // closed meanwhile: the play thread ends now
      ++tries;
      if ((tries <= 10 || !state->ReadingInProgress()) && tries <= 20) {
        FRequests.Post({TPlayRequest::prQuit});
        continue;
      }
      // The play thread does not get to the request: close directly. It
      // finds no file at its next request and ends.
      CloseFile();
      FRequests.Post({TPlayRequest::prQuit});
    }
  }
  JoinThreads();
  DetachProbe();
  ShutSDL();
}

void TCustomPlayer::JoinThreads() {
  const auto self = std::this_thread::get_id();
  // A quit is posted again so that a play thread waiting for requests wakes even if its queue was
  // cleared.
  if (FPlayThread.joinable() && FPlayThread.get_id() != self) {
    FRequests.Post({TPlayRequest::prQuit});
    WaitPumping([this] { return FPlayDone.IsSet(); });
    FPlayThread.join();
  }
  // An event thread that waits for this very call (Stop from inside one of
  // its handlers) is joined later.
  const bool insideHandler = (MainThread::IsMainThread() && FHandlerDepth > 0) || self == FEventThreadId;
  if (FEvents.Thread.joinable()) {
    if (insideHandler) {
      // The retired thread is joined by a later call from outside a handler, or by Shutdown.
      FRetiredEvents.push_back(std::move(FEvents));
    } else {
      WaitPumping([this] { return FEvents.Done->load(); });
      FEvents.Thread.join();
    }
    FEvents = {};
    FEventThreadId = {};
  }
  if (!insideHandler) {
    for (auto &session : FRetiredEvents) {
      WaitPumping([&] { return session.Done->load(); });
      session.Thread.join();
    }
    FRetiredEvents.clear();
  }
}

// Closes the probe's view of the input and drops the state it kept alive.
void TCustomPlayer::DetachProbe() {
  if (!FProbeState)
    return;
  FAVProbe->Close();
  FProbeState.reset();
}

void TCustomPlayer::Pause() {
  auto state = State();
  if (!state || state->Paused())
    return;
  state->TogglePause();
  FShared.Step = false;
  StateNotice(FRing.get(), psPause);
}

void TCustomPlayer::Resume() {
  auto state = State();
  if (!state || !state->Paused())
    return;
  // The step flag goes before the pause lifts: a picture decoded at that
  // moment would otherwise take itself for a step and pause again.
  FShared.Step = false;
  state->TogglePause();
  StateNotice(FRing.get(), psResume);
}

// exchange returns the previous flag, so several steps before the picture arrives give only one
// psStep notice.
void TCustomPlayer::StepToNextFrame() {
  auto state = State();
  // The step flag first: the picture the resume lets through is the step's.
  const bool stepping = FShared.Step.exchange(true);
  if (state && state->Paused())
    state->TogglePause();
  if (!stepping)
    StateNotice(FRing.get(), psStep);
}

void TCustomPlayer::Seek(int seekFlags, int64_t position, bool wait) {
  auto state = State();
  if (!state)
    return;
  // Byte positions are passed on unclamped, without start time.
  if (seekFlags & SEEK_FLAG_BYTE) {
    state->RequestSeek(position, 0, seekFlags, wait);
    return;
  }
  // A file without a known duration is not limited (it would always go
  // back to the start).
  if (state->Duration() > 0)
    position = std::min(position, state->Duration());
  // Positions at or before the start pass 1 as the second argument.
  const int64_t relative = position <= 0 ? 1 : 0;
  // Positions count from the start of the file. For example, with a duration of 60,000,000 and a
  // start of 1,400,000, a request for 90,000,000 is clamped to 60,000,000 and becomes 61,400,000.
  if (state->StartTime() != kNoTime)
    position += state->StartTime();
  state->RequestSeek(position, relative, seekFlags, wait);
}

// The bitmap is made once and reused; it belongs to the player. With no file it is emptied, and
// pts stays -1 unless Capture sets it.
TBitmap24 *TCustomPlayer::CurrentFrame(int64_t &pts) {
  if (!FCaptureRGB.Bitmap)
    FCaptureRGB.Bitmap = std::make_unique<TBitmap24>();
  TBitmap24 *bitmap = FCaptureRGB.Bitmap.get();
  pts = -1;
  auto state = State();
  if (!state) {
    bitmap->SetSize(0, 0);
    return bitmap;
  }
  state->Capture(*bitmap, FCaptureRGB, pts);
  return bitmap;
}

bool TCustomPlayer::IsPaused() const {
  auto state = State();
  // Without a file the player counts as paused.
  return !state || state->Paused();
}

int64_t TCustomPlayer::DroppedPictures() const {
  auto state = State();
  // After the file closes, the last file's counters come from FProbeState; 0 before any file.
  return state ? state->DroppedPictures.load() : FProbeState ? FProbeState->DroppedPictures.load() : 0;
}

int64_t TCustomPlayer::SkippedPictures() const {
  auto state = State();
  return state ? state->SkippedPictures.load() : FProbeState ? FProbeState->SkippedPictures.load() : 0;
}

int64_t TCustomPlayer::ShownPictures() const {
  auto state = State();
  return state ? state->ShownPictures.load() : FProbeState ? FProbeState->ShownPictures.load() : 0;
}

// ---------------------------------------------------------------- properties

std::string TCustomPlayer::About() const {
  std::lock_guard lock(FFieldMutex);
  return FAbout;
}

void TCustomPlayer::SetAbout(const std::string &text) {
  std::lock_guard lock(FFieldMutex);
  FAbout = text;
}

void TCustomPlayer::SetAspectRatio(float ratio) {
  // Only a real change with a file open asks the play thread to redraw.
  if (FShared.AspectRatio.exchange(ratio) != ratio && State())
    FRequests.Post({TPlayRequest::prAspect});
}

void TCustomPlayer::SetAudioVolume(int volume) {
  // Volume is kept in the range 0 to 128.
  FShared.AudioVolume = std::clamp(volume, 0, 128);
}

TFileOpenEvent TCustomPlayer::OnFileOpen() const {
  // Handlers are copied under the lock and called outside it, so a handler may set another
  // handler.
  std::lock_guard lock(FFieldMutex);
  return FOnFileOpen;
}
void TCustomPlayer::SetOnFileOpen(TFileOpenEvent handler) {
  std::lock_guard lock(FFieldMutex);
  FOnFileOpen = std::move(handler);
}
TPositionEvent TCustomPlayer::OnPosition() const {
  std::lock_guard lock(FFieldMutex);
  return FOnPosition;
}
void TCustomPlayer::SetOnPosition(TPositionEvent handler) {
  std::lock_guard lock(FFieldMutex);
  FOnPosition = std::move(handler);
}
TPlayStateEvent TCustomPlayer::OnState() const {
  std::lock_guard lock(FFieldMutex);
  return FOnState;
}
void TCustomPlayer::SetOnState(TPlayStateEvent handler) {
  std::lock_guard lock(FFieldMutex);
  FOnState = std::move(handler);
}
THookEvent TCustomPlayer::OnHook() const {
  std::lock_guard lock(FFieldMutex);
  return FOnHook;
}
void TCustomPlayer::SetOnHook(THookEvent handler) {
  std::lock_guard lock(FFieldMutex);
  FOnHook = std::move(handler);
}

// ---------------------------------------------------------------- engine side

void TCustomPlayer::EngineStateNotice(TPlayState state) {
  // Until Open has reported psPlay, notices wait, so that the events keep
  // their order.
  std::lock_guard lock(FNoticeMutex);
  if (!FPlayStarted) {
    FEarlyNotices.push_back(state);
    return;
  }
  EngineNoticeLocked(FRing.get(), state);
}

void TCustomPlayer::EngineNoticeLocked(TPlayEventRing *ring, TPlayState state) {
  // The pause after the first picture of an open paused is old news once
  // the file was resumed.
  if (state == psPause && !IsPaused())
    return;
  StateNoticeLocked(ring, state);
}

void TCustomPlayer::EngineRefreshRequest() {
  FRequests.Post({TPlayRequest::prRefresh});
}

bool TCustomPlayer::EngineHookWanted() {
  // FHook is checked first, so frames skip the lock when hooking is off.
  if (!FHook)
    return false;
  std::lock_guard lock(FFieldMutex);
  return static_cast<bool>(FOnHook);
}

void TCustomPlayer::EngineHook(TBitmap24 &bitmap, int64_t pts) {
  const THookEvent handler = OnHook();
  if (handler)
    handler(this, &bitmap, pts);
}

void TCustomPlayer::EngineError(const std::string &text) {
  Fail(text);
}

void TCustomPlayer::SinkResized(int width, int height) {
  // Resize notices come from the sink; the play thread applies them under FMutex.
  FRequests.Post({TPlayRequest::prResize, width, height});
}

void TCustomPlayer::StateNotice(TPlayEventRing *ring, TPlayState state) {
  std::lock_guard lock(FNoticeMutex);
  StateNoticeLocked(ring, state);
}

void TCustomPlayer::StateNoticeLocked(TPlayEventRing *ring, TPlayState state) {
  // The last state and the queued reports change together, so that they
  // keep the order of the notices.
  FLastState = state;
  if (!ring)
    return;
  // Without a state handler only psStop is queued, as end-of-events, so that the event thread
  // still ends.
  if (OnState())
    ring->Put(TPlayEventRing::ekState, state, 0);
  else if (state == psStop)
    ring->Put(TPlayEventRing::ekEndOfEvents, state, 0);
}

void TCustomPlayer::PositionUpdate(TPlayEventRing &ring, TPlayFileState &state) {
  if (state.IsImageSequence())
    return;
  const int64_t start = state.StartTime() == kNoTime ? 0 : state.StartTime();
  const double clock = state.HasVideo() ? state.VideoClock() : state.AudioClock();
  // The clock is in seconds, the position in microseconds. For example, a clock of 12.3456785 with
  // start 0 gives 12,345,679.
  int64_t position = std::llround(clock * 1000000.0) - start;
  const int64_t duration = state.Duration();
  // A sound-only file at the end of its audio counts as at the end of the file.
  if (!state.HasVideo() && state.AudioDuration() > 0 && position >= state.AudioDuration() && position < duration)
    position = duration;
  if (duration > 0 && position >= duration) {
    position = duration;
    // Forget the last report once, so that the end itself is reported.
    if (!FEndForgotten) {
      FHasLastPosition = false;
      FEndForgotten = true;
    }
  } else {
    FEndForgotten = false;
  }
  // Moves of 10,000 µs (10 ms) or less are not reported.
  if (!FHasLastPosition || std::llabs(position - FLastPosition) > 10000) {
    FLastPosition = position;
    FHasLastPosition = true;
    if (OnPosition())
      ring.Put(TPlayEventRing::ekPosition, psPlay, position);
  }
  if (!state.IsLiveCapture() && !state.EndReported() && state.DrainedAtEnd()) {
    // With video the end is reported once (a new picture clears the mark);
    // a sound-only file keeps reporting it while it stays at its end.
    if (state.HasVideo())
      state.SetEndReported();
    StateNotice(&ring, psEnd);
  }
  if (PlayLength != kNoTime) {
    // With StartPosition 5,000,000 and PlayLength 10,000,000 the range ends at 15,000,000.
    // EndAction 2 seeks back to 5,000,000; without StartPosition it seeks to 0 with SEEK_FLAG_ANY.
    // Any other action stops without waiting, as this runs on the play thread.
    const int64_t rangeEnd = StartPosition != kNoTime ? StartPosition + PlayLength : PlayLength;
    if (position >= rangeEnd) {
      if (EndAction == 2)
        Seek(StartPosition != kNoTime ? 0 : SEEK_FLAG_ANY, StartPosition != kNoTime ? StartPosition : 0);
      else
        Stop(false);
    }
  }
}

void TCustomPlayer::CloseFile() {
  std::shared_ptr<TPlayFileState> state;
  {
    std::lock_guard lock(FStateLock);
    // The state is taken out under FStateLock, so State() returns nullptr from then on. The close
    // itself runs outside that lock.
    state = std::move(FState);
    FState.reset();
  }
  if (!state)
    return;
  // No resize notice may reach a player that is going away.
  if (FWindow)
    FWindow->SetListener(nullptr);
  state->Close();
  if (FWindow)
    FWindow->Clear();
  FShared.Seeking = false;
  FShared.Step = false;
}

void TCustomPlayer::PlayThreadMain(std::shared_ptr<TPlayEventRing> ring) {
  for (;;) {
    const TPlayRequest request = FRequests.Wait();
    // Every request runs under FMutex, so Stop's direct close never overlaps with one.
    std::lock_guard lock(FMutex);
    auto state = State();
    // With no file (closed by Stop), any request ends the thread.
    if (!state)
      break;
    try {
      if (request.Kind == TPlayRequest::prQuit) {
        CloseFile();
        break;
      }
      switch (request.Kind) {
      case TPlayRequest::prResize:
        FShared.ScreenWidth = request.Width;
        FShared.ScreenHeight = request.Height;
        if (state->Paused())
          state->Display();
        break;
      case TPlayRequest::prRefresh:
        state->Refresh();
        state->RefreshPending = false;
        PositionUpdate(*ring, *state);
        break;
      case TPlayRequest::prAspect:
        state->Display();
        break;
      default:
        break;
      }
    } catch (const std::exception &e) {
      FFLogger().Log(this, llFatal, std::string("PlayThread Exception: ") + e.what());
      CloseFile();
      break;
    }
  }
  // psStop ends the event thread. FPlayDone is set last, after SDL's quit was done or posted.
  StateNotice(ring.get(), psStop);
  ShutSDL();
  FPlayDone.Set();
}

void TCustomPlayer::Raise(const std::function<void()> &call) {
  try {
    // The depth is lowered on the way out too when the handler throws, so JoinThreads does not
    // take the main thread for a handler caller later.
    if (FTriggerEventInMainThread) {
      MainThread::CallInMainThread([&] {
        ++FHandlerDepth;
        try {
          call();
        } catch (...) {
          --FHandlerDepth;
          throw;
        }
        --FHandlerDepth;
      });
    } else {
      call();
    }
  } catch (const std::exception &e) {
    FFLogger().Log(this, llError, e.what());
  } catch (...) {
    FFLogger().Log(this, llError, "an event handler failed");
  }
}

void TCustomPlayer::EventThreadMain(std::shared_ptr<TPlayEventRing> ring, std::shared_ptr<std::atomic<bool>> done) {
  for (;;) {
    const TPlayEventRing::TEntry entry = ring->Take();
    // An empty ring waits for its signal and then looks again.
    if (entry.Kind == TPlayEventRing::ekNone) {
      ring->Signal().Wait();
      continue;
    }
    if (entry.Kind == TPlayEventRing::ekEndOfEvents)
      break;
    if (entry.Kind == TPlayEventRing::ekPosition) {
      Raise([&] {
        if (const TPositionEvent handler = OnPosition())
          handler(this, entry.Pts);
      });
    } else {
      Raise([&] {
        if (const TPlayStateEvent handler = OnState())
          handler(this, entry.State);
      });
      // psStop is the last event of a session, whether or not a handler saw it.
      if (entry.State == psStop)
        break;
    }
  }
  *done = true;
}
