#pragma once
// Services of the desktop the application asks for: opening a folder in the
// file manager and a web page in the browser, telling the user that a run
// ended, and switching the computer off after a run. The window program uses
// the Qt implementations (ui/QtServices.h, ui/DBusServices.h and, for
// switching off, the program's own power/LogindPower.h); tests put
// recorders in their place.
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

// A message on the desktop's notification area (a run ended while the user
// was elsewhere). Delivery is best effort: a desktop without a
// notification service shows nothing and reports nothing.
class TDesktopNotifier {
public:
  virtual ~TDesktopNotifier() = default;
  virtual void Notify(const std::string &title, const std::string &text) = 0;
};

// Switches the computer off ("Shut down computer after conversion").
class TPowerControl {
public:
  virtual ~TPowerControl() = default;
  // Asks the system to power off; false with the reason when it refused.
  virtual bool PowerOff(std::string &error) = 0;
};

// What a window has unless the program hands it the real power control:
// refuses, so that no test or tool built without it can switch a machine
// off.
class TNoPowerControl : public TPowerControl {
public:
  bool PowerOff(std::string &error) override {
    error = "Shutting down is not available in this program.";
    return false;
  }
};
