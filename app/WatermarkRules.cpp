/*
 * Implements the watermark dialog's arithmetic and its working list. Free functions test periods,
 * convert between a layer's floating rectangle and the integer corner, size and opacity of a
 * TWmRec (picture fields when Kind is wmkPicture, text fields otherwise), resize rectangles, map
 * the seek bar and build the colour and font choices. TWatermarkList holds the rows and a selected
 * index: Load, AddText and AddPicture fill rows, the dialog calls AttachLayer and SetRect as its
 * view changes, and Records writes layered rows back through StoreLayer.
 */
#include "WatermarkRules.h"

#include "FrameRender.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

// ---- periods ----

int64_t PeriodSecond(int64_t pts, int64_t trimStart) {
  return WatermarkSecond(pts, trimStart);
}

bool InPeriod(const TWmRec &wm, int64_t second) {
  // Both ends count: Start 5, End 10 shows for seconds 5 through 10; a Start above End never
  // shows.
  return wm.Start <= second && second <= wm.End;
}

bool ShownAt(const TWmRec &wm, int64_t pts, int64_t trimStart) {
  return InPeriod(wm, PeriodSecond(pts, trimStart));
}

// ---- layers and records ----

TLayerRect LoadedLayerRect(const TWmRec &wm, int naturalWidth, int naturalHeight) {
  const bool picture = wm.Kind == wmkPicture;
  const int32_t x = picture ? wm.PicX : wm.TextX, y = picture ? wm.PicY : wm.TextY;
  int32_t w = picture ? wm.PicWidth : wm.TextWidth, h = picture ? wm.PicHeight : wm.TextHeight;
  // One non-positive side replaces both with the natural size; Load passes 0 x 0, so a stored zero
  // size stays zero until AttachLayer.
  if (w <= 0 || h <= 0) {
    w = naturalWidth;
    h = naturalHeight;
  }
  return {double(x), double(y), double(w), double(h)};
}

TLayerRect CentredRect(double centreX, double centreY, int width, int height) {
  // Example: centre (320, 240) with 100 x 50 gives left 270 and top 215; dividing by 2.0 keeps the
  // half pixel of an odd size.
  return {centreX - width / 2.0, centreY - height / 2.0, double(width), double(height)};
}

namespace {

int32_t Nearest(double v) {
  // Non-finite input gives 0, and the clamp keeps the conversion to int32_t in range, where an
  // out-of-range conversion would be undefined.
  if (!std::isfinite(v))
    return 0;
  const double r = std::nearbyint(v);
  return static_cast<int32_t>(
      std::clamp(r, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}

} // namespace

void StoreLayer(TWmRec &wm, const TLayerRect &rect, int opacity) {
  // Only the fields of the row's kind are written; the other kind's fields keep their values.
  const int32_t a = std::clamp(opacity, 0, 255);
  if (wm.Kind == wmkPicture) {
    wm.PicX = Nearest(rect.Left);
    wm.PicY = Nearest(rect.Top);
    wm.PicWidth = Nearest(rect.Width);
    wm.PicHeight = Nearest(rect.Height);
    wm.PicOpacity = a;
  } else {
    wm.TextX = Nearest(rect.Left);
    wm.TextY = Nearest(rect.Top);
    wm.TextWidth = Nearest(rect.Width);
    wm.TextHeight = Nearest(rect.Height);
    wm.TextOpacity = a;
  }
}

// ---- mouse and sliders ----

TLayerRect ResizeBySides(const TLayerRect &old, const TLayerRect &proposed, unsigned sides) {
  // Works on edges so undragged sides stay put; left is held against the old right, then right
  // against the new left. Example: left 100, right 150, left dragged to 160 gives left 146 and
  // width 4.
  double left = old.Left, top = old.Top, right = old.Right(), bottom = old.Bottom();
  if (sides & sdLeft)
    left = std::min(proposed.Left, right - kMinLayerSide);
  if (sides & sdRight)
    right = std::max(proposed.Right(), left + kMinLayerSide);
  if (sides & sdTop)
    top = std::min(proposed.Top, bottom - kMinLayerSide);
  if (sides & sdBottom)
    bottom = std::max(proposed.Bottom(), top + kMinLayerSide);
  return {left, top, right - left, bottom - top};
}

TLayerRect ResizeKeepingCentre(const TLayerRect &old, const TLayerRect &proposed, unsigned sides) {
  const double cx = old.Left + old.Width / 2, cy = old.Top + old.Height / 2;
  double hw = old.Width / 2, hh = old.Height / 2;
  // When both opposite flags are set, left wins over right and top over bottom.
  if (sides & sdLeft)
    hw = cx - proposed.Left;
  else if (sides & sdRight)
    hw = proposed.Right() - cx;
  if (sides & sdTop)
    hh = cy - proposed.Top;
  else if (sides & sdBottom)
    hh = proposed.Bottom() - cy;
  // A half of at least 2 gives a side of at least 4. Example: centre x 200 and a proposed left of
  // 210 give half-width -10, raised to 2, so 198..202.
  if (sides & (sdLeft | sdRight))
    hw = std::max(hw, 2.0);
  if (sides & (sdTop | sdBottom))
    hh = std::max(hh, 2.0);
  return {cx - hw, cy - hh, 2 * hw, 2 * hh};
}

double FollowSlider(double edge, int value, int minimum, int maximum) {
  // Example: range 0..640 with the edge at 700 keeps 700 whatever the value.
  if (edge < minimum || edge > maximum)
    return edge;
  return value;
}

// ---- player ----

int32_t DurationSeconds(int64_t durationUs) {
  if (durationUs <= 0)
    return 0;
  // Integer division truncates, so 59 900 000 µs gives 59; the result is capped at the int32_t
  // maximum.
  return static_cast<int32_t>(std::min<int64_t>(durationUs / 1'000'000, std::numeric_limits<int32_t>::max()));
}

int64_t NearestSecond(int64_t us) {
  return static_cast<int64_t>(std::nearbyint(static_cast<double>(us) / 1e6));
}

int SeekBarPosition(int maximum, int64_t timeUs, int64_t durationUs) {
  if (durationUs <= 0 || maximum <= 0 || timeUs <= 0)
    return 0;
  // maximum x time may overflow 64 bits only for absurd times; divide first
  // then.
  int64_t product;
  int64_t pos;
  // __builtin_mul_overflow (GCC and Clang) returns true when the product does not fit. Example
  // without overflow: maximum 600, time 30 000 000 and duration 120 000 000 give 150.
  if (__builtin_mul_overflow(int64_t{maximum}, timeUs, &product))
    pos = timeUs / durationUs * maximum;
  else
    pos = product / durationUs;
  return static_cast<int>(std::clamp<int64_t>(pos, 0, maximum));
}

int64_t SeekBarTime(int position, int maximum, int64_t durationUs) {
  if (maximum <= 0 || durationUs <= 0)
    return 0;
  // Example: position 150 of 600 with duration 120 000 000 µs gives 30 000 000.
  return static_cast<int64_t>(std::nearbyint(double(std::clamp(position, 0, maximum)) / maximum * double(durationUs)));
}

// ---- choices ----

const std::vector<TNamedColour> &WatermarkColours() {
  // A function-local static, built once on first use and returned by reference; items 12 and 2 are
  // Blue and Green, the indices the default colour constants name.
  static const std::vector<TNamedColour> colours = {
      {"Black", MakeColorRef(0, 0, 0)},
      {"Maroon", MakeColorRef(128, 0, 0)},
      {"Green", MakeColorRef(0, 128, 0)},
      {"Olive", MakeColorRef(128, 128, 0)},
      {"Navy", MakeColorRef(0, 0, 128)},
      {"Purple", MakeColorRef(128, 0, 128)},
      {"Teal", MakeColorRef(0, 128, 128)},
      {"Grey", MakeColorRef(128, 128, 128)},
      {"Silver", MakeColorRef(192, 192, 192)},
      {"Red", MakeColorRef(255, 0, 0)},
      {"Lime", MakeColorRef(0, 255, 0)},
      {"Yellow", MakeColorRef(255, 255, 0)},
      {"Blue", MakeColorRef(0, 0, 255)},
      {"Fuchsia", MakeColorRef(255, 0, 255)},
      {"Aqua", MakeColorRef(0, 255, 255)},
      {"White", MakeColorRef(255, 255, 255)},
      {"Money Green", MakeColorRef(192, 220, 192)},
      {"Sky Blue", MakeColorRef(166, 202, 240)},
      {"Cream", MakeColorRef(255, 251, 240)},
      {"Medium Grey", MakeColorRef(160, 160, 164)},
  };
  return colours;
}

std::string PlainFamilyName(const std::string &face) {
  if (face.size() < 4 || face.back() != ']')
    return face;
  const size_t open = face.rfind(" [");
  // Example: "Courier [Adobe]" gives "Courier"; a name that is only the bracket (open at 0) or has
  // a ']' before the end, such as "A [B] [C]", comes back unchanged.
  if (open == std::string::npos || open == 0 || face.find(']') != face.size() - 1)
    return face;
  return face.substr(0, open);
}

std::vector<std::string> WatermarkFontFaces(const std::vector<std::string> &families) {
  std::vector<std::string> faces;
  std::set<std::string> seen;
  for (const std::string &family : families) {
    std::string face = PlainFamilyName(family);
    // Keeps the first place of each plain name and drops empty ones: "Arial [Monotype]", "Arial
    // [Ascender]", "Serif" give "Arial", "Serif".
    if (!face.empty() && seen.insert(face).second)
      faces.push_back(std::move(face));
  }
  return faces;
}

// ---- the working list ----

void TWatermarkList::Load(const std::vector<TWmRec> &watermarks) {
  FItems.clear();
  FItems.reserve(watermarks.size());
  for (const TWmRec &wm : watermarks) {
    TWmItemRec item;
    item.Rec = wm;
    item.Rect = LoadedLayerRect(wm, 0, 0);
    FItems.push_back(std::move(item));
  }
  FSelected = -1;
}

void TWatermarkList::Clear() {
  FItems.clear();
  FSelected = -1;
}

int TWatermarkList::RowOfLayer(int layer) const {
  if (layer < 0)
    return -1;
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].Layer == layer)
      return static_cast<int>(i);
  return -1;
}

void TWatermarkList::Select(int row) {
  FSelected = row >= 0 && row < Count() ? row : -1;
}

int TWatermarkList::AddText(const TNewText &text, double centreX, double centreY, int32_t durationSeconds) {
  TWmItemRec item;
  // The rectangle comes from the measured text; StoreLayer then writes its rounded corner, size
  // and opacity into Rec, so Records gives the same fields even if no layer is attached.
  item.Rect = CentredRect(centreX, centreY, text.Width, text.Height);
  TWmRec &wm = item.Rec;
  wm.Kind = wmkText;
  wm.Text = kNewTextRow;
  wm.Font = text.Font;
  wm.BackColor = text.BackColor;
  wm.BackOpaque = false;
  wm.Start = 0;
  wm.End = std::max(durationSeconds, 0);
  StoreLayer(wm, item.Rect, text.Opacity);
  FItems.push_back(std::move(item));
  FSelected = Count() - 1;
  return FSelected;
}

int TWatermarkList::AddPicture(const std::string &path, int width, int height, int opacity, double centreX,
                               double centreY, int32_t durationSeconds) {
  TWmItemRec item;
  item.Rect = CentredRect(centreX, centreY, width, height);
  TWmRec &wm = item.Rec;
  wm.Kind = wmkPicture;
  wm.PicturePath = path;
  wm.Start = 0;
  wm.End = std::max(durationSeconds, 0);
  StoreLayer(wm, item.Rect, opacity);
  FItems.push_back(std::move(item));
  FSelected = Count() - 1;
  return FSelected;
}

void TWatermarkList::AttachLayer(int row, int layer, const TLayerRect &rect) {
  // Item uses at(), so a bad row throws std::out_of_range; SetRect, SetOpacity and SetPeriod
  // behave the same.
  TWmItemRec &item = Item(row);
  item.Layer = layer;
  item.Rect = rect;
}

int TWatermarkList::Delete(int row) {
  if (row < 0 || row >= Count())
    return -1;
  // The layer id is read before the erase destroys the row. Example: deleting row 3 of 5 selects
  // row 2; deleting row 0 selects the new row 0.
  const int layer = FItems[static_cast<size_t>(row)].Layer;
  FItems.erase(FItems.begin() + row);
  if (FItems.empty())
    FSelected = -1;
  else
    FSelected = row > 0 ? row - 1 : 0;
  return layer;
}

bool TWatermarkList::MoveUp() {
  if (FSelected <= 0)
    return false;
  // The swap carries the layer id and rectangle with the row, so LayerOrder follows the new order.
  std::swap(FItems[static_cast<size_t>(FSelected)], FItems[static_cast<size_t>(FSelected - 1)]);
  --FSelected;
  return true;
}

bool TWatermarkList::MoveDown() {
  if (FSelected < 0 || FSelected >= Count() - 1)
    return false;
  std::swap(FItems[static_cast<size_t>(FSelected)], FItems[static_cast<size_t>(FSelected + 1)]);
  ++FSelected;
  return true;
}

void TWatermarkList::SetRect(int row, const TLayerRect &rect) {
  Item(row).Rect = rect;
}

void TWatermarkList::SetOpacity(int row, int opacity) {
  TWmRec &wm = Item(row).Rec;
  (wm.Kind == wmkPicture ? wm.PicOpacity : wm.TextOpacity) = std::clamp(opacity, 0, 255);
}

void TWatermarkList::SetPeriod(int row, int32_t start, int32_t end) {
  // Stored as given; a start above the end makes InPeriod false for every second.
  TWmRec &wm = Item(row).Rec;
  wm.Start = start;
  wm.End = end;
}

std::vector<int> TWatermarkList::LayerOrder() const {
  std::vector<int> order;
  for (const TWmItemRec &item : FItems)
    if (item.HasLayer())
      order.push_back(item.Layer);
  return order;
}

std::vector<TWmRec> TWatermarkList::Records() const {
  std::vector<TWmRec> out;
  out.reserve(FItems.size());
  for (const TWmItemRec &item : FItems) {
    // A layered row takes its place from Rect and its opacity from Rec itself, so a SetOpacity
    // change is kept.
    TWmRec wm = item.Rec;
    if (item.HasLayer())
      StoreLayer(wm, item.Rect, item.Opacity());
    out.push_back(std::move(wm));
  }
  return out;
}
