#pragma once
// TfrmAbout: the About window. It shows the product title with the version
// text, a rights notice and the web site address as a link that opens it,
// and closes with Ok.
//
// Threads: window thread.

#include <QDialog>

class QLabel;
class QPushButton;
class TDesktopOpener;
class TGlobalObject;

class TfrmAbout : public QDialog {
  Q_OBJECT
public:
  TfrmAbout(const TGlobalObject &global, TDesktopOpener &opener, QWidget *parent = nullptr);

protected:
  void showEvent(QShowEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

private:
  const TGlobalObject &FGlobal;
  TDesktopOpener &FOpener;
  QLabel *lblProduct = nullptr;
  QLabel *lblRights = nullptr;
  QPushButton *lnkWebsite = nullptr;
  QPushButton *btnOk = nullptr;
};
