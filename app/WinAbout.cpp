/*
 * Builds a fixed-size About dialog whose product line and link text are filled from the global
 * object each time it shows, so they follow the current values rather than those at construction.
 * The link button opens the web site address through the desktop opener. Ok accepts the dialog.
 * The application glyph is painted on top of the dialog's own background on every repaint.
 */
#include "WinAbout.h"

#include "DesktopServices.h"
#include "GlobalUnit.h"
#include "ui/Skin.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

TfrmAbout::TfrmAbout(const TGlobalObject &global, TDesktopOpener &opener, QWidget *parent)
    : QDialog(parent), FGlobal(global), FOpener(opener) {
  setWindowTitle(QStringLiteral("About"));
  setFixedSize(340, 187);
  lblProduct = new QLabel(this);
  lblProduct->setObjectName(QStringLiteral("lblProduct"));
  lblProduct->setGeometry(100, 20, 228, 22);
  lblProduct->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 13px; color: #1C3A63;"));
  lblRights = new QLabel(QStringLiteral("Copyright \u00A9 2026 Vantic. All rights reserved."), this);
  lblRights->setObjectName(QStringLiteral("lblRights"));
  lblRights->setGeometry(100, 50, 228, 36);
  lblRights->setWordWrap(true);
  lnkWebsite = new QPushButton(this);
  lnkWebsite->setObjectName(QStringLiteral("lnkWebsite"));
  lnkWebsite->setGeometry(96, 92, 232, 22);
  lnkWebsite->setFlat(true);
  lnkWebsite->setCursor(Qt::PointingHandCursor);
  lnkWebsite->setAutoDefault(false);
  // Flat, transparent and underlined so the button reads as a link; the transparent 1 px border
  // keeps the text from shifting when the dotted focus border appears.
  lnkWebsite->setStyleSheet(QStringLiteral(
      "QPushButton { color: #1A55B0; text-decoration: underline; text-align: left; border: 1px solid transparent;"
      " background: transparent; padding: 0 3px; }"
      "QPushButton:focus { border: 1px dotted #244B7B; }"));
  // The address is read again at click time, so the link opens whatever the global object returns
  // then.
  connect(lnkWebsite, &QPushButton::clicked, this, [this] { FOpener.OpenAddress(FGlobal.WebSiteAddress()); });
  btnOk = new QPushButton(QStringLiteral("&Ok"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setAccessibleName(QStringLiteral("Ok"));
  btnOk->setGeometry(253, 150, 75, 25);
  btnOk->setDefault(true);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmAbout::showEvent(QShowEvent *event) {
  // Title and version text are joined as given, with no separator inserted here.
  lblProduct->setText(QString::fromStdString(FGlobal.ProductTitle() + FGlobal.VersionText()));
  const QString address = QString::fromStdString(FGlobal.WebSiteAddress());
  lnkWebsite->setText(address);
  lnkWebsite->setAccessibleName(address);
  lnkWebsite->setToolTip(address);
  QDialog::showEvent(event);
}

void TfrmAbout::paintEvent(QPaintEvent *event) {
  QDialog::paintEvent(event);
  QPainter p(this);
  // Drawn after the base paint so it lies on top; the 68 px square at (16, 18) sits in the left
  // margin that the labels leave free, since they start at x 96 to 100.
  skin::PaintGlyph(p, skin::TGlyph::AppIcon, QRectF(16, 18, 68, 68));
}
