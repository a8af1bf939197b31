#pragma once
// The player's video window: a widget that is the player's frame sink. It
// paints the latest picture the player handed over (already fitted and
// converted to RGB by the play thread, in device pixels) on black, and keeps
// showing it by itself while the player is paused or ended. Its size, in
// logical pixels with the screen's device pixel ratio, is the player's
// display area; a resize reaches the player's play thread through the
// listener. Mouse presses and releases give it the keyboard focus and then
// go on to its parent as usual; a close request is refused (the player's
// window closes with its dialog, never on its own).
//
// Threads: the widget lives in the window thread. Present and Clear come
// from the player's threads: they swap the picture in under a lock and ask
// the window thread for a repaint. AreaSize may be called from any thread.
// Stop the player (with waiting) before the widget goes away.

#include "player/FrameSink.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <mutex>

class TVideoWidget : public QWidget, public TFrameSink {
  Q_OBJECT
public:
  explicit TVideoWidget(QWidget *parent = nullptr);
  ~TVideoWidget() override;

  // TFrameSink
  void AreaSize(int &width, int &height, double &pixelRatio) const override;
  void Present(TSinkPicture &picture) override;
  void Clear() override;
  void SetListener(TFrameSinkListener *listener) override;

  // A copy of what the widget shows, in device pixels (window thread).
  QImage Shown() const;

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

private:
  // Takes the widget's size and pixel ratio; tells the listener when they
  // changed.
  void UpdateArea();
  void RequestRepaint();
  void DrawPicture(QPainter &painter) const;

  mutable std::mutex FMutex; // the picture and the listener
  TSinkPicture FPicture;
  bool FHasPicture = false;
  TFrameSinkListener *FListener = nullptr;
  std::atomic<int> FWidth{0};
  std::atomic<int> FHeight{0};
  std::atomic<double> FRatio{1.0};
};
