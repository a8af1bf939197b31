#include "ui/DialogSkin.h"

namespace skin {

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

} // namespace skin
