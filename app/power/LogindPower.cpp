/*
 * Switches the machine off in three guarded steps: it refuses outside a real desktop session,
 * refuses without a system bus, then asks logind's Manager to power off. Each refusal or D-Bus
 * failure returns false with a reason in error.
 */
#include "LogindPower.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QGuiApplication>

#include <cstdlib>

bool TLogindPowerControl::PowerOff(std::string &error) {
  const char *forbid = std::getenv("VANTIC_NO_POWER_OFF");
  const QString platform = QGuiApplication::platformName();
  const char *session = std::getenv("XDG_SESSION_ID");
  // Any one condition refuses: a non-empty VANTIC_NO_POWER_OFF (set but empty does not count), the
  // offscreen or minimal platform, or an absent or empty session id.
  if ((forbid && *forbid) || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal") ||
      !session || !*session) {
    error = "the program does not run in a desktop session that may switch the computer off.";
    return false;
  }
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    error = "the system bus is not available.";
    return false;
  }
  QDBusInterface manager(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                         QStringLiteral("org.freedesktop.login1.Manager"), bus);
  // interactive = true: polkit may ask the user to confirm.
  const QDBusReply<void> reply = manager.call(QStringLiteral("PowerOff"), true);
  // An invalid reply covers both a bus error and a polkit denial; the D-Bus error text is passed
  // on unchanged.
  if (!reply.isValid()) {
    error = reply.error().message().toStdString();
    return false;
  }
  return true;
}
