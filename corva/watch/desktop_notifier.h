// The desktop's notifications (org.freedesktop.Notifications on the session
// bus): a notice sent, and opening it starts the window on that drive.
#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <string>

#include "corva/watch/notice_decision.h"

namespace corva_watch {

inline constexpr const char* kNotificationsService = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

class DesktopNotifier : public QObject {
  Q_OBJECT

 public:
  // openProgram: what opening a notice starts, as `openProgram --drive OPEN`.
  explicit DesktopNotifier(QString openProgram, QObject* parent = nullptr);

  // false: not shown. A session without a notification service is one line on
  // stderr, once, and no fault: the watcher goes on watching.
  bool Send(const Notice& notice);

 private slots:
  void ActionInvoked(uint id, const QString& action);
  void NotificationClosed(uint id, uint reason);

 private:
  void SayOnce(const QString& what, const QString& line);

  QString openProgram_;
  std::map<uint, std::string> opens_;  // a shown notice's id: what `--drive` is given
  std::map<QString, bool> said_;
};

}  // namespace corva_watch
