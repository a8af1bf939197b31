/*
 * Lets the frameless window be moved by dragging its title band. A left press first asks the
 * window system to move the window; only when that is refused does the bar move the window itself,
 * on each move event, until the button is released.
 */
#include "TitleBar.h"

#include "Skin.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

TTitleBar::TTitleBar(QWidget *parent) : QWidget(parent) {}

void TTitleBar::paintEvent(QPaintEvent *) {
  // The band itself is part of the window's background; the bar adds the
  // application's icon.
  QPainter p(this);
  skin::PaintGlyph(p, skin::TGlyph::AppIcon, QRectF(24, 6, 20, 20));
}

void TTitleBar::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  QWindow *handle = window()->windowHandle();
  if (handle && handle->startSystemMove()) {
    event->accept();
    return;
  }
  FDragging = true;
  // The offset from the frame's top-left to the grab point keeps that point under the cursor;
  // mouseMoveEvent subtracts it from each new cursor position.
  FGrabOffset = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
  event->accept();
}

void TTitleBar::mouseMoveEvent(QMouseEvent *event) {
  if (FDragging && (event->buttons() & Qt::LeftButton)) {
    window()->move(event->globalPosition().toPoint() - FGrabOffset);
    event->accept();
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void TTitleBar::mouseReleaseEvent(QMouseEvent *event) {
  FDragging = false;
  QWidget::mouseReleaseEvent(event);
}
