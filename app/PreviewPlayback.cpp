/*
 * Converts between player times, the position bar and the label texts, and keeps TPreviewState,
 * which the preview panel calls as the player reports opening, positions, pauses and stops. Each
 * state change rewrites FControls, so the panel can enable its buttons from Controls() alone.
 * Position reports map through PositionForTime unless a drag is in progress, and Release and Moved
 * map the other way to give the time to seek to.
 */
#include "PreviewPlayback.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

std::string PreviewTimeText(int64_t seconds) {
  const int64_t n = std::max<int64_t>(seconds, 0);
  char text[48];
  // Hours are n / 3600 with no upper bound, hence %lld; minutes and seconds come from the
  // remainders. For example, 86399 gives 23, 59 and 59.
  std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(n / 3600), static_cast<int>(n / 60 % 60),
                static_cast<int>(n % 60));
  return text;
}

int64_t RoundedSeconds(int64_t microseconds) {
  // std::nearbyint follows the current rounding mode, which by default rounds halves to even:
  // 1500000 gives 2.
  return static_cast<int64_t>(std::nearbyint(static_cast<double>(microseconds) / 1e6));
}

TNeighbourButtons NeighbourButtons(int selected, int count) {
  const int i = std::max(selected, 0);
  // The count > 0 test matters only for Previous: with selected 3 and count 0, i > 0 alone would
  // enable it.
  return {i > 0 && count > 0, i + 1 < count};
}

int PositionForTime(int64_t pts, int64_t duration, int maximum) {
  if (duration <= 0 || maximum <= 0)
    return 0;
  const int64_t p = std::clamp<int64_t>(pts, 0, duration);
  // maximum fits in 31 bits and p in 63: the product may not, so divide in
  // floating point only when it would overflow.
  if (p > INT64_MAX / maximum)
    return static_cast<int>(std::clamp<double>(static_cast<double>(p) / duration * maximum, 0, maximum));
  // Exact integer path: with maximum 1000, a pts of 30 s in a 120 s file gives 1000 * 30000000 /
  // 120000000 = 250.
  return static_cast<int>(int64_t{maximum} * p / duration);
}

int64_t TimeForPosition(int position, int maximum, int64_t duration) {
  if (duration <= 0 || maximum <= 0)
    return 0;
  const double t = static_cast<double>(position) / maximum * static_cast<double>(duration);
  // The clamp keeps a position beyond maximum or below 0 from giving a seek time outside the file.
  return std::clamp<int64_t>(static_cast<int64_t>(std::trunc(t)), 0, duration);
}

int DragPosition(double x, int width, int thumbWidth, int maximum) {
  // The span is the width less half the thumb, rounded. Width 200 and thumb 21 give 200 - 10 (10.5
  // rounds to even) = 190, so x 95 with maximum 1000 maps to 500.
  const double span = width - std::nearbyint(thumbWidth / 2.0);
  if (span <= 0 || maximum <= 0)
    return 0;
  const double p = std::trunc(x / span * maximum);
  return static_cast<int>(std::clamp<double>(p, 0, maximum));
}

void TPreviewState::Resume() {
  FMode = TMode::Playing;
  FControls.Pause = true;
  FControls.Snapshot = true;
  FControls.Play = false;
}

void TPreviewState::Opening() {
  // Play is switched off as well, unlike in the default TControls, so no command can be given
  // until Opened or OpenFailed.
  FControls.Stop = FControls.Play = FControls.Pause = FControls.Snapshot = false;
}

void TPreviewState::FileOpened(int64_t duration, int sliderMax) {
  FDuration = duration;
  FSliderMax = std::max(sliderMax, 0);
  // The total label is fixed here from the length; a length of 0 or less shows 0:00:00.
  FTotal = PreviewTimeText(duration > 0 ? RoundedSeconds(duration) : 0);
  FControls.Position = duration > 0 && FSliderMax > 0;
  FSliderPosition = 0;
}

void TPreviewState::Opened() {
  FMode = TMode::Playing;
  // Without a length the bar has nothing to map to and stays off.
  FControls.Position = FDuration > 0 && FSliderMax > 0;
  FControls.Stop = FControls.Pause = FControls.Snapshot = true;
  FControls.Play = false;
}

bool TPreviewState::Pause() {
  // A repeated Pause returns false without touching the mode or the controls.
  if (FMode == TMode::Paused)
    return false;
  FMode = TMode::Paused;
  FControls.Play = FControls.Stop = FControls.Snapshot = true;
  FControls.Pause = false;
  return true;
}

void TPreviewState::Stop() {
  FMode = TMode::Stopped;
  FSliderPosition = 0;
  // Default TControls leave only Play enabled.
  FControls = TControls();
  FElapsed = FTotal = PREVIEW_STOPPED_TIME;
}

void TPreviewState::Position(int64_t pts) {
  if (FMode == TMode::Stopped)
    return;
  FElapsed = PreviewTimeText(RoundedSeconds(pts));
  // While dragging, only the elapsed label follows the player; the thumb stays where the user
  // holds it.
  if (!FDragging)
    FSliderPosition = PositionForTime(pts, FDuration, FSliderMax);
}

int64_t TPreviewState::Release(int position) {
  // The thumb takes the released position before the time is computed; FDragging stays set until
  // EndDrag.
  FSliderPosition = position;
  return TimeForPosition(position, FSliderMax, FDuration);
}

int64_t TPreviewState::Moved(int position) {
  FSliderPosition = position;
  return TimeForPosition(position, FSliderMax, FDuration);
}
