#pragma once
// The preview's rules without a window: the time texts of the two labels,
// the mapping between the position bar and the file's time, the previous /
// next enabling, and the preview state (stopped, playing, paused, dragging)
// with the controls each state enables. The preview panel (ui/PreviewPanel)
// drives the player and shows what TPreviewState says.
//
// Threads: window thread (plain values, no locks).

#include <cstdint>
#include <string>

// What both labels read while nothing plays.
inline constexpr const char *PREVIEW_STOPPED_TIME = "00:00:00";

// Hours without leading zeros, then two-digit minutes and seconds: 3725
// gives "1:02:05", 65 gives "0:01:05"; a negative count reads as 0.
std::string PreviewTimeText(int64_t seconds);
// Microseconds rounded to the nearest second, halves to even (2.5 s gives 2).
int64_t RoundedSeconds(int64_t microseconds);

// Previous is enabled when a row before the last selected one exists, Next
// when one after it does. selected is -1 when no row is selected (counted
// as row 0).
struct TNeighbourButtons {
  bool Previous = false;
  bool Next = false;
};
TNeighbourButtons NeighbourButtons(int selected, int count);

// Bar position of a time: maximum x pts / duration, held to 0..maximum; 0
// when the file has no length (duration <= 0) or the bar no range.
int PositionForTime(int64_t pts, int64_t duration, int maximum);
// Time of a bar position: position / maximum x duration, truncated and held
// to 0..duration; 0 without a length or a range.
int64_t TimeForPosition(int position, int maximum, int64_t duration);
// Where a drag with the pointer at x puts the thumb of a bar width pixels
// wide whose thumb picture is thumbWidth wide: trunc(x / (width -
// round(thumbWidth / 2)) x maximum), held to 0..maximum.
int DragPosition(double x, int width, int thumbWidth, int maximum);

// The preview's state and the controls it enables. Every operation says
// what the panel shows afterwards; the panel calls the player itself.
class TPreviewState {
public:
  enum class TMode { Stopped, Playing, Paused };
  struct TControls {
    bool Play = true;
    bool Pause = false;
    bool Stop = false;
    bool Snapshot = false;
    bool Position = false; // the position bar
  };

  TMode Mode() const { return FMode; }
  bool IsStopped() const { return FMode == TMode::Stopped; }
  bool IsPaused() const { return FMode == TMode::Paused; }
  const TControls &Controls() const { return FControls; }
  int64_t Duration() const { return FDuration; }
  // The position bar's range and thumb.
  int SliderMax() const { return FSliderMax; }
  int SliderPosition() const { return FSliderPosition; }
  // Label texts (without any separator the panel draws).
  const std::string &ElapsedText() const { return FElapsed; }
  const std::string &TotalText() const { return FTotal; }
  // Set while the user drags the position bar (and for the short while
  // after the seek): position reports then leave the thumb alone.
  bool Dragging() const { return FDragging; }

  // Play while paused: playing again.
  void Resume();
  // A file is being opened: every player command waits for it.
  void Opening();
  // The player's file-open report: the length and the bar's range (its
  // width in pixels). The bar is usable only when the length is known.
  void FileOpened(int64_t duration, int sliderMax);
  // Open succeeded: playing.
  void Opened();
  // Open failed: the controls are reset as Stop leaves them.
  void OpenFailed() { Stop(); }
  // Pause; false (nothing changes) when already paused.
  bool Pause();
  // Stop, the end of the file, or any command that stops the preview.
  void Stop();
  // A position report (microseconds from the file start). Ignored while
  // stopped: a report queued before the stop must not move anything.
  void Position(int64_t pts);
  // The user pressed the position bar / moved its thumb to position.
  void BeginDrag() { FDragging = true; }
  void DragTo(int position) { FSliderPosition = position; }
  // The user let go with the thumb at position: the time to seek to. The
  // drag flag stays until EndDrag (a short while later, so that reports
  // from before the seek do not pull the thumb back).
  int64_t Release(int position);
  void EndDrag() { FDragging = false; }
  // The user moved the bar without dragging (keys, accessibility tools):
  // the time to seek to.
  int64_t Moved(int position);

private:
  TMode FMode = TMode::Stopped;
  TControls FControls;
  int64_t FDuration = 0;
  int FSliderMax = 0;
  int FSliderPosition = 0;
  bool FDragging = false;
  std::string FElapsed = PREVIEW_STOPPED_TIME;
  std::string FTotal = PREVIEW_STOPPED_TIME;
};
