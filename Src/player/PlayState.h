#pragma once
// The playback engine: the play state of one open file (TPlayFileState)
// with its threads, queues and clocks. The reading thread demuxes packets
// into one queue per stream kind; the video thread decodes pictures through
// a small filter graph (which also turns them upright) into a queue of two
// pictures; the subtitle thread decodes bitmap subtitles into a queue of
// four; SDL's audio thread pulls decoded, resampled sound through the audio
// callback; the refresh thread asks the component's play thread to refresh,
// which shows each picture when its time has come, converted into the
// sink's RGB buffer at the size that fits the display area.
//
// Threads: Open, Close, TogglePause, RequestSeek, the clocks and Capture may
// be called from any one controlling thread at a time (the component calls
// them from the main thread or its play thread); Refresh and Display run on
// the play thread only. Every thread the state starts is joined by Close,
// never detached; the destructor closes. Flags shared between threads are
// atomics; the picture queue, the clocks, the shown picture and the sound
// samples have a mutex each (lock order: refresh, picture queue, then
// clocks).
//
// Ownership: the state owns the input, the decoders, the filter graph, the
// SDL audio device and every queued packet and picture. The input stays
// open until the state is destroyed, so that a probe attached to it stays
// valid after the threads have ended.

#include "core/AVOwners.h"
#include "core/FFUtils.h"
#include "core/SyncEvent.h"
#include "player/FrameSink.h"
#include "player/PacketQueue.h"
#include "player/PlayerTypes.h"
#include "player/SoundDisplay.h"
#include "video/Upright.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TBitmap24;

// Held around the player's SDL calls that change SDL's process-wide state
// (starting and stopping subsystems, opening and closing audio devices), so
// that several players can live at once.
std::mutex &PlayerSDLLock();

// Values of the component that may change while a file plays, shared with
// the engine's threads.
struct TPlayShared {
  std::atomic<int> AudioVolume{128}; // 0 ... 128
  std::atomic<bool> Mute{false};
  std::atomic<float> AspectRatio{0.0f};
  std::atomic<bool> Step{false};    // one picture per step
  std::atomic<bool> Seeking{false}; // a seek has not shown its picture yet
  std::atomic<int> ScreenWidth{0};  // display area in logical pixels, 0 = the sink's
  std::atomic<int> ScreenHeight{0};
  // Manual-reset events, created set.
  TSyncEvent SeekDone{true};
  TSyncEvent FrameReady{true};
  // The hook's conversions (the video thread's while a file plays).
  TRGBContext HookRGB;
};

// What the engine asks of the component that plays the file.
class TPlayOwner {
public:
  // A state notice (psPause after an open-paused first picture). Any
  // engine thread.
  virtual void EngineStateNotice(TPlayState state) = 0;
  // Asks the play thread to run Refresh (refresh thread).
  virtual void EngineRefreshRequest() = 0;
  // True when every picture goes through the hook.
  virtual bool EngineHookWanted() = 0;
  // The hook: the picture as a bitmap (its canvas locked) and its time in
  // microseconds from the file start; changes reach the screen. Video
  // thread; an exception is logged and the picture goes on unchanged.
  virtual void EngineHook(TBitmap24 &bitmap, int64_t pts) = 0;
  // The reason of a failure (becomes the component's last error text).
  virtual void EngineError(const std::string &text) = 0;
  // The sender of the engine's log lines.
  virtual const void *EngineLogSender() const = 0;

protected:
  ~TPlayOwner() = default;
};

class TPlayFileState {
public:
  TPlayFileState(TPlayOwner &owner, TPlayShared &shared, const TPlaySettings &settings, TFrameSink *sink);
  ~TPlayFileState();
  TPlayFileState(const TPlayFileState &) = delete;
  TPlayFileState &operator=(const TPlayFileState &) = delete;

  // Starts the reading thread and waits until it reports the file open or
  // failed (pumping main-thread calls when called on the main thread). On
  // success the refresh thread runs too; on failure every thread has ended
  // and the reason went to the owner.
  bool Open(const std::string &fileName, bool paused);
  // Asks every thread to end and joins them; closes the decoders and the
  // audio device. Idempotent.
  void Close();

  // Pause on/off (waits up to 250 ms for a pending seek, and when pausing
  // a file with video, up to 250 ms for the picture being made). Once it
  // has paused, no picture shows but the first one after the open, a
  // seek's and a step's.
  void TogglePause();
  // Asks the reading thread to seek; a request made while another is
  // pending replaces it (the latest target wins). With wait, returns when
  // the seek is done and, with video, its picture is made (pumping
  // main-thread calls on the main thread).
  void RequestSeek(int64_t target, int64_t relative, int flags, bool wait);

  // Clocks in seconds.
  double AudioClock();
  double VideoClock();
  double ExternalClock();
  double MasterClock();

  // Play thread: shows the next picture when its time has come (dropping
  // late ones), or the sound display; Display redraws what is shown (after
  // a resize or an aspect change).
  void Refresh();
  void Display();

  // The shown picture as a 24-bit bitmap of the picture's size, black where
  // the picture has no pixels (the last column or row of an odd size); pts
  // in microseconds from the file start, -1 without a picture. Without
  // video the bitmap is 0 x 0.
  bool Capture(TBitmap24 &bitmap, TRGBContext &rgb, int64_t &pts);

  // ---- facts (fixed once Open returned true) ----
  AVFormatContext *Input() const { return FInput.get(); }
  const std::string &FileName() const { return FFileName; }
  // Microseconds; kNoTime when the file has no start time.
  int64_t StartTime() const { return FStartTime; }
  // Microseconds; -1 when the file has no duration.
  int64_t Duration() const { return FDuration; }
  // The audio stream's duration in microseconds, -1 when unknown.
  int64_t AudioDuration() const { return FAudioDuration; }
  bool HasVideo() const { return FVideoStream != nullptr; }
  bool HasAudio() const { return FAudioStream != nullptr; }
  bool IsImageSequence() const { return FImageSequence; }
  bool IsLiveCapture() const { return FLiveCapture; }
  // The picture size as shown (upright); -1 without video.
  int VideoWidth() const { return FVideoWidth; }
  int VideoHeight() const { return FVideoHeight; }
  const TUprightTurn &Turn() const { return FTurn; }
  int SoundDisplayMode() const { return FSoundDisplayMode; }

  // ---- live state ----
  bool Paused() const { return FPaused; }
  bool ReadingInProgress() const { return FReading; }
  // End of file reached, every packet taken, and with video every picture
  // decoded and shown.
  bool DrainedAtEnd();
  bool EndReported() const { return FEndReported; }
  void SetEndReported() { FEndReported = true; }
  std::atomic<bool> RefreshPending{false};
  // Pictures dropped for lateness by the refresh, and pictures the video
  // thread skipped to catch up; pictures shown.
  std::atomic<int64_t> DroppedPictures{0};
  std::atomic<int64_t> SkippedPictures{0};
  std::atomic<int64_t> ShownPictures{0};

private:
  struct TVideoPicture {
    TFramePtr Frame; // a reference to the filter's output
    double Pts = 0;
    double Target = 0;
    int64_t Pos = -1;
    bool ShowWhilePaused = false; // the first after the open, a seek's, a step's
    bool Stale = false;           // queued before a seek: never shown
  };
  struct TSubPicture {
    AVSubtitle Sub{};
    double Pts = 0;
    bool Used = false;
  };
  struct TVideoFilter;

  static int InterruptCallback(void *opaque);
  static void AudioCallbackThunk(void *opaque, uint8_t *stream, int len);

  // Reading thread.
  void ReadThread();
  bool OpenInput();
  void ChooseAndOpenStreams();
  void ReadLoop();
  void HandleSeek();
  bool QueuesFull() const;
  bool OpenStream(int index);
  void CloseStreams();
  TCodecContext OpenDecoder(AVStream *stream);

  // Video thread.
  void VideoThread();
  void FlushVideo(uint64_t serial);
  int FilterPicture(TVideoFilter &filter, AVFrame *frame);
  int HandlePicture(AVFrame *frame);
  int QueuePicture(AVFrame *frame, double pts, int64_t pos, bool showWhilePaused);
  void HookPicture(AVFrame *frame, double pts);
  double ComputeTargetLocked(double pts);

  // Subtitle thread.
  void SubtitleThread();
  void FreeSubPicture(TSubPicture &sp);

  // Audio (SDL's audio thread).
  void AudioCallback(uint8_t *stream, int len);
  int DecodeAudioFrame();
  int SynchronizeAudio(int size);
  double AudioClockLocked() const;
  double VideoClockLocked() const;
  double MasterClockLocked() const;
  bool AudioIsMaster() const;

  // Play thread.
  void AdvanceSubPictures();
  void DisplayVideo(int areaWidth, int areaHeight, int left, int top);
  void DisplaySound(int areaWidth, int areaHeight, int left, int top);
  bool DisplayArea(int &width, int &height, int &left, int &top) const;

  // Sleeps, waking early when the file closes (or, with wakeOnSeek, when a
  // seek is asked for).
  void SleepMs(int ms, bool wakeOnSeek = false);
  // Runs a thread's body; an exception is logged ("<name> Exception: ")
  // and ends only that thread, never crossing it.
  void RunGuarded(const char *name, const std::function<void()> &body);
  // Sleeps until done() or ms have passed; pause changes, seeks and the
  // close wake it.
  void SleepUntil(int ms, const std::function<bool()> &done);
  void WakeSleepers();
  void WaitPumping(const std::function<bool()> &done, std::chrono::milliseconds step);

  TPlayOwner &FOwner;
  TPlayShared &FShared;
  const TPlaySettings FSettings;
  TFrameSink *const FSink;
  std::string FFileName;

  TInputFormatPtr FInput;
  std::thread FReadThread, FRefreshThread, FVideoThread, FSubtitleThread;
  std::atomic<int> FOpenReport{0}; // 0 pending, 1 open, -1 failed
  std::atomic<bool> FAbort{false};
  std::atomic<bool> FPaused{false};
  bool FLastPaused = false; // reading thread
  std::atomic<int> FReadPauseReturn{0};
  std::atomic<bool> FSeekReq{false};
  std::mutex FSeekMutex; // the request's fields and its number
  int64_t FSeekPos = 0, FSeekRel = 0;
  int FSeekFlags = 0;
  uint64_t FSeekSerial = 0;
  std::atomic<bool> FEof{false};
  std::atomic<bool> FDrained{false};
  std::atomic<bool> FReading{false};
  bool FDrainQueued = false; // reading thread
  bool FImageSequence = false, FLiveCapture = false;
  // Seeks are numbered: the newest one carried out (reading thread), and
  // the newest one whose picture is made (video thread). Until they are the
  // same, pictures from before the seek are dropped and the video thread
  // decodes even while paused.
  std::atomic<uint64_t> FSeekNumber{0};
  std::atomic<uint64_t> FSeekShownNumber{0};
  bool AfterSeek() const { return FSeekShownNumber != FSeekNumber; }
  uint64_t FFlushSerial = 0;     // video thread: the seek of the last flush
  bool FFlushPictureDue = false; // video thread: no picture since that flush
  std::atomic<int> FOpenPausedCounter{0};
  std::atomic<bool> FFirstPicture{true}; // no picture made since the open
  std::atomic<bool> FEndReported{false};
  std::atomic<bool> FVideoDecoderDone{false};
  std::mutex FSleepMutex;
  std::condition_variable FSleepCond;
  int64_t FStartTime = kNoTime;
  int64_t FDuration = -1;
  int FSeekByBytes = 0;

  // Audio.
  AVStream *FAudioStream = nullptr;
  int FAudioIndex = -1;
  TPacketQueue FAudioQ;
  TCodecContext FAudioDec;
  TSwrPtr FSwr;
  int FSwrFormat = -1, FSwrRate = 0;
  AVChannelLayout FSwrLayout{};
  uint32_t FAudioDevice = 0;
  int FAudioRate = 0, FAudioChannels = 0, FAudioHwSize = 0;
  TFramePtr FAudioFrame;
  std::vector<uint8_t> FAudioBuf; // converted samples (grows, reused)
  const uint8_t *FAudioOut = nullptr;
  static const uint8_t kSilence[1024];
  int FAudioBufSize = 0, FAudioBufIndex = 0; // under FClockMutex
  double FAudioClock = 0;                    // under FClockMutex
  // Under FClockMutex: the sound's clock tells the time of the sound after
  // the newest seek only once a frame decoded after that seek's flush marker
  // has set it; until then it still tells where the sound was before.
  bool FAudioClockSet = false;
  uint64_t FAudioClockSerial = 0;
  bool AudioClockKnownLocked() const { return FAudioClockSet && FAudioClockSerial == FSeekNumber; }
  double FAudioDiffCum = 0, FAudioDiffCoef = 0, FAudioDiffThreshold = 0;
  int FAudioDiffCount = 0;
  int64_t FAudioDuration = -1;
  std::atomic<int64_t> FAudioCallbackTime{0};

  // Video.
  AVStream *FVideoStream = nullptr;
  int FVideoIndex = -1;
  TPacketQueue FVideoQ;
  TCodecContext FVideoDec;
  AVRational FFrameRate{0, 1};
  TUprightTurn FTurn;
  int FVideoWidth = -1, FVideoHeight = -1;
  TVideoPicture FPictQ[2];
  int FPictQSize = 0, FPictQRIndex = 0, FPictQWIndex = 0;
  std::mutex FPictQMutex;
  std::condition_variable FPictQCond;
  std::mutex FRefreshMutex;      // held by Refresh, and by TogglePause as it pauses
  float FSkipFrames = 1.0f;      // under FPictQMutex
  float FSkipFramesIndex = 0.0f; // video thread
  // Under FClockMutex.
  mutable std::mutex FClockMutex;
  double FFrameTimer = 0, FFrameLastPts = 0, FFrameLastDelay = 0;
  bool FFrameLastPtsValid = false;
  double FCurrentPts = 0, FCurrentPtsDrift = 0;
  int64_t FCurrentPos = -1;
  double FExternalClock = 0;
  int64_t FExternalClockTime = 0;
  std::atomic<double> FVideoClock{0}; // the next picture's expected pts (video thread)
  int FFaultyPts = 0, FFaultyDts = 0; // video thread
  int64_t FLastPts = INT64_MIN, FLastDts = INT64_MIN;

  // Subtitles.
  AVStream *FSubtitleStream = nullptr;
  int FSubtitleIndex = -1;
  TPacketQueue FSubtitleQ;
  TCodecContext FSubtitleDec;
  TSubPicture FSubPQ[4];
  int FSubPQSize = 0, FSubPQRIndex = 0, FSubPQWIndex = 0;
  std::mutex FSubPQMutex;
  std::condition_variable FSubPQCond;
  std::atomic<bool> FSubFlushRequest{false};

  // The shown picture (play thread writes, Capture reads).
  std::mutex FShownMutex;
  TFramePtr FShown;
  double FShownPts = 0;
  TFramePtr FBlendScratch;
  TSwsPtr FDisplaySws;
  TSinkPicture FPicture;

  // Sound display.
  std::atomic<int> FSoundDisplayMode{0};
  static constexpr int kSampleRingSize = 131072;
  std::mutex FSampleMutex;
  std::vector<int16_t> FSampleRing;
  int FSampleIndex = 0;
  std::vector<int16_t> FSoundScratch;
  TSoundDisplay FSoundDisplay;
};
