#pragma once
// Types the player's engine and its component share: the play states the
// component reports, the event ring between the play thread and the event
// thread, and the settings an open file is played with.
//
// Threads: TPlayEventRing is safe from any thread; the settings are copied
// into the play state at open and read-only after that.

#include "core/SyncEvent.h"

#include <cstdint>
#include <mutex>
#include <string>

enum TPlayState { psPlay = 0, psPause = 1, psResume = 2, psStep = 3, psStop = 4, psEnd = 5 };

// "No value" for positions and times (microseconds).
constexpr int64_t kNoTime = INT64_MIN;

// Notices waiting for the event thread: a ring of 10 entries. A notice of
// the same kind as the newest waiting one replaces it (a burst of positions
// or of states collapses into the latest); when the ring is full the oldest
// entry is lost, never the newest.
class TPlayEventRing {
public:
  enum TKind { ekNone = 0, ekPosition = 1, ekState = 2, ekEndOfEvents = 3 };
  struct TEntry {
    TKind Kind = ekNone;
    TPlayState State = psPlay;
    int64_t Pts = 0;
  };
  static constexpr int kSize = 10;

  void Put(TKind kind, TPlayState state, int64_t pts);
  // The oldest entry, or one of kind ekNone when the ring is empty.
  TEntry Take();
  // Forgets every entry.
  void Clear();
  // Set while entries wait.
  TSyncEvent &Signal() { return FSignal; }

private:
  std::mutex FMutex;
  TEntry FEntries[kSize];
  int FWrite = 0;
  int FRead = 0;
  TSyncEvent FSignal{false};
};

// How an open file is played: the component's settings at the time of the
// open. Defaults are those of a new component.
struct TPlaySettings {
  // Pictures: which pts a picture gets (1 the packet's pts, 0 its dts, -1
  // whichever the stream gets right more often), late pictures dropped,
  // scaler flags of the picture conversions (4 = bicubic).
  int PtsReorder = -1;
  bool FrameDrop = true;
  int ScalerFlags = 4;
  // Scaler flags of the conversion into the display's RGB buffer (0x20 =
  // area: averages over the whole area a display pixel covers when the
  // picture shrinks, as bilinear does, at about two thirds of its cost;
  // interpolates when it grows).
  int DisplayScalerFlags = 0x20;
  // Decoder settings.
  int DebugFlags = 0;
  int DebugMV = 0;
  int Workarounds = 1;
  int LowRes = 0;
  int IdctAlgo = 0;
  bool FastDecoding = false;
  int SkipFrame = 0;
  int SkipIdct = 0;
  int SkipLoopFilter = 0;
  int ErrorRecognition = 1;
  int ErrorConcealment = 3;
  // Reading.
  bool GenPts = false;
  int SeekByBytes = -1;                       // -1: by the format's timestamps
  int WantedStream[5] = {-1, -1, -1, -1, -1}; // per media type, -1 = any
  int64_t StartPosition = kNoTime;            // microseconds from the file start
  int FrameWidth = 0;                         // decoding size asked of the demuxer
  int FrameHeight = 0;
  std::string ForcedFormat;
  // Output.
  int SyncType = 0; // 0 audio master, 1 video master, 2 external clock
  bool DisableAudio = false;
  bool DisableVideo = false;
  bool DisableDisplay = false;
  int SoundDisplayMode = 1; // 1 waveform, 2 spectrum
  int RefreshPeriodMs = 20; // refresh period while a sound display shows
  std::string VideoFilters; // a filter graph text, empty for none
};
