#pragma once
// Services of the desktop the application asks for: opening a folder in the
// file manager and a web page in the browser. The window program uses the
// Qt implementation (ui/QtServices.h); tests put a recorder in its place.
//
// Threads: window thread.

#include <string>

class TGlobalObject;

class TDesktopOpener {
public:
  virtual ~TDesktopOpener() = default;
  // Shows the folder in the desktop's file manager. False when no program
  // took it.
  virtual bool OpenFolder(const std::string &folder) = 0;
  // Opens a web address in the desktop's browser.
  virtual bool OpenAddress(const std::string &address) = 0;
};

// "Open the output folder": the folder stored as settings/OutPutDir is
// opened when the window's output folder line holds more than 2 characters
// (the stored folder, not the line's text). False when nothing was opened.
bool OpenOutputFolder(const TGlobalObject &global, const std::string &lineText, TDesktopOpener &opener);
