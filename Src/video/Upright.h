#pragma once
// How a video stream must be turned to be seen upright. Phones record
// portrait clips as landscape pictures plus a display matrix (stream side
// data) that tells players to rotate, and sometimes mirror, each picture.
// The player and the converter turn pictures the same way through this one
// place: the turn of a stream, the size it shows at, and the filter chain
// (transpose, hflip, vflip) that makes a decoded picture upright.
//
// Threads: pure functions; the stream is only read.

#include <cstdint>
#include <string>

struct AVStream;

// A turn in the order it is applied to the decoded picture: first a mirror
// across the vertical axis (HFlip), then a clockwise rotation. A vertical
// mirror is HFlip with a rotation of 180.
struct TUprightTurn {
  int Rotation = 0; // clockwise degrees: 0, 90, 180 or 270
  bool HFlip = false;

  bool IsIdentity() const { return Rotation == 0 && !HFlip; }
  bool SwapsSides() const { return Rotation == 90 || Rotation == 270; }
  bool operator==(const TUprightTurn &) const = default;
};

// The turn a display matrix asks for (nine 32-bit values, 16.16 fixed point
// except the last column, as the libraries store it). Rotations that are not
// a multiple of 90 degrees are rounded to the nearest one; a matrix that
// turns nothing, or a degenerate one, gives the identity.
TUprightTurn UprightTurnOfMatrix(const int32_t matrix[9]);
// The turn of a stream's display matrix side data; identity without one.
TUprightTurn UprightTurnOf(const AVStream *stream);

// The size a picture of width x height shows at after the turn.
void UprightSize(const TUprightTurn &turn, int width, int height, int &shownWidth, int &shownHeight);

// Filter chain text that turns a decoded picture upright ("transpose=clock",
// "hflip,transpose=cclock", "hflip,vflip", ...); empty for the identity.
// Append it to a filter graph description with a "," when the graph has
// other filters.
std::string UprightFilterText(const TUprightTurn &turn);

// How people read the turn: "90\u00B0 clockwise", "180\u00B0 clockwise,
// mirrored", "mirrored"; empty for the identity.
std::string UprightTurnText(const TUprightTurn &turn);
