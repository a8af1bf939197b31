#pragma once
// TTrackBar2: a focusable slider with one or two thumbs (a lower and an
// upper position) over a track with optional ticks. Track, ticks and thumbs
// are drawn in one of the built-in styles or by the owner through the draw
// callbacks; the preview's seek and volume bars, the trim bar and the
// watermark period bar are all made of it.
//
// Painting: a full repaint (first show, resize, a changed property, focus,
// enabling, or the owner's update()) raises OnPaint and draws track and
// ticks into a kept background, then the thumbs. A position change repaints
// only the band the thumbs covered before and cover now, from that
// background: OnDrawTrack and OnDrawTick are not called for it. Draw
// callbacks get widget coordinates and a painter that is only valid during
// the call.
//
// Ranges: a bar with Max <= Min has no position mapping; its thumbs sit at
// the minimum, it ignores the mouse and keys and draws as disabled until the
// range opens again (its enabled state is left to the owner).
//
// Notifications are signals: changed() after a position really changed,
// mouseDown() before a press acts, mouseMove() before a move acts,
// keyDown() after a key acted. There is no mouse-up notice of the bar's
// own; owners that need the release watch it with an event filter.
//
// Accessibility: a slider whose value is the lower position (the value
// interface can also set it); with two thumbs the value text reads
// "lower - upper". Owners give it an accessible name.
//
// Threads: window thread only, like every widget.

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QWidget>

#include <functional>

enum class TOrientation { toHorizontal, toVertical };
enum class TTrackStyle { trUserDrawn, trFlat, trRaised, trLowered };
enum class TTickStyle { tiUserDrawn, tiLine, tiSquare, tiRaisedSquare, tiLoweredSquare };
enum class TTickOrientation { toTopLeft, toBottomRight, toBoth };
enum class TThumbStyle {
  tsUserDrawn,
  tsRectangle,
  tsRaisedRectangle,
  tsLoweredRectangle,
  tsSmallPointer,
  tsMediumPointer,
  tsLargePointer
};

class QPainter;

class TTrackBar2 : public QWidget {
  Q_OBJECT
public:
  using TNotifyEvent = std::function<void(TTrackBar2 *sender)>;
  using TDrawTrackEvent = std::function<void(TTrackBar2 *sender, QPainter &canvas)>;
  // x, y: the thumb picture's left and top.
  using TDrawThumbEvent = std::function<void(TTrackBar2 *sender, QPainter &canvas, int x, int y)>;
  // x: the tick's position along the bar; y: its start across (2 on the top
  // side, height - TickSize - 2 on the bottom side; the same across a
  // vertical bar's width).
  using TDrawTickEvent = std::function<void(TTrackBar2 *sender, QPainter &canvas, int x, int y, int position)>;

  explicit TTrackBar2(QWidget *parent = nullptr);

  // ---- range and positions (setters clamp; see the .cpp) ----
  int Max() const { return FMax; }
  void SetMax(int value); // lowers PositionU to it when needed
  int Min() const { return FMin; }
  void SetMin(int value); // raises PositionL to it when needed
  int PositionL() const { return FPositionL; }
  void SetPositionL(int value);
  int PositionU() const { return FPositionU; }
  void SetPositionU(int value);
  int SmallChange() const { return FSmallChange; }
  void SetSmallChange(int value) { FSmallChange = value; }
  int LargeChange() const { return FLargeChange; }
  void SetLargeChange(int value) { FLargeChange = value; }
  bool SecondThumb() const { return FSecondThumb; }
  void SetSecondThumb(bool value);
  // True while the upper or the lower thumb is being dragged.
  bool TrackingU() const { return FTracking == TDrag::Upper; }
  bool TrackingL() const { return FTracking == TDrag::Lower; }

  // ---- shape ----
  // Follows the shape: vertical when taller than wide; a square control
  // keeps the orientation last set.
  TOrientation Orientation() const;
  // Swaps width and height when the shape does not match.
  void SetOrientation(TOrientation value);
  int TrackSize() const { return FTrackSize; }
  void SetTrackSize(int value);
  TTrackStyle TrackStyle() const { return FTrackStyle; }
  void SetTrackStyle(TTrackStyle value);
  QColor TrackColor() const { return FTrackColor; }
  void SetTrackColor(const QColor &value);
  int TickSize() const { return FTickSize; }
  void SetTickSize(int value);
  TTickStyle TickStyle() const { return FTickStyle; }
  void SetTickStyle(TTickStyle value);
  QColor TickColor() const { return FTickColor; }
  void SetTickColor(const QColor &value);
  TTickOrientation TickOrientation() const { return FTickOrientation; }
  void SetTickOrientation(TTickOrientation value);
  int TickInterval() const { return FTickInterval; }
  void SetTickInterval(int value); // at least 1
  int ThumbSize() const { return FThumbSize; }
  void SetThumbSize(int value);
  TThumbStyle ThumbStyle() const { return FThumbStyle; }
  void SetThumbStyle(TThumbStyle value);
  QColor ThumbColor() const { return FThumbColor; }
  void SetThumbColor(const QColor &value);
  bool DitherThumb() const { return FDitherThumb; }
  void SetDitherThumb(bool value);
  // The 3D look: turning it on gives a lowered track and raised thumbs.
  bool Ctl3D() const { return FCtl3D; }
  void SetCtl3D(bool value);

  // ---- owner drawing ----
  TNotifyEvent OnPaint;
  TDrawTrackEvent OnDrawTrack;
  TDrawThumbEvent OnDrawThumb;
  TDrawTickEvent OnDrawTick;

  // ---- geometry, in widget coordinates (for owners and tests) ----
  // The track rectangle.
  QRect TrackRect() const;
  // Size of one thumb picture (along x for a horizontal bar).
  QSize ThumbPictureSize() const;
  // Where the lower / upper thumb picture goes for a position.
  QRect ThumbPlace(int position) const;
  // Hit rectangles of the thumbs; empty for owner-drawn thumbs (and for the
  // hidden upper thumb), so presses never start dragging those.
  QRect LowerThumbRect() const;
  QRect UpperThumbRect() const;
  // Position the pointer at a widget point maps to (unclamped; Min when the
  // bar has no mapping).
  int PositionAt(const QPointF &point) const;
  // The along-the-bar coordinate of a tick at a position.
  int TickCoordinate(int position) const;
  // False while the range is empty (Max <= Min): no mapping, no input.
  bool HasRange() const { return FMax > FMin; }

  QSize sizeHint() const override;

signals:
  void changed();
  void mouseDown(QMouseEvent *event);
  void mouseMove(QMouseEvent *event);
  void keyDown(QKeyEvent *event);

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  enum class TDrag { None, Lower, Upper };
  // Geometry along and across the bar; a vertical bar maps along to y with
  // the maximum at the top.
  struct TFrame {
    int Length = 0; // along
    int Across = 0;
  };
  TFrame Frame() const;
  QRect ToWidget(const QRect &frameRect) const;
  int AlongOf(const QPointF &point) const;
  int TrackLength() const; // L
  int TrackOffset() const; // o
  int HalfThumb() const;   // h
  QSize FrameThumbSize() const;
  QRect FrameThumbPlace(int position) const;
  int FrameThumbLeft(int position) const;
  // The band (full width across) that the thumbs and the middle line cover.
  QRect ThumbBand(int lower, int upper) const;
  bool Inactive() const { return !isEnabled() || !HasRange(); }

  void RepaintAll();
  void ThumbsMoved(int oldLower, int oldUpper);
  void RenderBackground();
  void DrawTrack(QPainter &p);
  void DrawTicks(QPainter &p);
  void DrawTick(QPainter &p, int along, int across, int position);
  void DrawThumbs(QPainter &p);
  void DrawThumbPicture(QPainter &p, const QRect &place);
  void AdoptPointerWidth();
  void ActOnPress(bool upper, int along, const QPointF &point, bool shift);
  QBrush DitherBrush(const QColor &base) const;
  void NotifyChange(bool lowerChanged);

  int FMax = 20, FMin = 0;
  int FPositionL = 0, FPositionU = 10;
  int FSmallChange = 1, FLargeChange = 2;
  bool FSecondThumb = false;
  TOrientation FOrientation = TOrientation::toHorizontal;
  int FTrackSize = 10;
  TTrackStyle FTrackStyle = TTrackStyle::trLowered;
  QColor FTrackColor = Qt::white;
  int FTickSize = 6;
  TTickStyle FTickStyle = TTickStyle::tiRaisedSquare;
  QColor FTickColor;
  TTickOrientation FTickOrientation = TTickOrientation::toBoth;
  int FTickInterval = 1;
  int FThumbSize = 20;
  TThumbStyle FThumbStyle = TThumbStyle::tsRaisedRectangle;
  QColor FThumbColor;
  bool FDitherThumb = true;
  bool FCtl3D = true;

  TDrag FTracking = TDrag::None;
  QPixmap FBackground;
  bool FBackgroundValid = false;
  bool FThumbsOnlyPending = false; // the next paint is a thumb band
};
