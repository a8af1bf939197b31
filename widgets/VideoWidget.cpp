/*
 * Implements the video frame sink on a widget. Present and Clear change the held picture under
 * FMutex from any thread, then queue a repaint. paintEvent and Shown both fill black and draw that
 * picture under the same lock. UpdateArea keeps the size and pixel ratio in atomics that AreaSize
 * reads, and tells the listener only when one of them changed.
 */
#include "VideoWidget.h"

#include <QCloseEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>

TVideoWidget::TVideoWidget(QWidget *parent) : QWidget(parent) {
  setAccessibleName("Video");
  setFocusPolicy(Qt::ClickFocus);
  // The widget paints every pixel itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  UpdateArea();
}

TVideoWidget::~TVideoWidget() = default;

void TVideoWidget::AreaSize(int &width, int &height, double &pixelRatio) const {
  width = FWidth;
  height = FHeight;
  pixelRatio = FRatio;
}

void TVideoWidget::Present(TSinkPicture &picture) {
  {
    std::lock_guard lock(FMutex);
    // The caller gets the previous picture back in exchange.
    std::swap(FPicture, picture);
    FHasPicture = true;
  }
  RequestRepaint();
}

void TVideoWidget::Clear() {
  {
    std::lock_guard lock(FMutex);
    FHasPicture = false;
  }
  RequestRepaint();
}

void TVideoWidget::SetListener(TFrameSinkListener *listener) {
  std::lock_guard lock(FMutex);
  FListener = listener;
}

void TVideoWidget::RequestRepaint() {
  // Queued to the window thread; dropped when the widget is gone.
  QMetaObject::invokeMethod(
      this, [this] { update(); }, Qt::QueuedConnection);
}

void TVideoWidget::UpdateArea() {
  const int width = this->width(), height = this->height();
  const double ratio = devicePixelRatioF();
  // Each exchange stores the new value and returns the old one, so all three values are updated
  // before the test. For example, moving to a screen with ratio 2 at an unchanged 800x600 still
  // reaches the listener.
  const bool widthChanged = FWidth.exchange(width) != width;
  const bool heightChanged = FHeight.exchange(height) != height;
  const bool ratioChanged = FRatio.exchange(ratio) != ratio;
  if (!widthChanged && !heightChanged && !ratioChanged)
    return;
  std::lock_guard lock(FMutex);
  if (FListener)
    FListener->SinkResized(width, height);
}

// Callers must hold FMutex, because the QImage below wraps the picture's pixel buffer without
// copying it.
void TVideoWidget::DrawPicture(QPainter &painter) const {
  if (!FHasPicture || FPicture.Width <= 0 || FPicture.Height <= 0)
    return;
  const double ratio = FRatio;
  QImage image(FPicture.Pixels.data(), FPicture.Width, FPicture.Height, FPicture.Stride, QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  // Left and Top are in device pixels, and dividing by the ratio gives logical coordinates: Left
  // 200 at ratio 2 draws at x 100.
  painter.drawImage(QPointF(FPicture.Left / ratio, FPicture.Top / ratio), image);
}

void TVideoWidget::paintEvent(QPaintEvent *) {
  // The screen may have changed under the widget (another pixel ratio).
  UpdateArea();
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  std::lock_guard lock(FMutex);
  DrawPicture(painter);
}

QImage TVideoWidget::Shown() const {
  const double ratio = FRatio;
  // Rounds the logical size to device pixels: a width of 101 at ratio 1.5 gives 152.
  QImage image(static_cast<int>(width() * ratio + 0.5), static_cast<int>(height() * ratio + 0.5), QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::black);
  QPainter painter(&image);
  std::lock_guard lock(FMutex);
  DrawPicture(painter);
  return image;
}

void TVideoWidget::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  UpdateArea();
}

void TVideoWidget::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  UpdateArea();
}

void TVideoWidget::mousePressEvent(QMouseEvent *event) {
  setFocus(Qt::MouseFocusReason);
  QWidget::mousePressEvent(event);
}

void TVideoWidget::mouseReleaseEvent(QMouseEvent *event) {
  setFocus(Qt::MouseFocusReason);
  QWidget::mouseReleaseEvent(event);
}

void TVideoWidget::closeEvent(QCloseEvent *event) {
  // Ignoring the event refuses the close.
  event->ignore();
}
