#pragma once
// What the small dialogs (Preferences, file information) add to the
// program's style sheet (ui/Skin.h): their groups as white panels with a
// blue frame and title on the window's blue-grey face, quiet hint labels,
// note labels in red, and read-only value lines in the format line's blue;
// and the plain controls the dialogs place at fixed positions.
//
// Threads: window thread.

#include <QString>

class QLabel;
class QPushButton;
class QRect;
class QWidget;

namespace skin {

// The style sheet a dialog sets on itself.
QString DialogStyleSheet();

// A push button at `at` in parent with its object name; screen readers read
// the caption without its '&'. It is no auto-default button: Enter in a
// dialog's boxes does not press it.
QPushButton *Button(const QString &caption, const char *name, const QRect &at, QWidget *parent);
// A label at `at` in parent with its object name.
QLabel *Label(const QString &caption, const char *name, const QRect &at, QWidget *parent);

} // namespace skin
