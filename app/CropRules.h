#pragma once
// The crop dialog's state and rules without its window: where the picture
// sits in the source view, the crop rectangle kept on that picture while the
// user drags it, the margin boxes in preview pixels and the even margins in
// video pixels the conversion cuts, the zoom choice, the four effects, and
// what Ok writes into the row (TCropAndEffects, stored through
// TFileListModel::SetCropAndEffects). The result view's picture is drawn by
// the conversion's own frame renderer, so what the dialog shows is what the
// file gets.
//
// Threads: a TCropEditor belongs to the window thread. RenderCropResult may
// run on any thread for pictures the caller alone touches.

#include "Effects.h"
#include "FileList.h"
#include "FilesRecord.h"
#include "core/Bitmap24.h"

#include <cstdint>
#include <optional>
#include <string>

class TFrameRenderer;

// Margins cut from each side of the picture.
struct TCropMargins {
  int32_t Up = 0, Left = 0, Down = 0, Right = 0;
  bool operator==(const TCropMargins &) const = default;
};

// The crop rectangle's bounds (the tracker's geometry) in the coordinates of
// the source view.
struct TCropBox {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int Right() const { return Left + Width; }
  int Bottom() const { return Top + Height; }
  bool operator==(const TCropBox &) const = default;
};

enum class TMarginSide { Up, Left, Down, Right };

// The smallest width and height of the crop rectangle (the tracker's).
constexpr int kCropMinSize = 10;
// The rectangle's frame lies this far inside its bounds.
constexpr int kCropFrameInset = 2;

// One margin of the preview in video pixels: margin x video ÷ picture to the
// nearest integer, then made even toward zero (1 -> 0, 3 -> 2, 31 at
// 480/303 -> 48). 0 when the picture size is not positive.
int32_t VideoPixelMargin(int32_t previewMargin, int videoSize, int pictureSize);
TCropMargins VideoPixelMargins(const TCropMargins &preview, int videoWidth, int videoHeight, const TRect &picture);

// Where a video of that size is drawn in the view: the largest centred
// rectangle of its aspect ratio (FitRect; the view itself when a size is not
// positive).
TRect PictureBounds(int videoWidth, int videoHeight, const TRect &view);

// The rectangle for margins on the picture, and the margins of a rectangle
// (each at least 0).
TCropBox BoxOfMargins(const TRect &picture, const TCropMargins &margins);
TCropMargins MarginsOfBox(const TRect &picture, const TCropBox &box);

// After every mouse move over the rectangle (the tracker has already moved
// or resized itself): the bounds that keep it on the picture. atPress is
// the bounds at the press (its left and top are the saved ones, its right
// and bottom the recorded edges); moving is true when the whole rectangle
// is dragged, so its size never changes.
TCropBox KeepBoxOnPicture(const TCropBox &box, const TCropBox &atPress, const TRect &picture, bool moving);

// The zoom choice: "lbox" is item 1 (Letterbox); "orig" and "cent" choose
// nothing (-1); anything else is item 0 (Full screen). ZoomOfItem gives
// "full" and "lbox", nullptr for other items.
int CropZoomItem(const std::string &zoom);
const char *CropZoomOfItem(int item);

// The result view's picture: the part of frame inside the video-pixel
// margins (clipped to the frame), with the row's effects drawn by the
// conversion's renderer (each pass only when its values are not neutral).
// out is resized; empty when nothing of the frame is left.
void RenderCropResult(TFrameRenderer &renderer, const TBitmap24 &frame, const TCropMargins &video,
                      const TCropAndEffects &effects, TBitmap24 &out);

// The dialog's state between showing and closing.
class TCropEditor {
public:
  // Takes the row's values: preview margins, effects, process options and
  // the zoom choice. Margins follow once the file is open (Opened).
  void Load(const TlvFilesRecord &record);

  // The file opened. videoWidth x videoHeight is its picture (0 x 0: no
  // video, the margins become 0); view is the source view's area. The
  // loaded margins are limited to the picture, keeping at least 10 preview
  // pixels of it.
  void Opened(int videoWidth, int videoHeight, const TRect &view);
  // The file could not be opened: Ok then stores nothing.
  void OpenFailed();
  bool IsOpen() const { return FOpen; }
  bool HasVideo() const { return FOpen && FVideoWidth > 0 && FVideoHeight > 0; }
  int VideoWidth() const { return FVideoWidth; }
  int VideoHeight() const { return FVideoHeight; }
  // The picture bounds (L0, T0, W0, H0) in the source view.
  const TRect &Picture() const { return FPicture; }

  // The last accepted margins in preview pixels (what the boxes show), the
  // rectangle they give, and the same margins in even video pixels.
  const TCropMargins &Margins() const { return FMargins; }
  TCropBox Box() const { return BoxOfMargins(FPicture, FMargins); }
  const TCropMargins &VideoMargins() const { return FVideoMargins; }

  // The rectangle moved under the mouse: returns the bounds to put it at
  // and takes the margins they give.
  TCropBox TrackerMoved(const TCropBox &now, const TCropBox &atPress, bool moving);
  // A margin box got a value (typed, or set by Reset): returns the value the
  // box keeps. A negative value counts as 0, and a value that would leave
  // less than 10 preview pixels of the picture is lowered to leave 10 (at a
  // rectangle already that small, the box returns to its last value).
  int32_t SetMargin(TMarginSide side, int32_t value);
  // All margins 0: the whole picture.
  void ResetMargins();

  // The effect values, as the sliders show them.
  int Brightness() const { return FEffects.Brightness; }
  int Contrast() const { return FEffects.Contrast; }
  int Saturation() const { return FEffects.Saturation; }
  int Exposure() const { return FEffects.Exposure; }
  void SetBrightness(int value);
  void SetContrast(int value);
  void SetSaturation(int value);
  void SetExposure(int value);
  // Neutral effects (255, 0, 255, 0) and both process options off.
  void ResetEffects();
  // What the result view draws with (margins and zoom as now).
  TCropAndEffects Current() const;

  // The zoom item (0 full, 1 lbox, -1 none).
  int ZoomItem() const { return FZoomItem; }
  void SetZoomItem(int item) { FZoomItem = item < 0 || item > 1 ? -1 : item; }

  // What Ok stores: nothing when the file could not be opened; else the
  // margins (preview and video pixels), the zoom ("" when no item is
  // chosen, which keeps the row's), the effects and the process options.
  std::optional<TCropAndEffects> OkResult() const;

private:
  void Recompute();

  bool FOpen = false;
  int FVideoWidth = 0, FVideoHeight = 0;
  TRect FPicture;
  TCropMargins FMargins, FVideoMargins;
  TCropAndEffects FEffects; // effects and process options only
  int FZoomItem = 0;
};
