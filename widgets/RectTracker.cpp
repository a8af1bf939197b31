/*
 * Implements the tracker frame. ZoneAt splits the widget into eight handle squares, an inner move
 * area and a thin outer ring, and CursorFor turns a zone into a cursor. A left press records the
 * zone, the bounds and the pointer, and each later move hands the pointer to Drag, which rewrites
 * the widget's geometry. The release clears the drag and emits changed() only if the bounds moved.
 * Each move or resize of the tracker calls PlaceControl, which keeps the wrapped control 5 pixels
 * inside, except while SetAcControl is placing the tracker around that control.
 */
#include "RectTracker.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

// ---- accessibility ----

namespace {

class TRectTrackerAccessible : public QAccessibleWidget {
public:
  explicit TRectTrackerAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Grouping) {}
  QString text(QAccessible::Text t) const override {
    // A description set by the owner wins; only an empty one is replaced by the bounds in the
    // parent's coordinates, e.g. "10, 20, 65 x 65".
    if (t == QAccessible::Description && QAccessibleWidget::text(t).isEmpty()) {
      const QRect r = widget()->geometry();
      return QStringLiteral("%1, %2, %3 x %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    return QAccessibleWidget::text(t);
  }
};

// Qt calls installed factories with the object's class name; only this class gets the tracker's
// interface, and any other object falls through to null.
QAccessibleInterface *RectTrackerAccessibleFactory(const QString &key, QObject *object) {
  if (key == QLatin1String("TCustomRectTracker"))
    if (auto *w = qobject_cast<TCustomRectTracker *>(object))
      return new TRectTrackerAccessible(w);
  return nullptr;
}

} // namespace

TCustomRectTracker::TCustomRectTracker(QWidget *parent) : QWidget(parent) {
  // The static local runs its initialiser once per process, so the first tracker installs the
  // factory and later ones do not.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(RectTrackerAccessibleFactory);
    return true;
  }();
  (void)factoryInstalled;
  setMinimumSize(kMinSize, kMinSize);
  setMouseTracking(true); // the cursor follows the zone under the pointer
  // Starts at 65 x 65 from sizeHint; the minimum keeps layouts from squeezing it below the
  // 10-pixel limit that Drag keeps.
  resize(sizeHint());
}

// ---- zones ----

TCustomRectTracker::TZone TCustomRectTracker::ZoneAt(const QPoint &p) const {
  const int w = width(), h = height(), mx = MidX(), my = MidY();
  // Half-open test: x0 and y0 belong to the area, x1 and y1 do not.
  auto in = [&](int x0, int y0, int x1, int y1) { return p.x() >= x0 && p.x() < x1 && p.y() >= y0 && p.y() < y1; };
  // Corners are tested before the edge midpoints and the interior, so on a tracker small enough
  // for squares to overlap, the corner wins.
  if (in(0, 0, kHandle, kHandle))
    return TZone::TopLeft;
  if (in(w - kHandle, h - kHandle, w, h))
    return TZone::BottomRight;
  if (in(0, h - kHandle, kHandle, h))
    return TZone::BottomLeft;
  if (in(w - kHandle, 0, w, kHandle))
    return TZone::TopRight;
  // Edge handles start at MidX or MidY; for a 65-pixel side (65 + 1) / 2 - 3 = 30, so the square
  // covers 30..34, centred on pixel 32.
  if (in(0, my, kHandle, my + kHandle))
    return TZone::Left;
  if (in(w - kHandle, my, w, my + kHandle))
    return TZone::Right;
  if (in(mx, 0, mx + kHandle, kHandle))
    return TZone::Top;
  if (in(mx, h - kHandle, mx + kHandle, h))
    return TZone::Bottom;
  // The 2-pixel ring outside the dotted frame that no handle covers is None, which gives the arrow
  // cursor and no drag.
  if (in(kFrameInset, kFrameInset, w - kFrameInset, h - kFrameInset))
    return TZone::Inside;
  return TZone::None;
}

Qt::CursorShape TCustomRectTracker::CursorFor(TZone zone) {
  switch (zone) {
  case TZone::TopLeft:
  case TZone::BottomRight:
    return Qt::SizeFDiagCursor;
  case TZone::BottomLeft:
  case TZone::TopRight:
    return Qt::SizeBDiagCursor;
  case TZone::Left:
  case TZone::Right:
    return Qt::SizeHorCursor;
  case TZone::Top:
  case TZone::Bottom:
    return Qt::SizeVerCursor;
  case TZone::Inside:
    return Qt::SizeAllCursor;
  default:
    return Qt::ArrowCursor;
  }
}

QRect TCustomRectTracker::InnerRect() const {
  // geometry() is in the parent's coordinates, so the result is too; a 65 x 65 tracker at (10, 10)
  // gives (12, 12, 61 x 61).
  return geometry().adjusted(kFrameInset, kFrameInset, -kFrameInset, -kFrameInset);
}

// ---- painting ----

void TCustomRectTracker::paintEvent(QPaintEvent *) {
  const int w = width(), h = height();
  QPainter p(this);
  // The frame inverts what lies under it (black pen OR NOT destination), so
  // it shows on dark and light pictures alike.
  p.setCompositionMode(QPainter::RasterOp_SourceOrNotDestination);
  p.setPen(QPen(Qt::black, 1, Qt::DotLine));
  p.setBrush(Qt::NoBrush);
  // A pen rectangle covers one pixel more than its width and height, hence the -1, so the frame
  // lands exactly on the inset.
  p.drawRect(kFrameInset, kFrameInset, w - 2 * kFrameInset - 1, h - 2 * kFrameInset - 1);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // Three handle positions per axis; the middle-middle pair is skipped, leaving eight squares.
  const int xs[] = {0, MidX(), w - kHandle}, ys[] = {0, MidY(), h - kHandle};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (i != 1 || j != 1)
        p.fillRect(xs[i], ys[j], kHandle, kHandle, Qt::black);
}

// ---- mouse ----

void TCustomRectTracker::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) {
    const QPoint at = event->position().toPoint();
    // Only a left press starts a drag; FPressBounds lets the release tell whether anything
    // changed.
    FPressBounds = geometry();
    FLast = at;
    FZone = ZoneAt(at);
    FPressed = true;
  }
  // mouseDown is emitted for every button, after the drag state is set.
  emit mouseDown(event);
}

void TCustomRectTracker::mouseMoveEvent(QMouseEvent *event) {
  const QPoint at = event->position().toPoint();
  // The press zone decides the drag for its whole length; a press in the outer ring (None) drags
  // nothing.
  if (FPressed && FZone != TZone::None)
    Drag(at);
  // While dragging the cursor keeps the handle's shape even when a size
  // limit leaves the pointer off the handle.
  setCursor(CursorFor(FPressed ? FZone : ZoneAt(at)));
  emit mouseMove(event);
}

// Applies the pointer's travel since the recorded position to the bounds.
// Edges at the left and top move the tracker along with the pointer, so the
// recorded position stays; at the right and bottom it advances by what the
// edge moved. Shrinking stops at the minimum size without moving the
// opposite edge.
void TCustomRectTracker::Drag(const QPoint &pointer) {
  // dx and dy are in the tracker's own coordinates, measured from FLast rather than the press
  // point, so each move adds only the latest step.
  const int dx = pointer.x() - FLast.x(), dy = pointer.y() - FLast.y();
  int left = x(), top = y(), w = width(), h = height();
  auto moveLeft = [&] {
    // Example: w = 12 and dx = 5 give d = min(5, 2) = 2, so the left edge moves 2 and w stops at
    // 10; a tracker already at the minimum can only grow (dx <= 0).
    if (w > kMinSize || dx <= 0) {
      const int d = std::min(dx, w - kMinSize);
      left += d;
      w -= d;
    }
  };
  auto moveTop = [&] {
    if (h > kMinSize || dy <= 0) {
      const int d = std::min(dy, h - kMinSize);
      top += d;
      h -= d;
    }
  };
  auto moveRight = [&] {
    // Example: w = 12 and dx = -5 give nw = 10; FLast moves by -2, the edge's travel, not the
    // pointer's.
    const int nw = std::max(kMinSize, w + dx);
    FLast.rx() += nw - w;
    w = nw;
  };
  auto moveBottom = [&] {
    const int nh = std::max(kMinSize, h + dy);
    FLast.ry() += nh - h;
    h = nh;
  };
  switch (FZone) {
  case TZone::Left:
    moveLeft();
    break;
  case TZone::Right:
    moveRight();
    break;
  case TZone::Top:
    moveTop();
    break;
  case TZone::Bottom:
    moveBottom();
    break;
  case TZone::TopLeft:
    moveLeft();
    moveTop();
    break;
  case TZone::TopRight:
    moveTop();
    moveRight();
    break;
  case TZone::BottomLeft:
    moveLeft();
    moveBottom();
    break;
  case TZone::BottomRight:
    moveRight();
    moveBottom();
    break;
  case TZone::Inside:
    // Moving keeps the size and carries the widget with the pointer, so the pointer's local
    // position and FLast stay equal.
    left += dx;
    top += dy;
    break;
  case TZone::None:
    return;
  }
  // A changed geometry reaches moveEvent and resizeEvent, which carry a wrapped control along.
  setGeometry(left, top, w, h);
}

void TCustomRectTracker::mouseReleaseEvent(QMouseEvent *event) {
  const bool ends = event->button() == Qt::LeftButton && FPressed;
  if (ends) {
    FLast = QPoint(-1, -1);
    FZone = TZone::None;
    FPressed = false;
  }
  emit mouseUp(event);
  // mouseUp goes out before the check, so its handler sees the drag already ended; changed()
  // follows only when the bounds differ from those at the press.
  if (ends && geometry() != FPressBounds)
    emit changed(InnerRect());
}

// ---- the wrapped control ----

void TCustomRectTracker::SetAcControl(QWidget *control) {
  // The tracker cannot wrap itself; a control in another window clears the link instead of keeping
  // the old one.
  if (control == this)
    return;
  if (control && control->window() != window())
    control = nullptr;
  FAcControl = control;
  if (!control)
    return;
  const QWidget *from = control->parentWidget();
  const QWidget *to = parentWidget();
  QRect r = control->geometry();
  // Control and tracker may have different parents, so the top-left is mapped through global
  // coordinates into the tracker's parent.
  if (from != to && from && to)
    r.moveTopLeft(to->mapFromGlobal(from->mapToGlobal(r.topLeft())));
  // FPlacing holds off PlaceControl for the move and resize events this setGeometry sends, so
  // placing the tracker does not in turn set the control's geometry.
  FPlacing = true;
  setGeometry(r.adjusted(-kControlInset, -kControlInset, kControlInset, kControlInset));
  FPlacing = false;
  // Raised so the frame and handles lie above its siblings, including the wrapped control when
  // they share a parent.
  raise();
}

void TCustomRectTracker::PlaceControl() {
  // Nothing to do without a control (the QPointer turns null once it is destroyed) or while
  // SetAcControl is placing the tracker.
  if (FPlacing || !FAcControl)
    return;
  QRect r = geometry().adjusted(kControlInset, kControlInset, -kControlInset, -kControlInset);
  const QWidget *from = parentWidget();
  const QWidget *to = FAcControl->parentWidget();
  if (from != to && from && to)
    r.moveTopLeft(to->mapFromGlobal(from->mapToGlobal(r.topLeft())));
  FAcControl->setGeometry(r);
}

void TCustomRectTracker::moveEvent(QMoveEvent *event) {
  PlaceControl();
  QWidget::moveEvent(event);
}

void TCustomRectTracker::resizeEvent(QResizeEvent *event) {
  PlaceControl();
  QWidget::resizeEvent(event);
}
