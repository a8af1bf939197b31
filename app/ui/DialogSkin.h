#pragma once
// The light skin of the program's small dialogs (Preferences, file
// information): white faces, blue frames and titles, pale read-only lines.
// A dialog installs it on itself, so it holds whatever the application's
// own sheet says.
//
// Threads: window thread.

#include <QString>

namespace skin {

// The style sheet of a dialog whose object name is dialogName.
QString DialogStyleSheet(const QString &dialogName);

} // namespace skin
