#pragma once
// The rules of the trim dialog without the window: where the in- and
// out-markers sit on the trim bar, how a press or a drag moves them and
// which whole seconds they stand for, how the seek bar maps to the player's
// position, and what Ok stores in the row's record.
//
// Times: S (start), E (end) and D (duration) are whole seconds; the player's
// duration and positions are microseconds. Marker positions are the left
// edges of the marker pictures, in pixels from the trim bar's left edge.
// The start is measured against the whole bar width and the end against the
// usable width W (bar width less the out-marker's width); the two scales
// differ on purpose, so that the out-marker reaches the end of the file at
// the bar's usable end while the in-marker stays left of it.
//
// A file whose duration is unknown or shorter than half a second (D <= 0:
// still pictures, streams without a length) has no range: the markers stay
// put and nothing maps.
//
// Threads: any one thread (the dialog's window thread).

#include <cstdint>
#include <string>

// Sizes of the trim bar and its marker pictures, in pixels.
struct TTrimBarGeometry {
  int BarWidth = 838;
  int InMarkerWidth = 12;
  int OutMarkerWidth = 12;

  // The usable width W.
  int Usable() const { return BarWidth - OutMarkerWidth; }
};

// What Ok writes into a row's record.
struct TTrimRecord {
  // False when there is nothing to keep (D <= 0): start and length are 0.
  bool HasLength = false;
  int64_t TrimStart = 0;  // microseconds
  int64_t TrimLength = 0; // microseconds; 0 = to the end of the file
  int64_t Kept = 0;       // the kept length in seconds (L)
};

// Ok's mapping: the kept length L = E - S when 0 <= S < E <= D and E > 0,
// otherwise the whole duration D (an invalid selection keeps everything from
// the start time). Start = S seconds when S > 0; length = L seconds when
// L < D, else 0 (the rest of the file).
TTrimRecord TrimRecordOf(int64_t startSeconds, int64_t endSeconds, int64_t durationSeconds);

// Whole seconds of a duration or position in microseconds, rounded to the
// nearest (halves to even, so 2.5 s gives 2).
int64_t RoundSeconds(int64_t microseconds);

// The seek bar: its maximum is D; the position that shows a player position
// (0 without a duration), and the player position a bar position seeks to.
int SeekBarPosition(int64_t positionUs, int64_t durationUs, int barMax);
int64_t SeekBarTarget(int barPosition, int barMax, int64_t durationUs);
// The bar position under the pointer while the seek bar is dragged: x over
// the bar width less half the thumb picture's width, times the maximum.
int SeekBarDragPosition(int x, int barWidth, int thumbPictureWidth, int barMax);

// What a press or a drag on the trim bar did.
struct TTrimMove {
  bool InMoved = false;
  bool OutMoved = false;
  int64_t SeekSeconds = -1; // the new S or E (the later of the two): the seek bar goes there
  bool Moved() const { return InMoved || OutMoved; }
};

class TTrimRules {
public:
  explicit TTrimRules(TTrimBarGeometry geometry = {});

  const TTrimBarGeometry &Geometry() const { return FGeometry; }

  // A file opened with its duration in microseconds (<= 0 when unknown):
  // D becomes its nearest whole second, the markers go to both ends and the
  // selection to the whole file until LoadRecord. Opening the same file
  // again (Play after Stop: valid before, same duration) keeps the
  // selection.
  void Opened(int64_t durationUs);
  // The open failed (or nothing is open): no values are held, Ok stores
  // nothing.
  void Failed();
  // Takes S and E from a record's trim start and length (microseconds) and
  // places the markers on them. S below 0 counts as 0; E is the end of the
  // trim, or D when the length is 0 or less, and is held to S..D.
  void LoadRecord(int64_t trimStartUs, int64_t trimLengthUs);
  // Sets S and E (held to 0 <= S <= E <= D) and places the markers on them
  // (the keyboard's way of trimming).
  void Select(int64_t start, int64_t end);

  // A left press at x on the trim bar: the in-marker moves when x lies
  // left of the middle between the markers (within 0 < x <= W), then the
  // out-marker when x lies right of the middle as it is now (x <= W). A
  // press left of half the in-marker's width puts the start at exactly 0.
  TTrimMove Press(int x);
  // A move at x with the left button held: only while the markers are at
  // least 2 seconds apart; then the same moves as a press, with the right
  // limit widened by half the moving marker's width, so that the end of the
  // file can be reached. A pointer beyond either end of the bar counts as
  // the end.
  TTrimMove Drag(int x);
  // The trim bar's lower thumb during a drag: x over the bar width, times
  // D.
  int DragThumbPosition(int x) const;
  // The whole file: S = 0, E = D, the markers at both ends.
  void Default();

  // What Ok stores; HasLength is false and nothing should be stored after a
  // failed open (see Valid).
  TTrimRecord Result() const { return TrimRecordOf(FStart, FEnd, FDuration); }

  // True after a successful open (Ok stores), false after a failed one (Ok
  // acts as Cancel).
  bool Valid() const { return FValid; }
  // True when the bars map positions (valid and D > 0).
  bool HasRange() const { return FValid && FDuration > 0; }
  int64_t Start() const { return FStart; }
  int64_t End() const { return FEnd; }
  int64_t Duration() const { return FDuration; }
  int64_t DurationUs() const { return FDurationUs; }
  int InMarker() const { return FInX; }
  int OutMarker() const { return FOutX; }

private:
  double Middle() const { return FInX + (FOutX - FInX) * 0.5; }
  double Seconds() const { return static_cast<double>(FDurationUs) / 1e6; }
  void MoveIn(int x, TTrimMove &move);
  void MoveOut(int x, TTrimMove &move);
  TTrimMove Apply(int x, int inLimit, int outLimit);

  TTrimBarGeometry FGeometry;
  bool FValid = false;
  int64_t FDurationUs = 0;
  int64_t FDuration = 0;
  int64_t FStart = 0;
  int64_t FEnd = 0;
  int FInX = 0;
  int FOutX = 0;
};
