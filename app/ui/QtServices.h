#pragma once
// The Qt side of the services windows ask for: the desktop opener (folders
// and web pages through QDesktopServices, i.e. xdg-open) and the user
// prompts (message boxes, the open-file dialog, the folder browser). Windows
// take them through the interfaces, so that tests answer prompts and record
// what was opened without a person or a desktop.
//
// Threads: window thread.

#include "DesktopServices.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

class QWidget;
class TfmDirectory;

class TQtDesktopOpener : public TDesktopOpener {
public:
  bool OpenFolder(const std::string &folder) override;
  bool OpenAddress(const std::string &address) override;
};

// Questions and messages to the user.
class TUiPrompts {
public:
  virtual ~TUiPrompts() = default;
  // A modal message box; returns the button pressed (Cancel or No when it
  // was closed otherwise).
  virtual QMessageBox::StandardButton Message(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                                              const QString &text,
                                              QMessageBox::StandardButtons buttons = QMessageBox::Ok) = 0;
  // The open-file dialog with multiple selection; filter in Qt's form.
  // Empty when cancelled.
  virtual QStringList ChooseFiles(QWidget *parent, const QString &filter) = 0;
  // The folder browser; empty when cancelled.
  virtual QString ChooseFolder(QWidget *parent) = 0;
};

class TQtPrompts : public TUiPrompts {
public:
  ~TQtPrompts() override;
  QMessageBox::StandardButton Message(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                                      const QString &text, QMessageBox::StandardButtons buttons) override;
  QStringList ChooseFiles(QWidget *parent, const QString &filter) override;
  // The browser is created on first use and kept.
  QString ChooseFolder(QWidget *parent) override;

private:
  QPointer<TfmDirectory> FBrowser;
};
