#pragma once
// The player component (TCustomPlayer, published as VUDOdadud): plays one
// media file at a time into a frame sink (a video widget) with sound through
// SDL, and offers open, stop, pause, resume, single-frame step, seek and
// capture of the shown picture. It turns the engine's notices into the
// events OnFileOpen, OnPosition, OnState and OnHook.
//
// Threads: every operation is meant for the main thread (the thread that
// drains MainThread's queue). Per open file the component runs a play
// thread (it handles the refresh, resize, aspect and quit requests while
// holding the component mutex) and an event thread (it raises OnPosition
// and OnState, in the main thread through MainThread::CallInMainThread when
// TriggerEventInMainThread is set, else on itself); the engine adds its
// own (PlayState.h). OnFileOpen runs in the main thread during Open; OnHook
// runs on the engine's video thread with the bitmap's canvas locked.
// Waiting operations (Open, Stop with wait, Seek with wait) run the main
// thread's pending calls while they wait, so a synchronised event cannot
// deadlock them. Every thread is joined, never detached; destroying the
// component stops the file and joins them. Several players may live at
// once; each opens its own SDL audio device.
//
// Handlers must not destroy the component; Stop with wait from inside an
// OnHook handler would wait for itself and is not allowed.

#include "core/Bitmap24.h"
#include "core/FFBaseComponent.h"
#include "core/FFUtils.h"
#include "player/FrameSink.h"
#include "player/PlayState.h"
#include "player/PlayerTypes.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TAVProbe;
class TCustomPlayer;

// Event types; the sender is always the component itself.
using TFileOpenEvent = std::function<void(TCustomPlayer *sender, int64_t duration, int frameWidth, int frameHeight,
                                          int &screenWidth, int &screenHeight)>;
using TPositionEvent = std::function<void(TCustomPlayer *sender, int64_t pts)>;
using TPlayStateEvent = std::function<void(TCustomPlayer *sender, TPlayState state)>;
using THookEvent = std::function<void(TCustomPlayer *sender, TBitmap24 *bitmap, int64_t pts)>;

// SDL's audio driver: SDL's choice, or a named one ("dsound" and "waveout"
// of old stand for PulseAudio and ALSA). A driver named in the environment
// (SDL_AUDIODRIVER) wins over the property.
enum TAudioDriver { adDefault, adDirectSound, adWaveOut };
// Kept for the settings it publishes: pictures are drawn by the frame sink,
// SDL's video is not used.
enum TVideoDriver { vdDefault, vdDirectDraw, vdGDI };

// Seek flags (Seek): backward, position in bytes, any picture (not only key
// pictures), position in pictures.
constexpr int SEEK_FLAG_BACKWARD = 1;
constexpr int SEEK_FLAG_BYTE = 2;
constexpr int SEEK_FLAG_ANY = 4;
constexpr int SEEK_FLAG_FRAME = 8;

class TCustomPlayer : public TFFBaseComponent, private TPlayOwner, private TFrameSinkListener {
public:
  TCustomPlayer();
  // Shutdown().
  ~TCustomPlayer() override;

  // Loads the media libraries and SDL from the folder (the player's set);
  // false with the loader's text in LastErrMsg.
  bool LoadAVLib(const std::string &libPath);
  bool AVLibLoaded() const;

  // Opens and plays fileName into window (may be nullptr: nothing is shown,
  // the clocks, events, hook and capture work all the same). With paused,
  // the first picture is shown and psPause reported. False with the reason
  // in LastErrMsg; any file open before is stopped first.
  bool Open(const std::string &fileName, TFrameSink *window = nullptr, bool paused = false);
  // Ends the file: with wait, returns when the play and event threads have
  // ended (psStop delivered); without, only asks.
  void Stop(bool wait);
  void Pause();
  void Resume();
  // Shows the next picture and pauses again.
  void StepToNextFrame();
  // Seeks to position microseconds from the file start (a byte offset with
  // SEEK_FLAG_BYTE). Nothing without a file.
  void Seek(int seekFlags, int64_t position, bool wait = false);
  // The shown picture (owned by the component, overwritten by the next
  // call) and its time in microseconds from the file start; an empty
  // bitmap and -1 without a file.
  TBitmap24 *CurrentFrame(int64_t &pts);
  // True when no file is open or it is paused.
  bool IsPaused() const;

  std::string LastErrMsg() const;
  std::string FileName() const;
  TFrameSink *WindowHandle() const { return FWindow; }
  // The probe of the open file (its facts stay readable until the next
  // Open, Stop with wait, or the component's end).
  TAVProbe *AVProbe() const { return FAVProbe.get(); }
  TPlayState LastState() const { return FLastState; }
  bool Seeking() const { return FShared.Seeking; }

  // Other settings, read at Open.
  std::string ForcedFormat;
  bool FullScreen = false;
  int DesktopWidth = 0, DesktopHeight = 0;
  int64_t StartPosition = kNoTime; // microseconds; the engine seeks there at open
  int64_t PlayLength = kNoTime;    // microseconds from StartPosition (or 0)
  int EndAction = 1;               // at the end of PlayLength: 1 stop, 2 loop back
  TPlaySettings DecodeSettings;    // decoding and display settings
  // Pictures dropped for lateness, skipped, and shown by the open file.
  int64_t DroppedPictures() const;
  int64_t SkippedPictures() const;
  int64_t ShownPictures() const;

protected:
  // Clears the handlers, stops with waiting and joins every thread.
  // Idempotent. A derived class calls it first thing in its destructor: the
  // engine's threads call the component's virtual functions until it
  // returns.
  void Shutdown();

  // ---- Properties (published by VUDOdadud) ----
  std::string About() const;
  void SetAbout(const std::string &text);
  std::string Version() const { return "2.3"; }
  float AspectRatio() const { return FShared.AspectRatio; }
  void SetAspectRatio(float ratio);
  TAudioDriver AudioDriver() const { return FAudioDriver; }
  void SetAudioDriver(TAudioDriver driver) { FAudioDriver = driver; }
  TVideoDriver VideoDriver() const { return FVideoDriver; }
  void SetVideoDriver(TVideoDriver driver) { FVideoDriver = driver; }
  // 0 ... 128; values outside are clamped.
  int AudioVolume() const { return FShared.AudioVolume; }
  void SetAudioVolume(int volume);
  bool Mute() const { return FShared.Mute; }
  void SetMute(bool mute) { FShared.Mute = mute; }
  bool DisableAudio() const { return DecodeSettings.DisableAudio; }
  void SetDisableAudio(bool value) { DecodeSettings.DisableAudio = value; }
  bool DisableVideo() const { return DecodeSettings.DisableVideo; }
  void SetDisableVideo(bool value) { DecodeSettings.DisableVideo = value; }
  bool DisableDisplay() const { return DecodeSettings.DisableDisplay; }
  void SetDisableDisplay(bool value) { DecodeSettings.DisableDisplay = value; }
  int FrameWidth() const { return DecodeSettings.FrameWidth; }
  void SetFrameWidth(int value) { DecodeSettings.FrameWidth = value; }
  int FrameHeight() const { return DecodeSettings.FrameHeight; }
  void SetFrameHeight(int value) { DecodeSettings.FrameHeight = value; }
  // Logical pixels of the display area; 0 takes the window's at open.
  int ScreenWidth() const { return FShared.ScreenWidth; }
  void SetScreenWidth(int value) { FShared.ScreenWidth = value; }
  int ScreenHeight() const { return FShared.ScreenHeight; }
  void SetScreenHeight(int value) { FShared.ScreenHeight = value; }
  bool Hook() const { return FHook; }
  void SetHook(bool value) { FHook = value; }
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool value) { FTriggerEventInMainThread = value; }
  // Setting a handler never waits for an event in progress.
  TFileOpenEvent OnFileOpen() const;
  void SetOnFileOpen(TFileOpenEvent handler);
  TPositionEvent OnPosition() const;
  void SetOnPosition(TPositionEvent handler);
  TPlayStateEvent OnState() const;
  void SetOnState(TPlayStateEvent handler);
  THookEvent OnHook() const;
  void SetOnHook(THookEvent handler);

private:
  // Requests for the play thread.
  struct TPlayRequest {
    enum TKind { prQuit, prResize, prRefresh, prAspect } Kind = prQuit;
    int Width = 0, Height = 0;
  };
  class TPlayRequests {
  public:
    void Post(const TPlayRequest &request);
    TPlayRequest Wait();
    void Clear();

  private:
    std::mutex FMutex;
    std::condition_variable FCond;
    std::deque<TPlayRequest> FItems;
  };
  // An event thread with the ring it drains.
  struct TEventSession {
    std::shared_ptr<TPlayEventRing> Ring;
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Done;
  };

  // TPlayOwner
  void EngineStateNotice(TPlayState state) override;
  void EngineRefreshRequest() override;
  bool EngineHookWanted() override;
  void EngineHook(TBitmap24 &bitmap, int64_t pts) override;
  void EngineError(const std::string &text) override;
  const void *EngineLogSender() const override { return this; }
  // TFrameSinkListener
  void SinkResized(int width, int height) override;

  std::shared_ptr<TPlayFileState> State() const;
  void SetLastErrMsg(const std::string &text);
  void Fail(const std::string &text);
  bool StartSDL(TFrameSink *window);
  void ShutSDL();
  void RaiseFileOpen(TPlayFileState &state, TFrameSink *window);
  // A state notice: the last state and the event ring (FNoticeMutex).
  void StateNotice(TPlayEventRing *ring, TPlayState state);
  void StateNoticeLocked(TPlayEventRing *ring, TPlayState state);
  // An engine's notice, dropped when the state it tells is over.
  void EngineNoticeLocked(TPlayEventRing *ring, TPlayState state);
  void PositionUpdate(TPlayEventRing &ring, TPlayFileState &state);
  // Engine close, state freed, fields reset; the component mutex is held.
  void CloseFile();
  void PlayThreadMain(std::shared_ptr<TPlayEventRing> ring);
  void EventThreadMain(std::shared_ptr<TPlayEventRing> ring, std::shared_ptr<std::atomic<bool>> done);
  void Raise(const std::function<void()> &call);
  // Joins the play thread and the event threads that can be joined from
  // here; an event thread that waits for the caller is kept for later.
  void JoinThreads();
  void DetachProbe();

  mutable std::mutex FFieldMutex; // handlers, texts
  std::string FAbout;
  std::string FLastErrMsg;
  std::string FFileName;
  TFileOpenEvent FOnFileOpen;
  TPositionEvent FOnPosition;
  TPlayStateEvent FOnState;
  THookEvent FOnHook;
  std::atomic<bool> FHook{false};
  std::atomic<bool> FTriggerEventInMainThread{true};
  TAudioDriver FAudioDriver = adDefault;
  TVideoDriver FVideoDriver = vdDefault;

  TPlayShared FShared;
  TFrameSink *FWindow = nullptr;
  std::mutex FMutex; // held by the play thread while it handles a request
  mutable std::mutex FStateLock;
  std::shared_ptr<TPlayFileState> FState;
  // Keeps the closed file's input for the probe until the main thread
  // detaches it.
  std::shared_ptr<TPlayFileState> FProbeState;
  std::unique_ptr<TAVProbe> FAVProbe;
  TRGBContext FCaptureRGB;
  std::atomic<bool> FSDLStarted{false};

  TPlayRequests FRequests;
  TSyncEvent FPlayDone{true};
  std::thread FPlayThread;
  std::shared_ptr<TPlayEventRing> FRing; // the open file's
  TEventSession FEvents;
  std::vector<TEventSession> FRetiredEvents;
  std::atomic<int> FHandlerDepth{0}; // handlers running in the main thread
  std::thread::id FEventThreadId;

  // Held while a state notice is made; notices the engine made before Open
  // reported psPlay wait in FEarlyNotices.
  std::mutex FNoticeMutex;
  bool FPlayStarted = false;
  std::vector<TPlayState> FEarlyNotices;

  std::atomic<TPlayState> FLastState{psStop};
  // Position reports (play thread).
  int64_t FLastPosition = 0;
  bool FHasLastPosition = false;
  bool FEndForgotten = false;
};

// The player as the application places it: publishes the properties.
class VUDOdadud : public TCustomPlayer {
public:
  VUDOdadud() = default;
  ~VUDOdadud() override { Shutdown(); }

  using TCustomPlayer::About;
  using TCustomPlayer::AspectRatio;
  using TCustomPlayer::AudioDriver;
  using TCustomPlayer::AudioVolume;
  using TCustomPlayer::DisableAudio;
  using TCustomPlayer::DisableDisplay;
  using TCustomPlayer::DisableVideo;
  using TCustomPlayer::FrameHeight;
  using TCustomPlayer::FrameWidth;
  using TCustomPlayer::Hook;
  using TCustomPlayer::Mute;
  using TCustomPlayer::OnFileOpen;
  using TCustomPlayer::OnHook;
  using TCustomPlayer::OnPosition;
  using TCustomPlayer::OnState;
  using TCustomPlayer::ScreenHeight;
  using TCustomPlayer::ScreenWidth;
  using TCustomPlayer::SetAbout;
  using TCustomPlayer::SetAspectRatio;
  using TCustomPlayer::SetAudioDriver;
  using TCustomPlayer::SetAudioVolume;
  using TCustomPlayer::SetDisableAudio;
  using TCustomPlayer::SetDisableDisplay;
  using TCustomPlayer::SetDisableVideo;
  using TCustomPlayer::SetFrameHeight;
  using TCustomPlayer::SetFrameWidth;
  using TCustomPlayer::SetHook;
  using TCustomPlayer::SetMute;
  using TCustomPlayer::SetOnFileOpen;
  using TCustomPlayer::SetOnHook;
  using TCustomPlayer::SetOnPosition;
  using TCustomPlayer::SetOnState;
  using TCustomPlayer::SetScreenHeight;
  using TCustomPlayer::SetScreenWidth;
  using TCustomPlayer::SetTriggerEventInMainThread;
  using TCustomPlayer::SetVideoDriver;
  using TCustomPlayer::TriggerEventInMainThread;
  using TCustomPlayer::Version;
  using TCustomPlayer::VideoDriver;
};
