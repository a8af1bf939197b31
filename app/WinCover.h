#pragma once
// TfrmCover: the splash window shown while the main window comes up. It
// shows "skin/swfcover.jpg" from beside the program when that file is
// there, else its built-in picture, at the picture's size, centred on the
// screen; its timer closes it at the first tick (every 2 s) at which the
// main window is showing (or is gone).
//
// Threads: window thread.

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class TfrmCover : public QWidget {
  Q_OBJECT
public:
  explicit TfrmCover(QWidget *mainWindow);

  const QPixmap &Picture() const { return FPicture; }
  // The timer's tick (tests call it directly).
  void Tick();

protected:
  void showEvent(QShowEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

private:
  QPointer<QWidget> FMain;
  QPixmap FPicture;
  QTimer FTimer;
};
