#include "DBusServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

void TDBusNotifier::Notify(const std::string &title, const std::string &text) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected())
    return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints,
  // expire_timeout): a new message with the program's icon, shown for the
  // server's default time.
  call << QStringLiteral("Vantic Video Converter") << 0u << QStringLiteral("vantic") << QString::fromStdString(title)
       << QString::fromStdString(text) << QStringList() << QVariantMap() << -1;
  (void)bus.send(call);
}
