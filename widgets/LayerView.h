#pragma once
// TLayerView: a picture shown scaled to fit and centred over a checkerboard,
// with overlay layers on it. Each layer holds a picture with per-pixel alpha,
// a master opacity 0..255 and a place in picture coordinates (floating
// point); it is drawn stretched to that place, blended over the picture and
// the layers under it. One layer at a time may be selected: it gets a frame
// with eight sizing handles; dragging inside a layer moves it, dragging a
// handle resizes it, the arrow keys move the selected layer by one picture
// pixel (ten with Shift). An outline (the crop area) can be drawn on the
// picture, under the layers.
//
// Coordinates: the scene is the picture, one unit per picture pixel, so
// layer places are picture (video frame) pixels whatever the view's size.
// Before the first picture, SetPictureSize gives the coordinate space.
//
// Notices are signals; OnResizing lets the owner adjust a rectangle while
// a handle is dragged (the Ctrl rule of the watermark dialog).
//
// Threads: window thread only.

#include <QGraphicsView>
#include <QImage>

#include <functional>
#include <map>
#include <vector>

class QGraphicsRectItem;
class TLayerItem;

class TLayerView : public QGraphicsView {
  Q_OBJECT
public:
  // Sides a sizing handle drags (bits).
  enum TSides : unsigned { LeftSide = 1, TopSide = 2, RightSide = 4, BottomSide = 8 };
  // Side of a handle's square in logical pixels.
  static constexpr int kHandleSize = 7;
  // Side of a checkerboard square in logical pixels.
  static constexpr int kCheckerSize = 13;

  explicit TLayerView(QWidget *parent = nullptr);
  ~TLayerView() override;

  // ---- the picture ----
  // The picture under the layers; its size becomes the coordinate space.
  void SetPicture(const QImage &picture);
  const QImage &Picture() const { return FPicture; }
  // The coordinate space without a picture yet (a black area is shown).
  void SetPictureSize(const QSize &size);
  QSize PictureSize() const { return FPictureSize; }
  // Picture pixels per logical view pixel's inverse: the fitting scale.
  double Scale() const;
  // A point of the viewport in picture coordinates.
  QPointF ToPicture(const QPointF &viewportPoint) const;
  // A picture rectangle in viewport coordinates.
  QRectF ToViewport(const QRectF &pictureRect) const;
  // The viewport's centre in picture coordinates.
  QPointF CentreInPicture() const;

  // ---- layers (ids are never reused) ----
  // A new layer on top of the others; returns its id.
  int AddLayer(const QImage &image, const QRectF &rect, int opacity);
  void RemoveLayer(int id); // also ends its selection
  void ClearLayers();
  bool HasLayer(int id) const { return FLayers.count(id) != 0; }
  int LayerCount() const { return static_cast<int>(FLayers.size()); }
  void SetLayerImage(int id, const QImage &image);
  QImage LayerImage(int id) const;
  void SetLayerRect(int id, const QRectF &rect);
  QRectF LayerRect(int id) const;
  void SetLayerOpacity(int id, int opacity); // limited to 0..255
  int LayerOpacity(int id) const;
  void SetLayerVisible(int id, bool visible);
  bool LayerVisible(int id) const;
  // Drawing order of the given layers, the first lowest.
  void SetLayerOrder(const std::vector<int> &ids);
  // The layers from the lowest to the top.
  std::vector<int> LayerOrder() const;

  // ---- selection ----
  void SetSelected(int id); // -1: none
  int Selected() const { return FSelected; }
  // Where a handle of the selected layer lies in the viewport (sides as
  // TSides bits, e.g. LeftSide | TopSide for the top-left corner); empty
  // without a selection.
  QRectF HandleRect(unsigned sides) const;

  // ---- outline ----
  // A solid 2-pixel (picture pixels) frame in colour, inside rect; an empty
  // rect removes it.
  void SetOutline(const QRectF &rect, const QColor &colour);
  QRectF Outline() const;

  // Adjusts a resize: the layer's rectangle when the drag began, the one
  // the pointer proposes, the dragged sides and the keyboard modifiers;
  // returns the rectangle to use. Without it the proposed rectangle is used
  // (normalised).
  std::function<QRectF(const QRectF &old, const QRectF &proposed, unsigned sides, Qt::KeyboardModifiers modifiers)>
      OnResizing;

signals:
  // A press on a visible layer (it is selected first).
  void LayerPressed(int id);
  // A press beside every layer, at this picture point.
  void BackgroundPressed(QPointF point);
  // The mouse or a key moved or resized a layer; rect is its new place.
  void LayerChanged(int id, QRectF rect);
  // The pointer moved over the view (picture coordinates).
  void PointerMoved(QPointF point);

protected:
  void drawBackground(QPainter *painter, const QRectF &rect) override;
  void drawForeground(QPainter *painter, const QRectF &rect) override;
  void resizeEvent(QResizeEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  enum class TDrag { None, Move, Resize };
  TLayerItem *Layer(int id) const;
  void Fit();
  unsigned HandleAt(const QPointF &viewportPoint) const;
  int LayerAt(const QPointF &picturePoint) const;
  void UpdateCursor(const QPointF &viewportPoint);

  QGraphicsScene *FScene = nullptr;
  QImage FPicture;
  QSize FPictureSize;
  std::map<int, TLayerItem *> FLayers;
  int FNextId = 1;
  int FSelected = -1;
  QGraphicsRectItem *FOutline = nullptr;
  QPixmap FChecker;

  TDrag FDrag = TDrag::None;
  unsigned FDragSides = 0;
  QPointF FPressPoint; // picture coordinates
  QRectF FPressRect;
};
