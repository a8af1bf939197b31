/*
 * Shows a picture scaled to fit the view, a checkerboard behind it, and overlay layers placed in
 * picture coordinates above it, where scene coordinates are picture pixels. Layers are TLayerItem
 * objects held in FLayers by integer ids, so the owner works with ids rather than items. One layer
 * can be selected; its frame and eight resize handles are painted in viewport pixels in
 * drawForeground, so their size does not change with the zoom. Mouse and arrow-key input move or
 * resize the selected layer and report each change with LayerChanged, with OnResizing able to
 * adjust a proposed resize. A separate outline rectangle can be shown under the layers.
 */
#include "LayerView.h"

#include <QGraphicsItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

// One overlay layer: its picture stretched to its place.
class TLayerItem : public QGraphicsItem {
public:
  // The item stays at the scene origin and draws at FPlace, so its place is given directly in
  // picture coordinates.
  TLayerItem(const QImage &image, const QRectF &place) : FImage(image), FPlace(place) {}

  // Normalized so a place with a negative width or height still has valid bounds for the scene.
  QRectF boundingRect() const override { return FPlace.normalized(); }
  void paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) override {
    if (FImage.isNull() || FPlace.isEmpty())
      return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(FPlace, FImage);
  }

  const QImage &Image() const { return FImage; }
  void SetImage(const QImage &image) {
    FImage = image;
    update();
  }
  const QRectF &Place() const { return FPlace; }
  void SetPlace(const QRectF &place) {
    // Must come before the place changes, because boundingRect follows FPlace and the scene has to
    // learn the old bounds first.
    prepareGeometryChange();
    FPlace = place;
  }

private:
  QImage FImage;
  QRectF FPlace;
};

namespace {

// The eight handles clockwise from the top-left corner; a corner combines two sides and an edge
// midpoint has one, and HandleAt tests them in this order.
constexpr unsigned kHandles[] = {
    TLayerView::LeftSide | TLayerView::TopSide,     TLayerView::TopSide,
    TLayerView::RightSide | TLayerView::TopSide,    TLayerView::RightSide,
    TLayerView::RightSide | TLayerView::BottomSide, TLayerView::BottomSide,
    TLayerView::LeftSide | TLayerView::BottomSide,  TLayerView::LeftSide,
};

const QColor kCheckerGrey = QColor::fromRgba(0xFFB0B0B0);

} // namespace

// Scroll bars stay off because Fit always scales the whole picture into the view.
TLayerView::TLayerView(QWidget *parent) : QGraphicsView(parent) {
  FScene = new QGraphicsScene(this);
  setScene(FScene);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAlignment(Qt::AlignCenter);
  setTransformationAnchor(QGraphicsView::AnchorViewCenter);
  setResizeAnchor(QGraphicsView::AnchorViewCenter);
  // The selection frame is drawn in viewport coordinates over everything.
  setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
  setRenderHint(QPainter::SmoothPixmapTransform);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
  FOutline = new QGraphicsRectItem;
  // At z -1 the outline is drawn over the picture but under every layer, whose z values start at
  // 0.
  FOutline->setZValue(-1);
  FOutline->setVisible(false);
  FScene->addItem(FOutline);
}

TLayerView::~TLayerView() = default;

// ---- the picture ----

void TLayerView::SetPicture(const QImage &picture) {
  // Only a change of size refits the view; further frames of the same size are just repainted.
  const bool resized = picture.size() != FPictureSize;
  FPicture = picture;
  if (resized)
    SetPictureSize(picture.size());
  viewport()->update();
}

void TLayerView::SetPictureSize(const QSize &size) {
  // A stored picture of another size is dropped, so the area is filled black rather than showing a
  // stretched older frame.
  if (FPicture.size() != size)
    FPicture = QImage();
  FPictureSize = size;
  Fit();
  viewport()->update();
}

double TLayerView::Scale() const {
  // The horizontal factor is the whole scale, since Fit applies the same factor to both axes.
  return transform().m11();
}

QPointF TLayerView::ToPicture(const QPointF &viewportPoint) const {
  return viewportTransform().inverted().map(viewportPoint);
}

QRectF TLayerView::ToViewport(const QRectF &pictureRect) const {
  return viewportTransform().mapRect(pictureRect);
}

QPointF TLayerView::CentreInPicture() const {
  return ToPicture(QRectF(viewport()->rect()).center());
}

void TLayerView::Fit() {
  const QSize area = viewport()->size();
  setSceneRect(QRectF(QPointF(0, 0), QSizeF(FPictureSize)));
  if (FPictureSize.isEmpty() || area.isEmpty()) {
    resetTransform();
    return;
  }
  // The smaller ratio fits the whole picture, e.g. 1920x1080 in a 960x720 viewport gives min(0.5,
  // 0.667) = 0.5, a 960x540 picture centred with bars above and below.
  const double s = std::min(double(area.width()) / FPictureSize.width(), double(area.height()) / FPictureSize.height());
  setTransform(QTransform::fromScale(s, s));
  centerOn(sceneRect().center());
}

void TLayerView::resizeEvent(QResizeEvent *event) {
  QGraphicsView::resizeEvent(event);
  Fit();
}

void TLayerView::drawBackground(QPainter *painter, const QRectF &) {
  painter->save();
  // The checkerboard is drawn with no transform, so its squares stay the same size in screen
  // pixels at any zoom; a square is grey where row and column have the same parity.
  painter->setWorldTransform(QTransform());
  const QRect area = viewport()->rect();
  painter->fillRect(area, Qt::white);
  for (int row = 0; row * kCheckerSize < area.height(); ++row)
    for (int col = 0; col * kCheckerSize < area.width(); ++col)
      if ((row & 1) == (col & 1))
        painter->fillRect(col * kCheckerSize, row * kCheckerSize, kCheckerSize, kCheckerSize, kCheckerGrey);
  painter->restore();
  // Painted after restore, under the view's transform again, so the picture fills its scene
  // rectangle.
  const QRectF place(QPointF(0, 0), QSizeF(FPictureSize));
  if (FPicture.isNull())
    painter->fillRect(place, Qt::black);
  else
    painter->drawImage(place, FPicture);
}

void TLayerView::drawForeground(QPainter *painter, const QRectF &) {
  TLayerItem *layer = Layer(FSelected);
  if (!layer)
    return;
  painter->save();
  painter->setWorldTransform(QTransform());
  painter->setRenderHint(QPainter::Antialiasing, false);
  const QRectF frame = ToViewport(layer->Place().normalized());
  painter->setBrush(Qt::NoBrush);
  // A dashed dark line over a solid white one stays visible on both light and dark pictures.
  painter->setPen(QPen(Qt::white, 1));
  painter->drawRect(frame);
  painter->setPen(QPen(QColor(0x24, 0x4B, 0x7B), 1, Qt::DashLine));
  painter->drawRect(frame);
  painter->setPen(QPen(QColor(0x24, 0x4B, 0x7B), 1));
  painter->setBrush(Qt::white);
  for (unsigned sides : kHandles)
    painter->drawRect(HandleRect(sides));
  painter->restore();
}

// ---- layers ----

TLayerItem *TLayerView::Layer(int id) const {
  const auto it = FLayers.find(id);
  return it == FLayers.end() ? nullptr : it->second;
}

int TLayerView::AddLayer(const QImage &image, const QRectF &rect, int opacity) {
  auto *item = new TLayerItem(image, rect);
  // A new layer goes above the highest one; with no layers top stays -1, so the first layer gets z
  // 0.
  double top = -1;
  for (const auto &[id, other] : FLayers)
    top = std::max(top, other->zValue());
  item->setZValue(top + 1);
  // Opacity is taken as 0 to 255 and clamped, e.g. 300 becomes fully opaque.
  item->setOpacity(std::clamp(opacity, 0, 255) / 255.0);
  FScene->addItem(item);
  // Ids come from a counter that only grows, so a removed layer's id is not handed out again.
  const int id = FNextId++;
  FLayers[id] = item;
  return id;
}

void TLayerView::RemoveLayer(int id) {
  TLayerItem *item = Layer(id);
  if (!item)
    return;
  // Deselects first, so the frame and handles are not drawn for the removed layer and a drag in
  // progress is ended.
  if (FSelected == id)
    SetSelected(-1);
  if (FDrag != TDrag::None && FSelected == -1)
    FDrag = TDrag::None;
  FLayers.erase(id);
  // Removed from the scene before being deleted, and the map entry is erased first so Layer never
  // returns the freed item.
  FScene->removeItem(item);
  delete item;
}

void TLayerView::ClearLayers() {
  SetSelected(-1);
  FDrag = TDrag::None;
  for (const auto &[id, item] : FLayers) {
    FScene->removeItem(item);
    delete item;
  }
  FLayers.clear();
}

void TLayerView::SetLayerImage(int id, const QImage &image) {
  if (TLayerItem *item = Layer(id))
    item->SetImage(image);
}

QImage TLayerView::LayerImage(int id) const {
  const TLayerItem *item = Layer(id);
  return item ? item->Image() : QImage();
}

void TLayerView::SetLayerRect(int id, const QRectF &rect) {
  if (TLayerItem *item = Layer(id)) {
    item->SetPlace(rect);
    viewport()->update();
  }
}

QRectF TLayerView::LayerRect(int id) const {
  const TLayerItem *item = Layer(id);
  return item ? item->Place() : QRectF();
}

void TLayerView::SetLayerOpacity(int id, int opacity) {
  if (TLayerItem *item = Layer(id))
    item->setOpacity(std::clamp(opacity, 0, 255) / 255.0);
}

int TLayerView::LayerOpacity(int id) const {
  const TLayerItem *item = Layer(id);
  // Rounding makes the value round-trip, e.g. 128 is stored as 0.50196 and read back as 128.
  return item ? static_cast<int>(std::lround(item->opacity() * 255)) : 0;
}

void TLayerView::SetLayerVisible(int id, bool visible) {
  if (TLayerItem *item = Layer(id))
    item->setVisible(visible);
}

bool TLayerView::LayerVisible(int id) const {
  const TLayerItem *item = Layer(id);
  return item && item->isVisible();
}

void TLayerView::SetLayerOrder(const std::vector<int> &ids) {
  // The listed layers get z 0, 1, 2 and so on, the last on top; unknown ids are skipped without
  // using a z value, and layers left out keep their old z.
  double z = 0;
  for (int id : ids)
    if (TLayerItem *item = Layer(id))
      item->setZValue(z++);
}

std::vector<int> TLayerView::LayerOrder() const {
  std::vector<int> ids;
  for (const auto &[id, item] : FLayers)
    ids.push_back(id);
  // Ordered bottom to top; the stable sort leaves layers with equal z in id order.
  std::stable_sort(ids.begin(), ids.end(), [this](int a, int b) { return Layer(a)->zValue() < Layer(b)->zValue(); });
  return ids;
}

// ---- selection ----

void TLayerView::SetSelected(int id) {
  // An unknown id selects nothing, and repaints happen only when the selection really changes.
  const int next = Layer(id) ? id : -1;
  if (next == FSelected)
    return;
  FSelected = next;
  viewport()->update();
}

QRectF TLayerView::HandleRect(unsigned sides) const {
  const TLayerItem *layer = Layer(FSelected);
  if (!layer)
    return {};
  const QRectF frame = ToViewport(layer->Place().normalized());
  const double x = (sides & LeftSide) ? frame.left() : (sides & RightSide) ? frame.right() : frame.center().x();
  const double y = (sides & TopSide) ? frame.top() : (sides & BottomSide) ? frame.bottom() : frame.center().y();
  const double h = kHandleSize / 2.0;
  // Floor plus 0.5 puts the one-pixel pen on pixel centres so edges stay crisp, and the size minus
  // 1 makes the drawn square cover exactly kHandleSize pixels.
  return QRectF(std::floor(x - h) + 0.5, std::floor(y - h) + 0.5, kHandleSize - 1, kHandleSize - 1);
}

unsigned TLayerView::HandleAt(const QPointF &viewportPoint) const {
  if (!Layer(FSelected))
    return 0;
  for (unsigned sides : kHandles)
    if (HandleRect(sides).adjusted(-2, -2, 2, 2).contains(viewportPoint))
      return sides;
  return 0;
}

int TLayerView::LayerAt(const QPointF &picturePoint) const {
  int best = -1;
  double bestZ = 0;
  // Picks the visible layer with the highest z that contains the point; hidden layers cannot be
  // picked.
  for (const auto &[id, item] : FLayers)
    if (item->isVisible() && item->Place().normalized().contains(picturePoint) &&
        (best < 0 || item->zValue() > bestZ)) {
      best = id;
      bestZ = item->zValue();
    }
  return best;
}

// ---- outline ----

void TLayerView::SetOutline(const QRectF &rect, const QColor &colour) {
  if (rect.isEmpty()) {
    FOutline->setVisible(false);
    return;
  }
  // The pen's 2 pixels lie inside the rectangle.
  FOutline->setRect(rect.adjusted(1, 1, -1, -1));
  QPen pen(colour, 2);
  pen.setJoinStyle(Qt::MiterJoin);
  FOutline->setPen(pen);
  FOutline->setVisible(true);
}

QRectF TLayerView::Outline() const {
  return FOutline->isVisible() ? FOutline->rect().adjusted(-1, -1, 1, 1) : QRectF();
}

// ---- mouse and keys ----

void TLayerView::UpdateCursor(const QPointF &viewportPoint) {
  Qt::CursorShape shape = Qt::ArrowCursor;
  switch (HandleAt(viewportPoint)) {
  case LeftSide | TopSide:
  case RightSide | BottomSide:
    shape = Qt::SizeFDiagCursor;
    break;
  case RightSide | TopSide:
  case LeftSide | BottomSide:
    shape = Qt::SizeBDiagCursor;
    break;
  case LeftSide:
  case RightSide:
    shape = Qt::SizeHorCursor;
    break;
  case TopSide:
  case BottomSide:
    shape = Qt::SizeVerCursor;
    break;
  default:
    if (const TLayerItem *layer = Layer(FSelected))
      if (layer->Place().normalized().contains(ToPicture(viewportPoint)))
        shape = Qt::SizeAllCursor;
  }
  viewport()->setCursor(shape);
}

void TLayerView::mousePressEvent(QMouseEvent *event) {
  // Other buttons are accepted and ignored, so they neither select nor start a drag.
  if (event->button() != Qt::LeftButton) {
    event->accept();
    return;
  }
  setFocus(Qt::MouseFocusReason);
  const QPointF at = event->position();
  const QPointF point = ToPicture(at);
  event->accept();
  // Handles are tested first, in viewport pixels, so a handle that sticks out past its layer can
  // still start a resize.
  if (const unsigned sides = HandleAt(at)) {
    FDrag = TDrag::Resize;
    FDragSides = sides;
    FPressPoint = point;
    FPressRect = LayerRect(FSelected);
    return;
  }
  const int id = LayerAt(point);
  if (id < 0) {
    FDrag = TDrag::None;
    // A press on empty picture starts no drag but still reports the point.
    emit BackgroundPressed(point);
    return;
  }
  SetSelected(id);
  emit LayerPressed(id);
  // The owner may have rebuilt or replaced the layer while handling it.
  if (FSelected < 0)
    return;
  FDrag = TDrag::Move;
  FPressPoint = point;
  FPressRect = LayerRect(FSelected);
}

void TLayerView::mouseMoveEvent(QMouseEvent *event) {
  const QPointF at = event->position();
  const QPointF point = ToPicture(at);
  event->accept();
  // If the button was released outside the view, the next move sees it up and ends the drag.
  if (FDrag != TDrag::None && !(event->buttons() & Qt::LeftButton))
    FDrag = TDrag::None;
  if (FDrag == TDrag::None || !Layer(FSelected)) {
    FDrag = TDrag::None;
    UpdateCursor(at);
    emit PointerMoved(point);
    return;
  }
  // Both modes work from the rectangle at the press, not the last move, so small errors do not add
  // up over a drag.
  const QPointF delta = point - FPressPoint;
  QRectF rect = FPressRect;
  if (FDrag == TDrag::Move) {
    rect.translate(delta);
  } else {
    QRectF proposed = FPressRect;
    if (FDragSides & LeftSide)
      proposed.setLeft(proposed.left() + delta.x());
    if (FDragSides & RightSide)
      proposed.setRight(proposed.right() + delta.x());
    if (FDragSides & TopSide)
      proposed.setTop(proposed.top() + delta.y());
    if (FDragSides & BottomSide)
      proposed.setBottom(proposed.bottom() + delta.y());
    // Without OnResizing the proposal is normalized, e.g. a left edge dragged from 10 to 130 past
    // a right edge at 100 gives a rectangle from 100 to 130.
    rect = OnResizing ? OnResizing(FPressRect, proposed, FDragSides, event->modifiers()) : proposed.normalized();
  }
  const int id = FSelected;
  SetLayerRect(id, rect);
  emit LayerChanged(id, rect);
  emit PointerMoved(point);
}

void TLayerView::mouseReleaseEvent(QMouseEvent *event) {
  event->accept();
  // Only the left button ends a drag, since only it starts one.
  if (event->button() == Qt::LeftButton)
    FDrag = TDrag::None;
}

void TLayerView::mouseDoubleClickEvent(QMouseEvent *event) {
  // A second press acts as a first one (no item editing in the view).
  mousePressEvent(event);
}

void TLayerView::keyPressEvent(QKeyEvent *event) {
  TLayerItem *layer = Layer(FSelected);
  // Arrows move the selected layer by one picture pixel, or by ten with Shift.
  const double step = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
  QPointF by;
  switch (event->key()) {
  case Qt::Key_Left:
    by = {-step, 0};
    break;
  case Qt::Key_Right:
    by = {step, 0};
    break;
  case Qt::Key_Up:
    by = {0, -step};
    break;
  case Qt::Key_Down:
    by = {0, step};
    break;
  default:
    QGraphicsView::keyPressEvent(event);
    return;
  }
  if (!layer) {
    // Ignored when nothing is selected, so the arrow key can be handled by a parent widget.
    event->ignore();
    return;
  }
  const int id = FSelected;
  const QRectF rect = layer->Place().translated(by);
  SetLayerRect(id, rect);
  emit LayerChanged(id, rect);
  event->accept();
}
