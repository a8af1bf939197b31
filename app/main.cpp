// Start-up of the window program: the application with its title, locale,
// skin and engine hand-over; the main window, the splash window, and the
// files given on the command line.
//
//   vantic [FILE | FOLDER]...   adds the files (a folder: the media files in it)
//
// VANTIC_STARTUP_REPORT=1 prints "vantic: first paint" on stderr once the
// main window has painted its first frame (the start-up benchmark waits for
// it); =quit also ends the program there.
#include "WatermarkTextQt.h"
#include "WinCover.h"
#include "core/ProcessLimits.h"
#include "power/LogindPower.h"
#include "ui/Skin.h"
#include "ui/VanticApplication.h"
#include "winMain.h"

#include <QMetaObject>
#include <QTimer>
#include <QUrl>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *const USAGE = "Usage: vantic [FILE | FOLDER]...\n"
                          "Opens Vantic Video Converter with the files in its list; a folder adds\n"
                          "the video and audio files directly inside it.\n";

// Reports the main window's first painted frame for the start-up benchmark.
class TFirstPaintReport : public QObject {
public:
  TFirstPaintReport(QWidget *window, bool quit) : QObject(window), FQuit(quit) { window->installEventFilter(this); }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Paint && !FDone) {
      FDone = true;
      // After this paint has reached the screen.
      QMetaObject::invokeMethod(
          this,
          [this] {
            std::fprintf(stderr, "vantic: first paint\n");
            std::fflush(stderr);
            if (FQuit)
              QCoreApplication::exit(0);
          },
          Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
  }

private:
  bool FQuit;
  bool FDone = false;
};

} // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vantic %s\n", VANTIC_VERSION_TEXT);
      return 0;
    }
  }
  RaiseOpenFileLimit();
  TuneAllocatorForBatches();
  // The player's SDL must leave SIGINT and SIGTERM to the program.
  setenv("SDL_NO_SIGNAL_HANDLERS", "1", 0);

  TVanticApplication app(argc, argv);
  // Qt switches LC_NUMERIC to the user's locale; the media libraries parse
  // "29.97" with the C library and need the C locale. Before any engine
  // thread starts.
  std::setlocale(LC_NUMERIC, "C");
  QCoreApplication::setApplicationName(QStringLiteral("vantic"));
  QGuiApplication::setDesktopFileName(QStringLiteral("vantic"));
  SetAppTitle(QStringLiteral("Vantic Video Converter"));
  skin::Apply(app);
  InstallWatermarkTextRenderer(&QtWatermarkTextRenderer());

  // Engine events queued for the window thread are run by the event loop.
  AttachEngineToEventLoop();

  int rc = 0;
  {
    // The only place the real power control is made: the window refuses
    // to shut down without it.
    TLogindPowerControl power;
    TMainServices services;
    services.Power = &power;
    TfrmMain mainWindow(services);
    if (const char *report = std::getenv("VANTIC_STARTUP_REPORT"); report && *report)
      new TFirstPaintReport(&mainWindow, std::strcmp(report, "quit") == 0);
    TfrmCover cover(&mainWindow);
    QObject::connect(&mainWindow, &TfrmMain::Closed, &cover, &QWidget::close);
    mainWindow.show();
    // The splash over the main window (a window manager keeps it on top by
    // its hint; without one, the later window is the upper one).
    cover.show();
    cover.raise();
    cover.repaint();

    // Files and folders from the command line (a desktop may pass URLs).
    QStringList paths;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
      const QString &a = args[i];
      if (a == QLatin1String("--"))
        continue;
      paths << (a.startsWith(QLatin1String("file:")) ? QUrl(a).toLocalFile() : a);
    }
    if (!paths.isEmpty())
      QTimer::singleShot(0, &mainWindow, [&mainWindow, paths] { mainWindow.AddPaths(paths); });

    rc = app.exec();
  }
  DetachEngineFromEventLoop();
  return rc;
}
