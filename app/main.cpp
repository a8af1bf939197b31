// Start-up of the window program.
#include "WatermarkTextQt.h"
#include "core/MainThread.h"

#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>
#include <clocale>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  // Qt switches LC_NUMERIC to the user's locale; the media libraries parse
  // "29.97" with the C library and need the C locale. Before any engine
  // thread starts.
  std::setlocale(LC_NUMERIC, "C");
  InstallWatermarkTextRenderer(&QtWatermarkTextRenderer());

  // Engine events queued for the window thread are run by the event loop.
  MainThread::SetMainThread();
  MainThread::SetWakeUpHook([] {
    QMetaObject::invokeMethod(
        qApp, [] { MainThread::ProcessPendingCalls(); }, Qt::QueuedConnection);
  });

  QMainWindow w;
  w.setWindowTitle("Vantic Video Converter");
  w.resize(800, 600);
  w.show();
  const int rc = app.exec();
  MainThread::SetWakeUpHook({});
  return rc;
}
