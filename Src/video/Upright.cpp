#include "video/Upright.h"

#include "core/FFmpegEntries.h"

#include <cmath>

TUprightTurn UprightTurnOfMatrix(const int32_t matrix[9]) {
  TUprightTurn turn;
  if (!matrix)
    return turn;
  // The matrix maps row vectors [x y 1] of the picture (y pointing down) to
  // the display. A negative determinant means a mirror; taking the mirror
  // off first (negating the first row) leaves a pure rotation.
  const double det = static_cast<double>(matrix[0]) * matrix[4] - static_cast<double>(matrix[1]) * matrix[3];
  if (det == 0)
    return turn;
  int32_t rotation[9];
  for (int i = 0; i < 9; ++i)
    rotation[i] = matrix[i];
  if (det < 0) {
    turn.HFlip = true;
    rotation[0] = -rotation[0];
    rotation[1] = -rotation[1];
  }
  // The library answers the counter-clockwise angle.
  const double angle = -ff.av_display_rotation_get(rotation);
  if (std::isnan(angle))
    return {};
  long quarter = std::lround(angle / 90.0) % 4;
  if (quarter < 0)
    quarter += 4;
  turn.Rotation = static_cast<int>(quarter) * 90;
  return turn;
}

TUprightTurn UprightTurnOf(const AVStream *stream) {
  if (!stream)
    return {};
  size_t size = 0;
  const uint8_t *data = ff.av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || size < 9 * sizeof(int32_t))
    return {};
  int32_t matrix[9];
  for (int i = 0; i < 9; ++i)
    matrix[i] = reinterpret_cast<const int32_t *>(data)[i];
  return UprightTurnOfMatrix(matrix);
}

void UprightSize(const TUprightTurn &turn, int width, int height, int &shownWidth, int &shownHeight) {
  shownWidth = turn.SwapsSides() ? height : width;
  shownHeight = turn.SwapsSides() ? width : height;
}

std::string UprightFilterText(const TUprightTurn &turn) {
  // A mirror followed by a quarter turn is a single transpose.
  switch (turn.Rotation) {
  case 90:
    return turn.HFlip ? "transpose=clock_flip" : "transpose=clock";
  case 180:
    return turn.HFlip ? "vflip" : "hflip,vflip";
  case 270:
    return turn.HFlip ? "transpose=cclock_flip" : "transpose=cclock";
  default:
    return turn.HFlip ? "hflip" : "";
  }
}

std::string UprightTurnText(const TUprightTurn &turn) {
  std::string text;
  if (turn.Rotation != 0)
    text = std::to_string(turn.Rotation) + "\u00B0 clockwise";
  if (turn.HFlip)
    text += text.empty() ? "mirrored" : ", mirrored";
  return text;
}
