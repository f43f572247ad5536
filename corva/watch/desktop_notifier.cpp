/*
 * Sends desktop notifications over the session bus and turns a click on one into starting the
 * window program on that drive. Send stores the id the server returns, with the notice's open
 * value, in opens_. ActionInvoked looks that id up, and NotificationClosed drops it. Failures go
 * to stderr once per kind, through said_.
 */
#include "corva/watch/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

namespace corva_watch {
namespace {

constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kOpenAction = "default";  // the action a click on the notice itself invokes
constexpr int kReplyTimeoutMs = 5000;

}  // namespace

DesktopNotifier::DesktopNotifier(QString openProgram, QObject* parent)
    : QObject(parent), openProgram_(std::move(openProgram)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Without a bus nothing is connected, so clicks are never seen; Send checks the bus again on
  // each call and reports its absence there.
  if (!bus.isConnected()) return;
  // Only the service's signals: a notice is opened by the server that showed it.
  bus.connect(kNotificationsService, kNotificationsPath, kInterface, "ActionInvoked", this,
              SLOT(ActionInvoked(uint, QString)));
  bus.connect(kNotificationsService, kNotificationsPath, kInterface, "NotificationClosed", this,
              SLOT(NotificationClosed(uint, uint)));
}

bool DesktopNotifier::Send(const Notice& notice) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    SayOnce("bus", "corva: no desktop session bus; drive notifications are not shown here");
    return false;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath, kInterface, "Notify");
  QVariantMap hints;
  // The notification specification types the urgency hint as a byte, hence the uchar.
  hints.insert("urgency", QVariant::fromValue(static_cast<uchar>(notice.urgency)));
  // Notify's arguments in order: app name, replaces-id 0 (a new notice), icon, summary, body,
  // actions as key/label pairs, hints, and expire timeout -1 (the server's default).
  call << QString("Corva") << uint{0} << QString("org.corva.corva") << QString::fromStdString(notice.summary)
       << QString::fromStdString(notice.body) << QStringList{kOpenAction, "Open"} << hints << int{-1};
  // Blocks the caller for up to five seconds.
  const QDBusMessage reply = bus.call(call, QDBus::Block, kReplyTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
    const QDBusError error(reply);
    if (error.type() == QDBusError::ServiceUnknown)
      SayOnce("service", "corva: no notification service in this desktop session; drive notifications are not shown");
    else
      SayOnce(error.name(), "corva: a drive notification was not shown: " + error.message());
    return false;
  }
  // The reply's one argument is the server's id for the notice; an id the server reuses overwrites
  // the older entry.
  opens_[reply.arguments().front().toUInt()] = notice.open;
  return true;
}

void DesktopNotifier::ActionInvoked(uint id, const QString& action) {
  const auto found = opens_.find(id);
  if (found == opens_.end() || action != kOpenAction) return;
  // The drive as one argument of its own, never through a shell: a serial is
  // whatever the drive sent.
  if (!QProcess::startDetached(openProgram_, {"--drive", QString::fromStdString(found->second)}))
    SayOnce("open", "corva: " + openProgram_ + " could not be started to show the drive");
}

void DesktopNotifier::NotificationClosed(uint id, uint /*reason*/) { opens_.erase(id); }

// Keyed by kind ("bus", "service", "open", or the D-Bus error's name), so each distinct failure
// prints once for the life of the process.
void DesktopNotifier::SayOnce(const QString& what, const QString& line) {
  if (said_[what]) return;
  said_[what] = true;
  std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

}  // namespace corva_watch
