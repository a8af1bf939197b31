#pragma once
// TTitleBar: the skinned window's own title band. Pressing the left button on
// it moves the window with the window system's move (the desktop's own
// dragging, snapping included); where the window system offers none, the
// bar moves the window itself. A double-click does nothing: the main window
// has a fixed size.
//
// Threads: window thread.

#include <QPoint>
#include <QWidget>

class TTitleBar : public QWidget {
  Q_OBJECT
public:
  explicit TTitleBar(QWidget *parent = nullptr);

protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  bool FDragging = false; // moving by hand
  QPoint FGrabOffset;
};
