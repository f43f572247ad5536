// corva: the desktop window over every drive of the drive map, its verdict,
// its attributes and its temperature history.
#include <sys/resource.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corva/history_pane.h"
#include "corva/watch/watch_autostart.h"
#include "corva/watch/watcher.h"
#include "corva/window/main_window.h"
#include "devices/linux_device_layer.h"
#include "devices/privilege.h"
#include "history/history_files.h"
#include "readings/slot_reading.h"
#include "shell/display_probe.h"

namespace {

constexpr const char* kUsage = "usage: corva [--drive SERIAL] | corva --watch";

constexpr const char* kHelp =
    "Shows every drive of the drive map (CORVA_DRIVES, or the disks of\n"
    "/sys/block) with its verdict, its SMART attributes and its temperature,\n"
    "read again every minute. A disk asleep is left asleep.\n"
    "\n"
    "  --drive SERIAL  select the drive with this serial number (or drive-map\n"
    "                  entry) at start\n"
    "  --watch         no window: a desktop notification when a drive's verdict\n"
    "                  gets worse or it reaches its temperature limit\n"
    "  --help          this text\n";

// What the words on the command line ask for.
struct Options {
  enum class Mode { kWindow, kHelp, kUsageError } mode = Mode::kWindow;
  QString drive;  // --drive
};

// Each option once; anything else is a usage error. Qt's own options (-platform,
// -style, ...) are taken out by QApplication before this sees the words.
Options ParseOptions(const QStringList& words) {
  Options options;
  for (qsizetype i = 1; i < words.size(); ++i) {
    const QString& word = words[i];
    if ((word == QLatin1String("--help") || word == QLatin1String("-h")) && words.size() == 2) {
      options.mode = Options::Mode::kHelp;
    } else if (word == QLatin1String("--drive") && i + 1 < words.size() && options.drive.isEmpty() &&
               !words[i + 1].trimmed().isEmpty()) {
      options.drive = words[++i];
    } else {
      options.mode = Options::Mode::kUsageError;
      return options;
    }
  }
  return options;
}

// corva --watch: no window, and so no display needed.
int Watch(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  devices::LinuxDeviceLayer drives;
  win::ScopedDeviceLayer useDrives(drives);
  corva_watch::WatchOptions options;
  options.refresh = [&drives] { return readings::ReadEveryDrive(drives); };
  return corva_watch::Run(application, std::move(options));
}

// The start-up measurement (tests/bench/corva_start.sh): with
// CORVA_MEASURE_START set, once the window has been painted and the first
// refresh's drives are shown (in either order), the wall-clock time of each
// and the resident memory then go to stderr, and the program ends.
void MeasureStart(window::MainWindow& window) {
  if (qEnvironmentVariableIsEmpty("CORVA_MEASURE_START")) return;
  struct Times {
    qint64 painted = 0, shown = 0;
  };
  auto times = std::make_shared<Times>();
  const auto report = [times, &window] {
    if (!times->painted || !times->shown) return;
    QFile status(QStringLiteral("/proc/self/status"));
    QString memory;
    if (status.open(QIODevice::ReadOnly))
      for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:") || line.startsWith("VmHWM:"))
          memory += QString::fromLatin1(line.simplified()) + u' ';
    // The processor time too: on a busy machine the wall clock says more of
    // the other work than of this.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const long long cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL +
                            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    std::fprintf(stderr, "corva-start first-frame=%lld drives-shown=%lld cpu-ms=%lld %s\n",
                 static_cast<long long>(times->painted), static_cast<long long>(times->shown), cpuMs,
                 qPrintable(memory));
    window.close();
  };
  QObject::connect(&window, &window::MainWindow::firstFramePainted, &window, [times, report] {
    times->painted = QDateTime::currentMSecsSinceEpoch();
    report();
  });
  QObject::connect(&window, &window::MainWindow::refreshed, &window, [times, report] {
    if (times->shown) return;
    times->shown = QDateTime::currentMSecsSinceEpoch();
    report();
  });
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before Qt loads a plugin the environment chose, and before any file is read.
  if (!devices::DropStartupPrivilege()) return 1;
  // A disk in standby is shown asleep, never woken by a window left open;
  // set before the refresh thread starts, which reads it at every open.
  ::setenv(devices::kStandbyVariable, "skip", 1);
  // The watcher is started as `corva --watch` alone (its autostart entry).
  if (argc == 2 && std::string_view(argv[1]) == "--watch") return Watch(argc, argv);
  shell::DisplayProbe probe(argc, argv);
  QApplication application(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("corva"));
  QApplication::setApplicationName(QStringLiteral("corva"));
  QApplication::setDesktopFileName(QStringLiteral("org.corva.corva"));
  const Options options = ParseOptions(QApplication::arguments());
  switch (options.mode) {
    case Options::Mode::kHelp:
      std::printf("%s\n\n%s", kUsage, kHelp);
      return 0;
    case Options::Mode::kUsageError:
      std::fprintf(stderr, "%s\n", kUsage);
      return 2;
    case Options::Mode::kWindow:
      break;
  }
  if (probe.NoDisplay()) {
    std::fprintf(stderr, "corva: needs a display (no X11 or Wayland display could be opened)\n");
    return 1;
  }

  // The layer is the refresh thread's alone: it and the module are used from
  // one thread, one refresh at a time (window::Refresher).
  devices::LinuxDeviceLayer drives;
  win::ScopedDeviceLayer useDrives(drives);
  window::MainWindow window([&drives] { return readings::ReadEveryDrive(drives); });
  if (!options.drive.isEmpty()) window.selectSerial(options.drive);
  window.setNotificationHooks(corva_watch::WatchAutostartEnabled,
                              [](bool enabled) { corva_watch::SetWatchAutostart(enabled); });
  corva::AddHistoryPane(window, history::HistoryToRead().c_str());
  MeasureStart(window);
  window.show();
  return application.exec();
}
