/*
 * Shows a frameless, always-on-top splash picture that does not take focus. It then checks the
 * main window every 2 s and closes itself once that window is visible or has been destroyed.
 */
#include "WinCover.h"

#include "ui/Skin.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

TfrmCover::TfrmCover(QWidget *mainWindow)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), FMain(mainWindow) {
  setObjectName(QStringLiteral("frmCover"));
  setAccessibleName(QStringLiteral("Vantic Video Converter is starting"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  const QString file = skin::SkinFile(QStringLiteral("swfcover.jpg"));
  if (!file.isEmpty())
    FPicture.load(file);
  // Falls back to the built-in picture when no skin file is found or it fails to load, rendered
  // for the primary screen's pixel ratio (1.0 when there is no screen).
  if (FPicture.isNull()) {
    const QScreen *screen = QGuiApplication::primaryScreen();
    FPicture = skin::BuiltInSplashPicture(screen ? screen->devicePixelRatio() : 1.0);
  }
  FTimer.setInterval(2000);
  connect(&FTimer, &QTimer::timeout, this, &TfrmCover::Tick);
}

void TfrmCover::Tick() {
  // FMain is a QPointer, so a destroyed main window reads as null and also ends the splash.
  if (!FMain || FMain->isVisible()) {
    FTimer.stop();
    close();
  }
}

void TfrmCover::showEvent(QShowEvent *event) {
  // The window takes the picture's size (in logical pixels).
  setFixedSize(FPicture.deviceIndependentSize().toSize());
  if (const QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  FTimer.start();
  QWidget::showEvent(event);
}

void TfrmCover::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawPixmap(rect(), FPicture);
}
