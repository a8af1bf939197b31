/*
 * Keeps the crop dialog's geometry consistent across three spaces: the source view, the picture
 * fitted into it, and the video's own pixels. The free functions do the conversions and keep the
 * dragged rectangle on the picture. TCropEditor holds the state: Load takes the row's stored
 * values, and Opened sets the picture bounds and clamps the stored preview margins to them. Later
 * changes through TrackerMoved, SetMargin and ResetMargins end in Recompute, so the video margins
 * follow the preview ones. Current and OkResult gather margins, zoom and effects for the row, and
 * RenderCropResult draws the cropped frame.
 */
#include "CropRules.h"

#include "FrameRender.h"
#include "component/FFmpegTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

int32_t VideoPixelMargin(int32_t previewMargin, int videoSize, int pictureSize) {
  if (pictureSize <= 0 || videoSize <= 0 || previewMargin <= 0)
    return 0;
  // Scales by video size over picture size. For example, 31 preview pixels on a 303-pixel picture
  // of a 480-pixel video give 49.1, which rounds to 49.
  const double scaled = static_cast<double>(previewMargin) * videoSize / pictureSize;
  const auto nearest = static_cast<int64_t>(std::nearbyint(scaled));
  // Halving and doubling in integers makes the margin even toward zero (49 -> 48). The cap keeps
  // it within the video size rounded down to even, so a 481-pixel video allows at most 480.
  return static_cast<int32_t>(std::min<int64_t>(nearest / 2 * 2, videoSize / 2 * 2));
}

TCropMargins VideoPixelMargins(const TCropMargins &p, int videoWidth, int videoHeight, const TRect &picture) {
  TCropMargins v;
  v.Up = VideoPixelMargin(p.Up, videoHeight, picture.Height());
  v.Down = VideoPixelMargin(p.Down, videoHeight, picture.Height());
  v.Left = VideoPixelMargin(p.Left, videoWidth, picture.Width());
  v.Right = VideoPixelMargin(p.Right, videoWidth, picture.Width());
  return v;
}

TRect PictureBounds(int videoWidth, int videoHeight, const TRect &view) {
  return FitRect(videoWidth, videoHeight, view);
}

TCropBox BoxOfMargins(const TRect &picture, const TCropMargins &m) {
  return {picture.Left + m.Left, picture.Top + m.Up, picture.Width() - m.Left - m.Right,
          picture.Height() - m.Up - m.Down};
}

TCropMargins MarginsOfBox(const TRect &picture, const TCropBox &box) {
  const int L0 = picture.Left, T0 = picture.Top, W0 = picture.Width(), H0 = picture.Height();
  TCropMargins m;
  m.Up = std::max(0, box.Top - T0);
  // The bottom margin is the distance from the box's bottom to the picture's bottom; a box past
  // the picture would give a negative value, which becomes 0.
  m.Down = std::max(0, H0 + T0 - box.Height - box.Top);
  m.Left = std::max(0, box.Left - L0);
  m.Right = std::max(0, W0 + L0 - box.Width - box.Left);
  return m;
}

TCropBox KeepBoxOnPicture(const TCropBox &box, const TCropBox &atPress, const TRect &picture, bool moving) {
  const int L0 = picture.Left, T0 = picture.Top, W0 = picture.Width(), H0 = picture.Height();
  constexpr int in = kCropFrameInset;
  TCropBox r = box;
  if (moving) {
    // The size stays; the rectangle is pushed back onto the picture.
    if (r.Left + in < L0)
      r.Left = L0;
    if (r.Top + in < T0)
      r.Top = T0;
    // The test uses the frame, which sits kCropFrameInset inside the bounds. The box is pushed
    // back only when that frame crosses an edge, so the bounds may overhang the picture by up to
    // the inset.
    if (r.Right() - in - L0 > W0)
      r.Left = L0 + W0 - r.Width;
    if (r.Bottom() - in - T0 >= H0)
      r.Top = T0 + H0 - r.Height;
    return r;
  }
  // Sizing: an edge past the picture stops at it, the opposite edge stays
  // where it was at the press.
  if (r.Left + in < L0) {
    r.Left = L0;
    // Keeps the right edge where it was at the press. With L0 20 and a press right edge of 200, a
    // left edge dragged to 10 becomes left 20 and width 180.
    r.Width = atPress.Right() - L0;
  }
  if (r.Top + in < T0) {
    r.Top = T0;
    r.Height = atPress.Bottom() - T0;
  }
  const bool overRight = r.Right() - in - L0 > W0;
  const bool overBottom = r.Bottom() - in - T0 > H0;
  // When a corner drag crosses both the right and the bottom, the box returns to its left and top
  // at the press and grows to the picture's right and bottom edges.
  if (overRight && overBottom) {
    r.Top = atPress.Top;
    r.Left = atPress.Left;
    r.Width = W0 + L0 - r.Left;
    r.Height = H0 + T0 - r.Top;
  } else if (overRight) {
    r.Left = atPress.Left;
    r.Width = W0 + L0 - r.Left;
  }
  // Runs after the right-edge case so that a drag past the bottom alone is also pinned; after the
  // combined case the bottom already lies inside, so this does nothing.
  if (r.Bottom() - in - T0 >= H0) {
    r.Top = atPress.Top;
    r.Height = H0 + T0 - r.Top;
  }
  // The minimum size is applied after every clamp, so it wins over them.
  r.Width = std::max(r.Width, kCropMinSize);
  r.Height = std::max(r.Height, kCropMinSize);
  return r;
}

int CropZoomItem(const std::string &zoom) {
  if (zoom == "lbox")
    return 1;
  if (zoom == "orig" || zoom == "cent")
    return -1;
  return 0;
}

const char *CropZoomOfItem(int item) {
  return item == 0 ? "full" : item == 1 ? "lbox" : nullptr;
}

void RenderCropResult(TFrameRenderer &renderer, const TBitmap24 &frame, const TCropMargins &video,
                      const TCropAndEffects &effects, TBitmap24 &out) {
  const int fw = frame.Width(), fh = frame.Height();
  // Margins are clamped into the frame. With a 640-pixel frame, Left 600 and Right 100, x0 is 600
  // and clamp(-60, 0, 40) gives width 0, so out is empty and nothing is rendered.
  const int x0 = std::clamp(video.Left, 0, fw), y0 = std::clamp(video.Up, 0, fh);
  const int w = std::clamp(fw - video.Left - video.Right, 0, fw - x0);
  const int h = std::clamp(fh - video.Up - video.Down, 0, fh - y0);
  out.SetSize(w, h);
  if (out.Empty())
    return;
  for (int y = 0; y < h; ++y)
    std::memcpy(out.ScanLine(y), frame.ScanLine(y0 + y) + static_cast<size_t>(x0) * 3, static_cast<size_t>(w) * 3);
  // Only the four effect values are set on a fresh record, since the crop is already done here;
  // the renderer gets AV_NOPTS_TIME as the time.
  TlvFilesRecord rec;
  rec.Brightness = effects.Brightness;
  rec.Contrast = effects.Contrast;
  rec.Saturation = effects.Saturation;
  rec.Exposure = effects.Exposure;
  renderer.Render(out, AV_NOPTS_TIME, rec);
}

// ---------------------------------------------------------------- TCropEditor

void TCropEditor::Load(const TlvFilesRecord &record) {
  // Clears the open state and the picture, so OkResult gives nothing until Opened runs again.
  FOpen = false;
  FVideoWidth = FVideoHeight = 0;
  FPicture = {};
  FEffects = TCropAndEffects::Of(record);
  // The stored effects go through the setters, so out-of-range values are clamped to the sliders'
  // ranges.
  SetBrightness(FEffects.Brightness);
  SetContrast(FEffects.Contrast);
  SetSaturation(FEffects.Saturation);
  SetExposure(FEffects.Exposure);
  // Preview margins are taken as stored and fitted to a picture only in Opened. Video margins keep
  // their stored values until Recompute replaces them.
  FMargins = {record.CropEntryUp, record.CropEntryLeft, record.CropEntryDown, record.CropEntryRight};
  FVideoMargins = {record.CropTop, record.CropLeft, record.CropBottom, record.CropRight};
  FZoomItem = CropZoomItem(record.ZoomMode);
}

void TCropEditor::Opened(int videoWidth, int videoHeight, const TRect &view) {
  FOpen = true;
  FVideoWidth = std::max(0, videoWidth);
  FVideoHeight = std::max(0, videoHeight);
  // Without video, the whole view serves as the picture and both margin sets become zero, so the
  // result carries no crop.
  if (!HasVideo()) {
    FVideoWidth = FVideoHeight = 0;
    FPicture = view;
    FMargins = {};
    FVideoMargins = {};
    return;
  }
  FPicture = PictureBounds(FVideoWidth, FVideoHeight, view);
  // Margins stored for another picture never push the rectangle off this one.
  const int H0 = FPicture.Height(), W0 = FPicture.Width();
  TCropMargins &m = FMargins;
  // Up is limited first and Down gets what is left. On a 200-pixel picture, Up 150 and Down 100
  // become 150 and 40, leaving 10.
  m.Up = std::clamp(m.Up, 0, std::max(0, H0 - kCropMinSize));
  m.Down = std::clamp(m.Down, 0, std::max(0, H0 - m.Up - kCropMinSize));
  m.Left = std::clamp(m.Left, 0, std::max(0, W0 - kCropMinSize));
  m.Right = std::clamp(m.Right, 0, std::max(0, W0 - m.Left - kCropMinSize));
  Recompute();
}

void TCropEditor::OpenFailed() {
  FOpen = false;
}

void TCropEditor::Recompute() {
  FVideoMargins = HasVideo() ? VideoPixelMargins(FMargins, FVideoWidth, FVideoHeight, FPicture) : TCropMargins{};
}

TCropBox TCropEditor::TrackerMoved(const TCropBox &now, const TCropBox &atPress, bool moving) {
  const TCropBox kept = KeepBoxOnPicture(now, atPress, FPicture, moving);
  FMargins = MarginsOfBox(FPicture, kept);
  Recompute();
  return kept;
}

int32_t TCropEditor::SetMargin(TMarginSide side, int32_t value) {
  const bool vertical = side == TMarginSide::Up || side == TMarginSide::Down;
  int32_t &own = side == TMarginSide::Up     ? FMargins.Up
                 : side == TMarginSide::Down ? FMargins.Down
                 : side == TMarginSide::Left ? FMargins.Left
                                             : FMargins.Right;
  const int32_t other = side == TMarginSide::Up     ? FMargins.Down
                        : side == TMarginSide::Down ? FMargins.Up
                        : side == TMarginSide::Left ? FMargins.Right
                                                    : FMargins.Left;
  const int span = vertical ? FPicture.Height() : FPicture.Width();
  const int size = span - own - other; // the rectangle's height or width now
  value = std::max(0, value);
  // At or below the minimum size, only a smaller margin (a larger rectangle) is accepted; a
  // growing one is refused and the box returns to its current value.
  if (size <= kCropMinSize && value >= own)
    return own;
  // Otherwise the margin is capped to leave 10 pixels: a span of 200, an opposite margin of 50 and
  // a value of 180 give 140.
  own = std::min(value, std::max(0, span - other - kCropMinSize));
  Recompute();
  return own;
}

void TCropEditor::ResetMargins() {
  FMargins = {};
  Recompute();
}

void TCropEditor::SetBrightness(int value) {
  FEffects.Brightness = std::clamp(value, kBrightnessMin, kBrightnessMax);
}
void TCropEditor::SetContrast(int value) {
  FEffects.Contrast = std::clamp(value, kContrastMin, kContrastMax);
}
void TCropEditor::SetSaturation(int value) {
  FEffects.Saturation = std::clamp(value, kSaturationMin, kSaturationMax);
}
void TCropEditor::SetExposure(int value) {
  FEffects.Exposure = std::clamp(value, kExposureMin, kExposureMax);
}

void TCropEditor::ResetEffects() {
  FEffects.Brightness = kBrightnessNeutral;
  FEffects.Contrast = kContrastNeutral;
  FEffects.Saturation = kSaturationNeutral;
  FEffects.Exposure = kExposureNeutral;
  FEffects.ProcessAddedText = FEffects.ProcessAddedImage = false;
}

TCropAndEffects TCropEditor::Current() const {
  // FEffects supplies the effects and process options; the crop and zoom fields come from the
  // editor's own state.
  TCropAndEffects e = FEffects;
  e.CropTop = FVideoMargins.Up;
  e.CropLeft = FVideoMargins.Left;
  e.CropBottom = FVideoMargins.Down;
  e.CropRight = FVideoMargins.Right;
  e.CropEntryUp = FMargins.Up;
  e.CropEntryLeft = FMargins.Left;
  e.CropEntryDown = FMargins.Down;
  e.CropEntryRight = FMargins.Right;
  const char *zoom = CropZoomOfItem(FZoomItem);
  e.Zoom = zoom ? zoom : "";
  return e;
}

std::optional<TCropAndEffects> TCropEditor::OkResult() const {
  // A file opened without video still gives a result, with all margins 0.
  if (!FOpen)
    return std::nullopt;
  return Current();
}
