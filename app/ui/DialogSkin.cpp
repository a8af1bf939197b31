/*
 * Supplies the dialogs' style sheet text and two factories that create a named button or label at
 * a fixed rectangle, with parent as its Qt parent.
 */
#include "ui/DialogSkin.h"

#include <QLabel>
#include <QPushButton>

namespace skin {

// A group inside a group matches the more specific QGroupBox QGroupBox rules, so it gets a
// blue-grey face and darker title over the outer group's white.
QString DialogStyleSheet() {
  return QStringLiteral(R"(
QGroupBox { background: #FFFFFF; border: 1px solid #B8C8E0; border-radius: 4px; margin-top: 10px; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 9px; padding: 0 4px;
                   color: #244B7B; }
QGroupBox QGroupBox { background: #F4F7FC; }
QGroupBox QGroupBox::title { color: #1B2B44; }
QLabel { color: #1B2B44; }
QLabel:disabled { color: #98A2B0; }
QLabel[hint="true"] { color: #5A6B85; }
QLabel[hint="true"]:disabled { color: #A8B0BC; }
QLabel[note="true"] { color: #A03A32; }
QLineEdit[readOnly="true"] { color: #000080; }
)");
}

QPushButton *Button(const QString &caption, const char *name, const QRect &at, QWidget *parent) {
  auto *b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  // QString::remove changes the string in place, so the caption is copied first; every '&' goes,
  // including both of a literal "&&".
  b->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
  b->setGeometry(at);
  b->setAutoDefault(false);
  return b;
}

QLabel *Label(const QString &caption, const char *name, const QRect &at, QWidget *parent) {
  auto *l = new QLabel(caption, parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setGeometry(at);
  return l;
}

} // namespace skin
