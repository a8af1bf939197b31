/*
 * Implements a slider with one or two thumbs over a track with ticks. Geometry is worked out in
 * frame coordinates, along the bar and across it, and ToWidget turns a frame rectangle into widget
 * coordinates, with the along axis running upward on a vertical bar. Positions map linearly onto
 * the track length in 64-bit arithmetic and are clamped back to int. Track, ticks and the focus
 * frame are rendered into a cached pixmap that RepaintAll invalidates; a thumb move repaints only
 * the bands of the old and new thumbs over that cache. Mouse presses, drags and keys all go
 * through SetPositionL and SetPositionU, which keep the thumbs in order and emit changed().
 */
#include "Tracker2.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {

// Fixed colours for bevels, dithering and the pointer outline; kSilver also decides the dither's
// second colour.
const QColor kBlack(0, 0, 0), kWhite(255, 255, 255), kSilver(0xC0, 0xC0, 0xC0), kGrey(0x80, 0x80, 0x80);
const QColor kButtonFace(0xF0, 0xF0, 0xF0);
const QColor kFocus(0x3C, 0x78, 0xC8);
const QColor kOutline(0x40, 0x40, 0x40);

bool IsPointer(TThumbStyle s) {
  return s == TThumbStyle::tsSmallPointer || s == TThumbStyle::tsMediumPointer || s == TThumbStyle::tsLargePointer;
}

// Pointer thumb pictures, along x across, for a horizontal bar.
QSize PointerSize(TThumbStyle s) {
  // The width lies along the bar and sets the thumb's extent; the height lies across it.
  switch (s) {
  case TThumbStyle::tsSmallPointer:
    return {9, 14};
  case TThumbStyle::tsMediumPointer:
    return {11, 19};
  default:
    return {15, 25};
  }
}

int ClampToInt(int64_t v) {
  // Every 64-bit position or pixel result passes through here, so a wide Min..Max range saturates
  // at the int limits instead of wrapping.
  return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

// Two one-pixel frames: the outer one at the rectangle's edge, the inner one
// just inside it, each with its own top-left and bottom-right colour.
void Bevel(QPainter &p, const QRect &r, const QColor &outerTL, const QColor &outerBR, const QColor &innerTL,
           const QColor &innerBR) {
  // Bottom and right are painted after top and left, so the top-right and bottom-left corner
  // pixels take the bottom-right colour; frames with no area are skipped, so a tiny rectangle gets
  // no inner frame.
  auto frame = [&](const QRect &f, const QColor &tl, const QColor &br) {
    if (f.width() <= 0 || f.height() <= 0)
      return;
    p.fillRect(QRect(f.left(), f.top(), f.width(), 1), tl);
    p.fillRect(QRect(f.left(), f.top(), 1, f.height()), tl);
    p.fillRect(QRect(f.left(), f.bottom(), f.width(), 1), br);
    p.fillRect(QRect(f.right(), f.top(), 1, f.height()), br);
  };
  frame(r, outerTL, outerBR);
  frame(r.adjusted(1, 1, -1, -1), innerTL, innerBR);
}

void BlackBorder(QPainter &p, const QRect &r) {
  // A transparent fill under the painter's default source-over mode leaves pixels as they are, so
  // only the outer black frame shows.
  Bevel(p, r, kBlack, kBlack, Qt::transparent, Qt::transparent);
}

} // namespace

// ---- accessibility ----

namespace {

class TTrackBar2Accessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
  explicit TTrackBar2Accessible(TTrackBar2 *bar) : QAccessibleWidget(bar, QAccessible::Slider) {}
  TTrackBar2 *Bar() const { return static_cast<TTrackBar2 *>(widget()); }

  void *interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface)
      return static_cast<QAccessibleValueInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text t) const override {
    // The value text is the lower position alone, or "lower - upper" such as "20 - 80" while both
    // thumbs show.
    if (t == QAccessible::Value) {
      if (Bar()->SecondThumb())
        return QStringLiteral("%1 - %2").arg(Bar()->PositionL()).arg(Bar()->PositionU());
      return QString::number(Bar()->PositionL());
    }
    return QAccessibleWidget::text(t);
  }
  // The value interface reports and sets only the lower position; setting goes through
  // SetPositionL, so it is clamped the same way.
  QVariant currentValue() const override { return Bar()->PositionL(); }
  void setCurrentValue(const QVariant &value) override { Bar()->SetPositionL(value.toInt()); }
  QVariant maximumValue() const override { return Bar()->Max(); }
  QVariant minimumValue() const override { return Bar()->Min(); }
  QVariant minimumStepSize() const override { return Bar()->SmallChange(); }
};

QAccessibleInterface *TrackBarAccessibleFactory(const QString &key, QObject *object) {
  if (key == QLatin1String("TTrackBar2"))
    if (auto *bar = qobject_cast<TTrackBar2 *>(object))
      return new TTrackBar2Accessible(bar);
  return nullptr;
}

} // namespace

// ---- construction and properties ----

TTrackBar2::TTrackBar2(QWidget *parent) : QWidget(parent), FTickColor(kButtonFace), FThumbColor(kButtonFace) {
  // Installed once per process by the first bar.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(TrackBarAccessibleFactory);
    return true;
  }();
  (void)factoryInstalled;
  setFocusPolicy(Qt::StrongFocus);
  resize(sizeHint());
}

QSize TTrackBar2::sizeHint() const {
  return FOrientation == TOrientation::toHorizontal ? QSize(150, 45) : QSize(45, 150);
}

void TTrackBar2::SetMax(int value) {
  if (value == FMax)
    return;
  FMax = value;
  // Only the upper position follows a lowered Max here.
  if (FPositionU > FMax)
    FPositionU = FMax;
  RepaintAll();
}

void TTrackBar2::SetMin(int value) {
  if (value == FMin)
    return;
  FMin = value;
  if (FPositionL < FMin)
    FPositionL = FMin;
  RepaintAll();
}

// The lower thumb stays below the upper one while both show; otherwise the
// value is held to Min..Max. A value that comes out unchanged is no change.
void TTrackBar2::SetPositionL(int value) {
  int v = value;
  // Example: Min 0, Max 100, upper 50 with the second thumb shown: a value of 70 becomes 49. The
  // clamp's top is max(Min, Max), so an inverted range pins the value to Min.
  if (FSecondThumb && v >= FPositionU)
    v = FPositionU - 1;
  v = std::clamp(v, FMin, std::max(FMin, FMax));
  if (v == FPositionL)
    return;
  const int old = FPositionL;
  FPositionL = v;
  ThumbsMoved(old, FPositionU);
  NotifyChange(true);
}

// The upper position is kept above the lower one (also while the second
// thumb is hidden) and within Min..Max.
void TTrackBar2::SetPositionU(int value) {
  int v = value;
  // Max is applied before the lower bound, so a value above Max lands on Max without the lower
  // check; otherwise, with lower 30, a value of 20 becomes 31.
  if (v > FMax)
    v = FMax;
  else if (FPositionL >= v)
    v = FPositionL + 1;
  v = std::clamp(v, FMin, std::max(FMin, FMax));
  if (v == FPositionU)
    return;
  const int old = FPositionU;
  FPositionU = v;
  ThumbsMoved(FPositionL, old);
  NotifyChange(false);
}

void TTrackBar2::NotifyChange(bool lowerChanged) {
  // Assistive tools hear only of the lower position, the one the accessible value reports;
  // changed() goes out for either thumb.
  if (lowerChanged && QAccessible::isActive()) {
    QAccessibleValueChangeEvent event(this, FPositionL);
    QAccessible::updateAccessibility(&event);
  }
  emit changed();
}

void TTrackBar2::SetSecondThumb(bool value) {
  if (value == FSecondThumb)
    return;
  FSecondThumb = value;
  RepaintAll();
}

void TTrackBar2::SetOrientation(TOrientation value) {
  FOrientation = value;
  // A square bar is left as it is; otherwise width and height are swapped when the shape
  // contradicts the orientation, since Orientation() reads the shape and FOrientation only settles
  // a square.
  const bool wide = width() > height(), tall = height() > width();
  if ((value == TOrientation::toHorizontal && tall) || (value == TOrientation::toVertical && wide))
    resize(height(), width());
  RepaintAll();
}

void TTrackBar2::SetTrackSize(int value) {
  FTrackSize = std::max(0, value);
  RepaintAll();
}
void TTrackBar2::SetTrackStyle(TTrackStyle value) {
  FTrackStyle = value;
  RepaintAll();
}
void TTrackBar2::SetTrackColor(const QColor &value) {
  FTrackColor = value;
  RepaintAll();
}
void TTrackBar2::SetTickSize(int value) {
  FTickSize = std::max(0, value);
  RepaintAll();
}
void TTrackBar2::SetTickStyle(TTickStyle value) {
  FTickStyle = value;
  RepaintAll();
}
void TTrackBar2::SetTickColor(const QColor &value) {
  FTickColor = value;
  RepaintAll();
}
void TTrackBar2::SetTickOrientation(TTickOrientation value) {
  FTickOrientation = value;
  RepaintAll();
}
void TTrackBar2::SetTickInterval(int value) {
  // At least 1, so the tick loop in DrawTicks always advances.
  FTickInterval = std::max(1, value);
  RepaintAll();
}
void TTrackBar2::SetThumbSize(int value) {
  FThumbSize = std::max(0, value);
  // A pointer style replaces the size set here with its picture's width.
  AdoptPointerWidth();
  RepaintAll();
}
void TTrackBar2::SetThumbStyle(TThumbStyle value) {
  FThumbStyle = value;
  AdoptPointerWidth();
  RepaintAll();
}
void TTrackBar2::SetThumbColor(const QColor &value) {
  FThumbColor = value;
  RepaintAll();
}
void TTrackBar2::SetDitherThumb(bool value) {
  FDitherThumb = value;
  RepaintAll();
}

void TTrackBar2::SetCtl3D(bool value) {
  FCtl3D = value;
  // Turning 3D on forces a lowered track and makes the flat and lowered rectangle thumbs raised;
  // turning it off restores nothing.
  if (value) {
    FTrackStyle = TTrackStyle::trLowered;
    if (FThumbStyle == TThumbStyle::tsRectangle || FThumbStyle == TThumbStyle::tsLoweredRectangle)
      FThumbStyle = TThumbStyle::tsRaisedRectangle;
  }
  RepaintAll();
}

// A pointer thumb's extent comes from its picture.
void TTrackBar2::AdoptPointerWidth() {
  if (IsPointer(FThumbStyle))
    FThumbSize = PointerSize(FThumbStyle).width();
}

// ---- geometry ----

TOrientation TTrackBar2::Orientation() const {
  // The shape wins; the stored orientation only settles a square bar, and resizeEvent keeps it in
  // step with the last non-square shape.
  if (width() == height())
    return FOrientation;
  return height() > width() ? TOrientation::toVertical : TOrientation::toHorizontal;
}

TTrackBar2::TFrame TTrackBar2::Frame() const {
  if (Orientation() == TOrientation::toHorizontal)
    return {width(), height()};
  return {height(), width()};
}

QRect TTrackBar2::ToWidget(const QRect &r) const {
  if (Orientation() == TOrientation::toHorizontal)
    return r;
  // On a vertical bar frame x counts up from the bottom: with Length 150, a frame rectangle at x
  // 10, width 5, becomes widget y 135..139, and across becomes widget x.
  return QRect(r.y(), Frame().Length - r.x() - r.width(), r.height(), r.width());
}

int TTrackBar2::AlongOf(const QPointF &point) const {
  if (Orientation() == TOrientation::toHorizontal)
    return static_cast<int>(std::floor(point.x()));
  // The inverse of ToWidget's flip: widget y 139 on a 150-pixel bar is along 10.
  return Frame().Length - 1 - static_cast<int>(std::floor(point.y()));
}

QSize TTrackBar2::FrameThumbSize() const {
  if (FThumbStyle == TThumbStyle::tsUserDrawn)
    return {FThumbSize, FThumbSize};
  if (IsPointer(FThumbStyle))
    return PointerSize(FThumbStyle);
  // A rectangle thumb is half as long along the bar as it is tall across it: size 20 gives 10 x
  // 20.
  return {FThumbSize / 2, FThumbSize};
}

int TTrackBar2::HalfThumb() const {
  return FrameThumbSize().width() / 2;
}
int TTrackBar2::TrackLength() const {
  // The track is the length less one thumb size, leaving half a size at each end for the thumb's
  // centre to reach the end positions.
  return Frame().Length - FThumbSize;
}
int TTrackBar2::TrackOffset() const {
  // Left edge of the thumb at Min: with size 20 and a 10-wide rectangle, 20 / 2 - 5 = 5, which
  // puts the thumb's centre on the track's start at 10.
  return (Frame().Length - TrackLength()) / 2 - HalfThumb();
}

int TTrackBar2::FrameThumbLeft(int position) const {
  const int64_t range = int64_t{FMax} - FMin;
  // An empty or inverted range keeps the thumb at the start.
  if (range <= 0)
    return TrackOffset();
  // Example: Length 150, size 20, range 0..100, position 100: 130 * 100 / 100 + 5 = 135, so the
  // 10-pixel thumb's centre is at 140, the track's end.
  return ClampToInt(int64_t{TrackLength()} * (int64_t{position} - FMin) / range + TrackOffset());
}

QRect TTrackBar2::FrameThumbPlace(int position) const {
  const QSize s = FrameThumbSize();
  return QRect(FrameThumbLeft(position), Frame().Across / 2 - s.height() / 2, s.width(), s.height());
}

QRect TTrackBar2::TrackRect() const {
  const TFrame f = Frame();
  const int length = TrackLength();
  // The thickness is 2 * (size / 2), so an odd track size rounds down: 5 gives 4.
  const int half = FTrackSize / 2;
  return ToWidget(QRect((f.Length - length) / 2, f.Across / 2 - half, length, 2 * half));
}

QSize TTrackBar2::ThumbPictureSize() const {
  const QSize s = FrameThumbSize();
  return Orientation() == TOrientation::toHorizontal ? s : s.transposed();
}

QRect TTrackBar2::ThumbPlace(int position) const {
  return ToWidget(FrameThumbPlace(position));
}

QRect TTrackBar2::LowerThumbRect() const {
  return FThumbStyle == TThumbStyle::tsUserDrawn ? QRect() : ThumbPlace(FPositionL);
}

QRect TTrackBar2::UpperThumbRect() const {
  return FThumbStyle == TThumbStyle::tsUserDrawn || !FSecondThumb ? QRect() : ThumbPlace(FPositionU);
}

int TTrackBar2::PositionAt(const QPointF &point) const {
  const int64_t range = int64_t{FMax} - FMin;
  const int length = TrackLength();
  // With no range or no track every point reads as Min; otherwise the result is not held to
  // Min..Max here, since the position setters do that.
  if (range <= 0 || length <= 0)
    return FMin;
  // The along coordinate less half a thumb is scaled by range / length; the integer division
  // truncates toward zero.
  return ClampToInt(FMin + (int64_t{AlongOf(point)} - HalfThumb()) * range / length);
}

int TTrackBar2::TickCoordinate(int position) const {
  const int64_t range = int64_t{FMax} - FMin;
  // The tick sits under the thumb's centre, its left edge at that position plus half its width,
  // flipped on a vertical bar like AlongOf.
  int64_t along = HalfThumb() + TrackOffset();
  if (range > 0)
    along += (int64_t{position} - FMin) * TrackLength() / range;
  if (Orientation() == TOrientation::toHorizontal)
    return ClampToInt(along);
  return ClampToInt(Frame().Length - 1 - along);
}

QRect TTrackBar2::ThumbBand(int lower, int upper) const {
  // The band spans the bar's full depth; with a second thumb it covers both thumbs and the space
  // between them, where the middle line lies.
  QRect band = FrameThumbPlace(lower);
  if (FSecondThumb)
    band = band.united(FrameThumbPlace(upper));
  return ToWidget(QRect(band.x(), 0, band.width(), Frame().Across));
}

// ---- painting ----

void TTrackBar2::RepaintAll() {
  FBackgroundValid = false;
  update();
}

void TTrackBar2::ThumbsMoved(int oldLower, int oldUpper) {
  if (!FBackgroundValid)
    return; // a full repaint is pending anyway
  FThumbsOnlyPending = true;
  // Old and new bands together erase the thumbs where they were and draw them where they are now.
  update(ThumbBand(oldLower, oldUpper).united(ThumbBand(FPositionL, FPositionU)));
}

QBrush TTrackBar2::DitherBrush(const QColor &base) const {
  QImage pattern(8, 8, QImage::Format_RGB32);
  // Alternate pixels of the base colour and silver (grey when the base is silver itself), so the
  // pattern always shows.
  const QColor other = base == kSilver ? kGrey : kSilver;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      pattern.setPixelColor(x, y, ((x + y) & 1) ? other : base);
  return QBrush(pattern);
}

void TTrackBar2::paintEvent(QPaintEvent *event) {
  if (width() <= 0 || height() <= 0)
    return;
  // Only the bands that thumb moves invalidate reuse the background; any
  // other repaint (the owner's update(), an expose) draws it afresh.
  const bool thumbsOnly = FThumbsOnlyPending && !event->rect().contains(rect());
  // The flag is consumed by this paint whether or not it was used.
  FThumbsOnlyPending = false;
  if (!FBackgroundValid || !thumbsOnly) {
    // OnPaint runs before the background is rendered, and only on full repaints.
    if (OnPaint)
      OnPaint(this);
    RenderBackground();
  }
  QPainter p(this);
  // Thumbs are drawn fresh on every paint over the cached background, so moving them never redraws
  // the track or ticks.
  p.drawPixmap(0, 0, FBackground);
  DrawThumbs(p);
}

void TTrackBar2::RenderBackground() {
  const qreal dpr = devicePixelRatioF();
  // The pixmap is sized in device pixels and tagged with the ratio, so drawing it at (0, 0) covers
  // the widget exactly on high-density screens; it is at least 1 x 1.
  FBackground = QPixmap(QSize(std::max(1, qRound(width() * dpr)), std::max(1, qRound(height() * dpr))));
  FBackground.setDevicePixelRatio(dpr);
  FBackground.fill(Qt::transparent);
  QPainter p(&FBackground);
  DrawTrack(p);
  DrawTicks(p);
  if (hasFocus()) { // also over owner-drawn tracks: keyboard users need to see it
    p.setPen(QPen(kFocus, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    // Half-pixel offsets put the 1-pixel dotted line on the outermost pixels.
    p.drawRect(QRectF(0.5, 0.5, width() - 1.0, height() - 1.0));
  }
  FBackgroundValid = true;
}

void TTrackBar2::DrawTrack(QPainter &p) {
  if (FTrackStyle == TTrackStyle::trUserDrawn) {
    // An owner-drawn track is left entirely to OnDrawTrack; nothing is drawn without it.
    if (OnDrawTrack)
      OnDrawTrack(this, p);
    return;
  }
  const QRect r = TrackRect();
  if (r.width() <= 0 || r.height() <= 0)
    return;
  // Inactive() bars get the dithered track colour.
  p.fillRect(r, Inactive() ? DitherBrush(FTrackColor) : QBrush(FTrackColor));
  switch (FTrackStyle) {
  case TTrackStyle::trRaised:
    Bevel(p, r, kWhite, kBlack, kSilver, kGrey);
    break;
  case TTrackStyle::trLowered:
    Bevel(p, r, kBlack, kWhite, kGrey, kSilver);
    break;
  default:
    BlackBorder(p, r);
    break;
  }
}

void TTrackBar2::DrawTicks(QPainter &p) {
  const bool top = FTickOrientation != TTickOrientation::toBottomRight;
  const bool bottom = FTickOrientation != TTickOrientation::toTopLeft;
  // Ticks lie 2 pixels in from either long side of the frame.
  const int acrossTop = 2, acrossBottom = Frame().Across - FTickSize - 2;
  const int64_t range = int64_t{FMax} - FMin;
  const int64_t length = TrackLength();
  const int64_t start = int64_t{HalfThumb()} + TrackOffset();
  // Positions whose tick falls on an already drawn pixel are skipped, so a
  // long range costs no more than one tick per pixel.
  int64_t lastAlong = INT64_MIN;
  // pos is 64-bit, so stepping past Max near INT_MAX cannot overflow the loop test.
  for (int64_t pos = FMin; pos <= FMax;) {
    const int64_t along = range > 0 ? start + (pos - FMin) * length / range : start;
    if (along != lastAlong) {
      lastAlong = along;
      if (top)
        DrawTick(p, ClampToInt(along), acrossTop, static_cast<int>(pos));
      if (bottom)
        DrawTick(p, ClampToInt(along), acrossBottom, static_cast<int>(pos));
      pos += FTickInterval;
      continue;
    }
    // With no track length every position maps to the start, so one tick is all there is.
    if (length <= 0)
      break;
    // First position that reaches the next pixel, on the interval's grid.
    const int64_t need = (along - start + 1) * range;
    // Example: Min 0, Max 10000, track 100, interval 1: position 1 maps to the same pixel as 0,
    // need = 1 * 10000, offset = 100, steps = 100, so the loop jumps to 100, the first position on
    // the next pixel.
    const int64_t offset = (need + length - 1) / length;
    const int64_t steps = (offset + FTickInterval - 1) / FTickInterval;
    // Never less than one interval ahead, so the loop always advances.
    pos = std::max(pos + FTickInterval, FMin + steps * FTickInterval);
  }
}

void TTrackBar2::DrawTick(QPainter &p, int along, int across, int position) {
  if (FTickStyle == TTickStyle::tiUserDrawn) {
    if (OnDrawTick) {
      // OnDrawTick gets widget coordinates: on a vertical bar across becomes x and along is
      // flipped into y.
      if (Orientation() == TOrientation::toHorizontal)
        OnDrawTick(this, p, along, across, position);
      else
        OnDrawTick(this, p, across, Frame().Length - 1 - along, position);
    }
    return;
  }
  if (FTickSize <= 0)
    return;
  if (FTickStyle == TTickStyle::tiLine) {
    // A line tick is one pixel wide along the bar and the tick size long across it.
    p.fillRect(ToWidget(QRect(along, across, 1, FTickSize)), FTickColor);
    return;
  }
  // Square ticks are centred on the along coordinate; the final branch gives every remaining style
  // a sunken bevel.
  const QRect r = ToWidget(QRect(along - FTickSize / 2, across, FTickSize, FTickSize));
  p.fillRect(r, FTickColor);
  if (FTickStyle == TTickStyle::tiSquare)
    BlackBorder(p, r);
  else if (FTickStyle == TTickStyle::tiRaisedSquare)
    Bevel(p, r, kWhite, kBlack, Qt::transparent, Qt::transparent);
  else
    Bevel(p, r, kBlack, kWhite, Qt::transparent, Qt::transparent);
}

void TTrackBar2::DrawThumbs(QPainter &p) {
  const QRect lower = FrameThumbPlace(FPositionL);
  const QRect upper = FrameThumbPlace(FPositionU);
  if (FThumbStyle == TThumbStyle::tsUserDrawn) {
    // OnDrawThumb receives each thumb's top-left in widget coordinates, lower first; nothing is
    // drawn without the callback.
    if (OnDrawThumb) {
      const QRect l = ToWidget(lower);
      OnDrawThumb(this, p, l.x(), l.y());
      if (FSecondThumb) {
        const QRect u = ToWidget(upper);
        OnDrawThumb(this, p, u.x(), u.y());
      }
    }
    return;
  }
  DrawThumbPicture(p, ToWidget(lower));
  if (FSecondThumb) {
    DrawThumbPicture(p, ToWidget(upper));
    // The middle line, halfway between the thumbs' centres, across the track.
    const int middle = (lower.x() + lower.width() / 2 + upper.x() + upper.width() / 2) / 2;
    const QRect track = TrackRect();
    const int half = FTrackSize / 2;
    const QRect line(middle, Frame().Across / 2 - half, 1, std::max(1, 2 * half));
    // The line spans the track's thickness, at least one pixel, and is skipped when there is no
    // track.
    if (track.width() > 0)
      p.fillRect(ToWidget(line), kBlack);
  }
}

void TTrackBar2::DrawThumbPicture(QPainter &p, const QRect &place) {
  if (place.width() <= 0 || place.height() <= 0)
    return;
  const bool dither = Inactive() && FDitherThumb;
  if (!IsPointer(FThumbStyle)) {
    p.fillRect(place, FThumbColor);
    // The dither leaves a 2-pixel rim so the bevel keeps its colours.
    if (dither)
      p.fillRect(place.adjusted(2, 2, -2, -2), DitherBrush(FThumbColor));
    if (FThumbStyle == TThumbStyle::tsRectangle)
      BlackBorder(p, place);
    else if (FThumbStyle == TThumbStyle::tsRaisedRectangle)
      Bevel(p, place, kWhite, kBlack, kSilver, kGrey);
    else
      Bevel(p, place, kBlack, kWhite, kGrey, kSilver);
    return;
  }

  // A pointer: a body with a tip toward the ticks (up or left when ticks are
  // on both sides). u runs along the bar, v across it from the tip.
  const QSize s = FrameThumbSize();
  const bool vertical = Orientation() == TOrientation::toVertical;
  // The tip points up or left unless ticks are only at the bottom or right; at() then flips v.
  const bool tipFirst = FTickOrientation != TTickOrientation::toBottomRight;
  auto at = [&](qreal u, qreal v) -> QPointF {
    const qreal across = tipFirst ? v : s.height() - v;
    // On a vertical bar across is x and u runs down y.
    return vertical ? QPointF(place.x() + across, place.y() + u) : QPointF(place.x() + u, place.y() + across);
  };
  // tip = (w - 1) / 2 makes the slanted edges 45 degrees. For the small 9 x 14 pointer the apex is
  // at (4.5, 0.5), the shoulders at v 4.5 and the base at v 13.5. Half-pixel offsets centre the
  // 1-pixel lines on pixels.
  const qreal w = s.width(), h = s.height(), tip = (w - 1) / 2.0;
  const QPointF baseL = at(0.5, h - 0.5), sideL = at(0.5, tip + 0.5), apex = at(w / 2.0, 0.5),
                sideR = at(w - 0.5, tip + 0.5), baseR = at(w - 0.5, h - 0.5);
  QPainterPath body;
  body.moveTo(baseL);
  body.lineTo(sideL);
  body.lineTo(apex);
  body.lineTo(sideR);
  body.lineTo(baseR);
  body.closeSubpath();
  p.save();
  // Antialiasing smooths the slanted edges; save and restore keep it and the pens from reaching
  // the next thumb.
  p.setRenderHint(QPainter::Antialiasing, true);
  p.fillPath(body, dither ? DitherBrush(FThumbColor) : QBrush(FThumbColor));
  // A highlight just inside the edges that face the light, then a dark
  // outline all round so that the pointer reads on light backgrounds too.
  const qreal in = 1.0;
  p.setPen(QPen(kWhite, 1));
  p.drawPolyline(
      QVector<QPointF>{at(0.5 + in, h - 0.5 - in), at(0.5 + in, tip + 0.5 + in * 0.5), at(w / 2.0, 0.5 + in * 1.5)});
  p.setPen(QPen(kOutline, 1));
  p.drawPath(body);
  p.restore();
}

// ---- input ----

void TTrackBar2::resizeEvent(QResizeEvent *event) {
  // Stores the shape's orientation so that a later square shape keeps it.
  FOrientation = Orientation();
  RepaintAll();
  QWidget::resizeEvent(event);
}

void TTrackBar2::mousePressEvent(QMouseEvent *event) {
  // Focus comes first and mouseDown goes out for every button, even when the press is then
  // ignored.
  setFocus(Qt::MouseFocusReason);
  emit mouseDown(event);
  if (event->button() != Qt::LeftButton || Inactive())
    return;
  // Frame coordinates of the hit rectangles (empty for owner-drawn thumbs,
  // which puts the middle at 0).
  auto along = [&](const QRect &r, bool end) {
    if (r.isEmpty())
      return 0;
    if (Orientation() == TOrientation::toHorizontal)
      return end ? r.x() + r.width() : r.x();
    // On a vertical bar the widget rectangle's bottom is the thumb's start along the bar,
    // mirroring ToWidget.
    return end ? Frame().Length - r.y() : Frame().Length - r.y() - r.height();
  };
  // The split between the lower thumb's end and the upper thumb's start decides which thumb a
  // press serves; with empty rectangles it falls at 0.
  const int middle = (along(LowerThumbRect(), true) + along(UpperThumbRect(), false)) / 2;
  const int x = AlongOf(event->position());
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  // Without a second thumb every press serves the lower one.
  ActOnPress(FSecondThumb && x > middle, x, event->position(), shift);
}

void TTrackBar2::ActOnPress(bool upper, int along, const QPointF &point, bool shift) {
  const QRect hit = upper ? UpperThumbRect() : LowerThumbRect();
  // A press on the thumb itself starts a drag without moving it.
  if (!hit.isEmpty() &&
      hit.contains(QPoint(static_cast<int>(std::floor(point.x())), static_cast<int>(std::floor(point.y()))))) {
    FTracking = upper ? TDrag::Upper : TDrag::Lower;
    return;
  }
  const int position = upper ? FPositionU : FPositionL;
  int target = position;
  if (!shift) {
    // Elsewhere the thumb jumps to the pointer; with Shift it steps by SmallChange instead.
    target = PositionAt(point);
  } else {
    // One small step toward the pointer; nothing when it is on the thumb.
    const QRect place = FrameThumbPlace(position);
    if (along >= place.x() + place.width())
      target = ClampToInt(int64_t{position} + FSmallChange);
    else if (along < place.x())
      target = ClampToInt(int64_t{position} - FSmallChange);
  }
  if (upper)
    SetPositionU(target);
  else
    SetPositionL(target);
}

void TTrackBar2::mouseMoveEvent(QMouseEvent *event) {
  emit mouseMove(event);
  // The drag lasts from a press on a thumb until the left button's release; mouseMove goes out
  // first, on every move.
  if (FTracking == TDrag::Lower)
    SetPositionL(PositionAt(event->position()));
  else if (FTracking == TDrag::Upper)
    SetPositionU(PositionAt(event->position()));
}

void TTrackBar2::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton)
    FTracking = TDrag::None;
}

void TTrackBar2::keyPressEvent(QKeyEvent *event) {
  // Shift moves the upper thumb, but only while it shows.
  const bool upper = (event->modifiers() & Qt::ShiftModifier) && FSecondThumb;
  const int64_t position = upper ? FPositionU : FPositionL;
  // Stepped in 64 bits and clamped to int, so PageUp near INT_MAX saturates instead of wrapping.
  int64_t target = position;
  bool handled = true;
  switch (event->key()) {
  case Qt::Key_PageUp:
    target += FLargeChange;
    break;
  case Qt::Key_PageDown:
    target -= FLargeChange;
    break;
  case Qt::Key_Left:
  // Left and Down decrease, Up and Right increase, whatever the orientation.
  case Qt::Key_Down:
    target -= FSmallChange;
    break;
  case Qt::Key_Up:
  case Qt::Key_Right:
    target += FSmallChange;
    break;
  default:
    handled = false;
    break;
  }
  // An inactive bar ignores the step but still consumes the key and emits keyDown.
  if (handled && !Inactive()) {
    if (upper)
      SetPositionU(ClampToInt(target));
    else
      SetPositionL(ClampToInt(target));
  }
  emit keyDown(event);
  // Unhandled keys go to the base class, which lets them reach the parent.
  if (handled)
    event->accept();
  else
    QWidget::keyPressEvent(event);
}

void TTrackBar2::focusInEvent(QFocusEvent *event) {
  // The focus frame is part of the cached background, so focus changes rebuild it.
  RepaintAll();
  QWidget::focusInEvent(event);
}

void TTrackBar2::focusOutEvent(QFocusEvent *event) {
  RepaintAll();
  QWidget::focusOutEvent(event);
}

void TTrackBar2::changeEvent(QEvent *event) {
  // The cached background is rebuilt when the enabled state changes.
  if (event->type() == QEvent::EnabledChange)
    RepaintAll();
  QWidget::changeEvent(event);
}
