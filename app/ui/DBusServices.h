#pragma once
// The desktop notification through the session bus: the freedesktop.org
// notification service (org.freedesktop.Notifications). The message is sent
// without waiting for an answer, so a desktop without the service, or
// without a session bus at all, costs nothing and shows nothing.
//
// Threads: window thread.

#include "DesktopServices.h"

#include <string>

class TDBusNotifier : public TDesktopNotifier {
public:
  void Notify(const std::string &title, const std::string &text) override;
};
