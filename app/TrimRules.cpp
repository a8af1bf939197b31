/*
 * Converts between the trim dialog's pixels, whole seconds and player microseconds. The free
 * functions are stateless maps for Ok's record and the seek bar, while TTrimRules keeps the open
 * state, the duration in microseconds and in rounded seconds, the selection S..E and both marker
 * positions in step. Opened or Failed set the file state first. Select, LoadRecord and Default
 * place markers from seconds, while Press and Drag go through Apply to MoveIn and MoveOut, which
 * derive a second from a marker.
 */
#include "TrimRules.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr int64_t kMicro = 1000000;

int64_t Nearest(double value) {
  return static_cast<int64_t>(std::nearbyint(value));
}

// A NaN fails the first test and, not being above 0, gives INT_MIN; values at or past INT_MAX give
// INT_MAX; others truncate toward zero, which leaves the already rounded values callers pass
// unchanged.
int ClampToInt(double value) {
  if (!(value > INT_MIN)) // NaN included
    return value > 0 ? INT_MAX : INT_MIN;
  return value >= INT_MAX ? INT_MAX : static_cast<int>(value);
}

} // namespace

TTrimRecord TrimRecordOf(int64_t s, int64_t e, int64_t d) {
  TTrimRecord r;
  // Example: S 10, E 40, D 60 keeps 30, so start 10 000 000 and length 30 000 000 µs; S 0, E 60
  // keeps 60 = D, so length 0; S 50, E 40 falls back to D yet still stores start 50 s.
  const int64_t kept = s >= 0 && e > 0 && s < e && e <= d ? e - s : d;
  if (kept <= 0)
    return r;
  r.HasLength = true;
  r.Kept = kept;
  r.TrimStart = s > 0 ? s * kMicro : 0;
  r.TrimLength = kept < d ? kept * kMicro : 0;
  return r;
}

int64_t RoundSeconds(int64_t microseconds) {
  return Nearest(static_cast<double>(microseconds) / kMicro);
}

int SeekBarPosition(int64_t positionUs, int64_t durationUs, int barMax) {
  if (durationUs <= 0 || barMax <= 0)
    return 0;
  return ClampToInt(
      std::nearbyint(static_cast<double>(barMax) * static_cast<double>(positionUs) / static_cast<double>(durationUs)));
}

int64_t SeekBarTarget(int barPosition, int barMax, int64_t durationUs) {
  if (durationUs <= 0 || barMax <= 0)
    return 0;
  return Nearest(static_cast<double>(barPosition) / barMax * static_cast<double>(durationUs));
}

int SeekBarDragPosition(int x, int barWidth, int thumbPictureWidth, int barMax) {
  // Example: bar 838 and thumb 20 give span 828, so x 414 with maximum 600 gives 300; dividing by
  // 2.0 keeps the half pixel of an odd thumb width.
  const double span = barWidth - thumbPictureWidth / 2.0;
  if (span <= 0 || barMax <= 0)
    return 0;
  return ClampToInt(std::nearbyint(x / span * barMax));
}

TTrimRules::TTrimRules(TTrimBarGeometry geometry) : FGeometry(geometry) {}

void TTrimRules::Opened(int64_t durationUs) {
  // Compared before the fields change and against the clamped duration, so a negative duration
  // matches a held 0.
  const bool same = FValid && FDurationUs == std::max<int64_t>(durationUs, 0);
  FValid = true;
  FDurationUs = std::max<int64_t>(durationUs, 0);
  FDuration = RoundSeconds(FDurationUs);
  if (!same)
    Default();
}

void TTrimRules::Failed() {
  FValid = false;
  FDurationUs = FDuration = FStart = FEnd = 0;
  FInX = FOutX = 0;
}

void TTrimRules::Default() {
  FStart = 0;
  FEnd = FDuration;
  FInX = 0;
  FOutX = FDuration > 0 ? FGeometry.Usable() : 0;
}

void TTrimRules::LoadRecord(int64_t trimStartUs, int64_t trimLengthUs) {
  // Integer division truncates: a trim start of 10 700 000 µs gives S 10, and start 10 000 000
  // with length 30 000 000 gives E 40; Select then holds both to 0..D.
  const int64_t start = trimStartUs > 0 ? trimStartUs / kMicro : 0;
  const int64_t end = trimLengthUs > 0 ? (std::max<int64_t>(trimStartUs, 0) + trimLengthUs) / kMicro : FDuration;
  Select(start, end);
}

void TTrimRules::Select(int64_t start, int64_t end) {
  if (!FValid)
    return;
  FStart = std::clamp<int64_t>(start, 0, std::max<int64_t>(FDuration, 0));
  // FEnd is clamped after FStart, with FStart as its lower bound, so E never falls below S; the
  // upper bound is at least 0, which keeps std::clamp's bounds ordered.
  FEnd = std::clamp(end, FStart, std::max<int64_t>(FDuration, 0));
  if (FDuration <= 0) {
    FInX = FOutX = 0;
    return;
  }
  // Example with W 826 and D 60: S 15 maps to 206.5, which rounds to 206, and E 45 maps to 619.5,
  // which rounds to 620.
  const double w = FGeometry.Usable();
  FInX = ClampToInt(std::nearbyint(static_cast<double>(FStart) / static_cast<double>(FDuration) * w));
  FOutX = ClampToInt(std::nearbyint(static_cast<double>(FEnd) / static_cast<double>(FDuration) * w));
}

void TTrimRules::MoveIn(int x, TTrimMove &move) {
  const int half = FGeometry.InMarkerWidth / 2;
  if (x < half) {
    FInX = 0;
    FStart = 0;
  } else {
    FInX = x - half;
    // Uses the exact duration from microseconds, not D. Example for a 60-second file: x 106 with a
    // 12-pixel marker gives FInX 100, and 100 / 838 x 60 gives S 7.
    FStart = Nearest(FInX / static_cast<double>(FGeometry.BarWidth) * Seconds());
  }
  move.InMoved = true;
  move.SeekSeconds = FStart;
}

void TTrimRules::MoveOut(int x, TTrimMove &move) {
  FOutX = x - FGeometry.OutMarkerWidth / 2;
  FEnd = Nearest(FOutX / static_cast<double>(FGeometry.Usable()) * Seconds());
  move.OutMoved = true;
  move.SeekSeconds = FEnd;
}

// Middle is read again after MoveIn, so one call can move both markers: with markers at 90 and
// 100, a press at 95 puts the in-marker at 89, the middle drops to 94.5 and the out-marker follows
// to 89, leaving SeekSeconds at E.
TTrimMove TTrimRules::Apply(int x, int inLimit, int outLimit) {
  TTrimMove move;
  if (x <= Middle() && x > 0 && x <= inLimit)
    MoveIn(x, move);
  if (x > Middle() && x <= outLimit)
    MoveOut(x, move);
  return move;
}

TTrimMove TTrimRules::Press(int x) {
  if (!HasRange())
    return {};
  const int w = FGeometry.Usable();
  return Apply(x, w, w);
}

TTrimMove TTrimRules::Drag(int x) {
  if (!HasRange() || FEnd - FStart < 2)
    return {};
  const int w = FGeometry.Usable();
  // With the default geometry both limits are 826 + 6 = 832.
  const int inLimit = w + FGeometry.InMarkerWidth / 2, outLimit = w + FGeometry.OutMarkerWidth / 2;
  // Move events come at intervals: a pointer that left the bar between two
  // of them still takes the marker to the end it left by.
  x = std::clamp(x, 1, std::max(inLimit, outLimit));
  return Apply(x, inLimit, outLimit);
}

int TTrimRules::DragThumbPosition(int x) const {
  if (!HasRange() || FGeometry.BarWidth <= 0)
    return 0;
  return ClampToInt(std::nearbyint(x / static_cast<double>(FGeometry.BarWidth) * static_cast<double>(FDuration)));
}
