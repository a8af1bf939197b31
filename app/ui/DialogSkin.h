#pragma once
// What the small dialogs (Preferences, file information) add to the
// program's style sheet (ui/Skin.h): their groups as white panels with a
// blue frame and title on the window's blue-grey face, quiet hint labels,
// note labels in red, and read-only value lines in the format line's blue.
//
// Threads: window thread.

#include <QString>

namespace skin {

// The style sheet a dialog sets on itself.
QString DialogStyleSheet();

} // namespace skin
