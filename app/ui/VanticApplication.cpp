/*
 * Joins the engine's main-thread call queue to the Qt event loop, keeps the application title, and
 * turns exceptions that escape event delivery into reports. notify catches whatever is thrown
 * while an event is delivered. ReportOfException maps the exception's type to an icon and a text,
 * and HandleException gives the report to the installed handler, or prints it to standard error
 * when none is set.
 */
#include "VanticApplication.h"

#include "core/FFBaseComponent.h"
#include "core/MainThread.h"

#include <QMetaObject>

#include <cstdio>

namespace {
QString &TitleStore() {
  static QString title = QStringLiteral("Vantic Video Converter");
  return title;
}
} // namespace

void AttachEngineToEventLoop() {
  MainThread::SetMainThread();
  // The hook only queues a call on the application object, so the pending engine calls run on the
  // window thread at a later pass of the event loop, whichever thread woke it.
  MainThread::SetWakeUpHook([] {
    QMetaObject::invokeMethod(
        qApp, [] { MainThread::ProcessPendingCalls(); }, Qt::QueuedConnection);
  });
}

void DetachEngineFromEventLoop() {
  MainThread::SetWakeUpHook({});
}

QString AppTitle() {
  return TitleStore();
}

void SetAppTitle(const QString &title) {
  if (!title.isEmpty())
    TitleStore() = title;
}

std::string ExceptionMessageText(const std::string &message) {
  // The comparison is on unsigned bytes: "Disk full" ends in 'l', which sorts after '.', so it
  // becomes "Disk full."; "Failed!" and "Done." stay as they are, because '!' and '.' do not sort
  // after '.'.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
    return message + ".";
  return message;
}

TExceptionReport ReportOfException(std::exception_ptr error) {
  TExceptionReport r;
  try {
    std::rethrow_exception(error);
  } catch (const EFFmpegError &e) {
    r.Icon = QMessageBox::Warning;
    r.Text = QString::fromStdString(ExceptionMessageText(e.what()));
  } catch (const EFFmpegMisuse &e) {
    r.Icon = QMessageBox::Warning;
    r.Text = QString::fromStdString(ExceptionMessageText(e.what()));
  } catch (const std::exception &e) {
    r.Text = QString::fromStdString(ExceptionMessageText(e.what()));
  } catch (...) {
    r.Text = QStringLiteral("Unknown error.");
  }
  return r;
}

TVanticApplication::TVanticApplication(int &argc, char **argv) : QApplication(argc, argv) {}

void TVanticApplication::HandleException(std::exception_ptr error) {
  const TExceptionReport report = ReportOfException(error);
  if (FHandler)
    FHandler(report);
  else
    std::fprintf(stderr, "%s\n", report.Text.toLocal8Bit().constData());
}

bool TVanticApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    HandleException(std::current_exception());
    // Reporting the event as handled lets the loop go on to the next event.
    return true;
  }
}
