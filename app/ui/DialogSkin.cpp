#include "ui/DialogSkin.h"

namespace skin {

QString DialogStyleSheet(const QString &dialogName) {
  return QStringLiteral("QDialog#") + dialogName + QStringLiteral(R"( { background: #FFFFFF; }
QLabel { color: #1A2B45; }
QLabel:disabled { color: #9A9A9A; }
QLabel[hint="true"] { color: #5A6B85; }
QLabel[hint="true"]:disabled { color: #A8B0BC; }
QLabel[note="true"] { color: #A03A32; }
QGroupBox { border: 1px solid #C5D3EA; border-radius: 4px; margin-top: 10px; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 9px; padding: 0 4px;
                   color: #1F4E9E; }
QGroupBox QGroupBox { background: #F7F9FD; }
QGroupBox QGroupBox::title { color: #1A2B45; }
QLineEdit[readOnly="true"] { background: #F6F7F8; border: 1px solid #A9BCDD; border-radius: 2px; padding: 1px 4px;
                            color: #000080; }
QLineEdit[readOnly="true"]:focus { border-color: #3D6FC2; }
QPushButton { background: #F3F6FB; border: 1px solid #9DB4DA; border-radius: 3px; padding: 3px 6px;
              color: #1A2B45; }
QPushButton:disabled { color: #9A9A9A; border-color: #D6DBE3; }
QPushButton:hover { background: #E2EBF8; }
QPushButton:pressed { background: #C9D8F0; }
QPushButton:default, QPushButton:focus { border-color: #3D6FC2; }
)");
}

} // namespace skin
