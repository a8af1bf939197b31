#pragma once
// Switching the computer off through systemd-logind's PowerOff on the system
// bus (org.freedesktop.login1.Manager), the way a desktop's own shutdown
// entry does it; polkit decides whether this user may.
//
// Only the window program links this unit (see app/CMakeLists.txt): tests,
// benchmarks and tools never can, and the windows refuse to shut down unless
// the program hands them this object. As a further guard it refuses when the
// environment says no machine may be switched off (VANTIC_NO_POWER_OFF set),
// when the program runs without a real display (the offscreen or minimal
// platform), and when it does not run in a login session of the desktop
// (no XDG_SESSION_ID): a program started by a script or a test runner must
// never switch its machine off.
//
// Threads: window thread (a blocking call of up to a few seconds).

#include "DesktopServices.h"

#include <string>

class TLogindPowerControl : public TPowerControl {
public:
  bool PowerOff(std::string &error) override;
};
