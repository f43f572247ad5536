// corva --watch as a program of its own, for the tests and the idle
// measurement, until the window's main dispatches to it: the drive map of
// CORVA_DRIVES (or /sys/block) read as the window's main reads it.
// usage: watch_program [--interval-ms N] [--history FILE] [--open PROGRAM]
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "corva/watch/watcher.h"
#include "devices/linux_device_layer.h"
#include "devices/privilege.h"
#include "readings/slot_reading.h"
#include "win/win_device.h"

int main(int argc, char** argv) {
  if (!devices::DropStartupPrivilege()) return 1;
  QCoreApplication application(argc, argv);
  corva_watch::WatchOptions options;
  const QStringList args = application.arguments().mid(1);
  for (qsizetype i = 0; i < args.size(); ++i) {
    const bool valued = i + 1 < args.size();
    if (args[i] == "--interval-ms" && valued) {
      options.interval = std::chrono::milliseconds(args[++i].toLongLong());
    } else if (args[i] == "--history" && valued) {
      options.historyFile = args[++i].toStdString();
    } else if (args[i] == "--open" && valued) {
      options.openProgram = args[++i];
    } else {
      std::fprintf(stderr, "usage: watch_program [--interval-ms N] [--history FILE] [--open PROGRAM]\n");
      return 2;
    }
  }
  options.refresh = [] {
    devices::LinuxDeviceLayer drives;
    win::ScopedDeviceLayer use(drives);
    return readings::ReadEveryDrive(drives);
  };
  return corva_watch::Run(application, std::move(options));
}
