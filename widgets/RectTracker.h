#pragma once
// TRectTracker: a dotted frame with eight square handles that the user moves
// (press inside) or resizes (press a handle) with the mouse; the crop
// dialog lays it over the source picture as the crop rectangle. It can wrap
// another control (AcControl) and hold it 5 pixels inside its frame.
//
// The tracker is a transparent child widget: it draws only the frame, which
// inverts the picture under it so it shows on any content, and the black
// handles. Bounds are the widget's geometry in the parent's coordinates;
// width and height never go below 10. changed() reports the inner rectangle
// (the bounds inset by 2) in the parent's coordinates, on a left-button
// release when the bounds differ from those at the press. mouseDown() and
// mouseMove() come after the tracker's own handling; on a release mouseUp()
// comes before changed().
//
// Accessibility: a grouping whose description gives the bounds; owners give
// it an accessible name.
//
// Threads: window thread only, like every widget.

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

class TCustomRectTracker : public QWidget {
  Q_OBJECT
public:
  enum class TZone { None, TopLeft, BottomRight, BottomLeft, TopRight, Left, Right, Top, Bottom, Inside };

  static constexpr int kMinSize = 10;
  static constexpr int kHandle = 5;
  static constexpr int kFrameInset = 2;
  static constexpr int kControlInset = 5;

  explicit TCustomRectTracker(QWidget *parent = nullptr);

  // The wrapped control (or null). Setting it (not the tracker itself)
  // places the tracker around the control's bounds grown by 5 on every
  // side; afterwards every move or resize of the tracker puts the control at
  // its bounds shrunk by 5. A control in another window is refused, and one
  // that is destroyed drops the link.
  QWidget *AcControl() const { return FAcControl; }
  void SetAcControl(QWidget *control);

  // The zone at a point in the tracker's own coordinates.
  TZone ZoneAt(const QPoint &point) const;
  static Qt::CursorShape CursorFor(TZone zone);
  // The bounds inset by 2, in the parent's coordinates.
  QRect InnerRect() const;

  QSize sizeHint() const override { return {65, 65}; }

signals:
  void changed(const QRect &innerRect);
  void mouseDown(QMouseEvent *event);
  void mouseMove(QMouseEvent *event);
  void mouseUp(QMouseEvent *event);

protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void moveEvent(QMoveEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void Drag(const QPoint &pointer);
  void PlaceControl();
  int MidX() const { return (width() + 1) / 2 - 3; }
  int MidY() const { return (height() + 1) / 2 - 3; }

  QPoint FLast{-1, -1};
  TZone FZone = TZone::None;
  bool FPressed = false;
  QRect FPressBounds;
  QPointer<QWidget> FAcControl;
  bool FPlacing = false;
};

class TRectTracker : public TCustomRectTracker {
  Q_OBJECT
public:
  using TCustomRectTracker::TCustomRectTracker;
};
