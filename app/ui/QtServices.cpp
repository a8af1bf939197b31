/*
 * Backs the opener and prompt interfaces with Qt. A folder becomes a local-file URL and an address
 * is parsed as given; both go to QDesktopServices, whose result is returned. Message boxes and the
 * file dialog are built on the stack and run modally on each call. The folder browser is made once
 * and kept in a QPointer that the destructor deletes.
 */
#include "QtServices.h"

#include "directory.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

bool TQtDesktopOpener::OpenFolder(const std::string &folder) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

bool TQtDesktopOpener::OpenAddress(const std::string &address) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

TQtPrompts::~TQtPrompts() {
  // data() is null once the browser has already been destroyed with its parent, and deleting null
  // does nothing.
  delete FBrowser.data();
}

QMessageBox::StandardButton TQtPrompts::Message(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                                                const QString &text, QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, caption, text, buttons, parent);
  const int answer = box.exec();
  return static_cast<QMessageBox::StandardButton>(answer);
}

QStringList TQtPrompts::ChooseFiles(QWidget *parent, const QString &filter) {
  // Qt's own dialog: it reads the whole filter list and matches the
  // patterns without regard to case.
  QFileDialog dialog(parent);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilters(filter.split(QStringLiteral(";;")));
  dialog.setWindowTitle(QStringLiteral("Open"));
  if (dialog.exec() != QDialog::Accepted)
    return {};
  return dialog.selectedFiles();
}

QString TQtPrompts::ChooseFolder(QWidget *parent) {
  if (!FBrowser)
    FBrowser = new TfmDirectory(*this, parent);
  FBrowser->exec();
  return FBrowser->Result();
}
