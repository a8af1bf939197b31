#pragma once
// The program's QApplication: it carries the application title (the caption
// of the program's own messages) and catches exceptions that reach the
// event loop, showing them as the application's exception handler does
// instead of ending the program.
//
// Threads: window thread.

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <exception>
#include <functional>
#include <string>

// The application title: "Vantic Video Converter" at start; the main window
// replaces it by the product title.
QString AppTitle();
void SetAppTitle(const QString &title);

// How the exception handler shows one exception.
struct TExceptionReport {
  QMessageBox::Icon Icon = QMessageBox::Critical;
  QString Text;
};
// The message of an exception as the handler shows it: a message whose
// last character sorts after "." gets a "." appended; engine errors get the
// warning icon, anything else the error icon.
TExceptionReport ReportOfException(std::exception_ptr error);
// The text rule alone.
std::string ExceptionMessageText(const std::string &message);

// Makes the calling (window) thread the engine's main thread and has the Qt
// event loop run the calls engine threads queue for it, as the program does.
// Call once the application object exists; DetachEngineFromEventLoop before
// it goes.
void AttachEngineToEventLoop();
void DetachEngineFromEventLoop();

class TVanticApplication : public QApplication {
  Q_OBJECT
public:
  TVanticApplication(int &argc, char **argv);

  // Shows a report (the main window installs its own, which shows a
  // message box with the application title as caption).
  using TExceptionHandler = std::function<void(const TExceptionReport &report)>;
  void SetExceptionHandler(TExceptionHandler handler) { FHandler = std::move(handler); }
  // Reports the exception being handled (call from a catch block).
  void HandleException(std::exception_ptr error);

  bool notify(QObject *receiver, QEvent *event) override;

private:
  TExceptionHandler FHandler;
};
