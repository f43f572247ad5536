// Corvalog: reports two drive temperatures once a minute to "disk-temps.dat",
// its title, its label and its tray tip, with its window hidden.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "devices/linux_device_layer.h"
#include "devices/privilege.h"
#include "reporter/CorvalogForm.h"
#include "shell/app_title.h"
#include "shell/display_probe.h"
#include "shell/message_box.h"

namespace {

int stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = write(stopPipe[1], &byte, 1);  // full: a stop is on its way already
  errno = saved;
}

// SIGTERM (systemd's stop, logout), SIGINT and SIGHUP end the event loop as
// closing the window does, instead of killing the process where it stands:
// a save under way runs on this thread, so it finishes (or removes its new
// file) before the loop sees the quit, and the tray icon is taken away.
void QuitOnStopSignals(QCoreApplication& application) {
  if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("corvalog: signal pipe");
    return;
  }
  auto* notifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, &application);
  QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
    char bytes[16];
    while (read(stopPipe[0], bytes, sizeof bytes) > 0) {
    }
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before Qt loads a plugin the environment chose, and before any file is read.
  if (!devices::DropStartupPrivilege()) return 1;
  QStringList given;
  for (int i = 0; i < argc; ++i) given << QString::fromLocal8Bit(argv[i]);

  // The report is the program's work and needs no screen: where no display can
  // be opened, and the user chose no platform, it goes on without one.
  shell::DisplayProbe probe(argc, argv);
  QApplication application(argc, argv);
  // Nobody could confirm a box: the start-up error goes to stderr.
  shell::MessageHandler toStderr = [](const QString& title, const QString& text) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
  };
  std::optional<shell::ScopedMessageHandler> headless;
  if (probe.NoDisplay()) {
    std::fprintf(stderr,
                 "corvalog: no display could be opened; running without window or tray icon, "
                 "reporting to disk-temps.dat\n");
    headless.emplace(toStderr);
  } else if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    // Chosen by the user (corvalog.service does): no box there could be
    // confirmed either, and one waiting would hold off every stop signal.
    headless.emplace(toStderr);
  }
  devices::LinuxDeviceLayer drives;
  win::ScopedDeviceLayer useDrives(drives);

  // Only closing the main window, or a stop signal, ends the program; a menu
  // closing must not.
  application.setQuitOnLastWindowClosed(false);
  QuitOnStopSignals(application);
  application.setWindowIcon(LoadApplicationIcon());
  Application.Title = shell::DefaultApplicationTitle(given.value(0));
  Application.Arguments = given;

  // Building the window starts its timer and runs FormCreate; the window is
  // never shown here, so it stays hidden and minimised until the tray menu
  // shows it, and has no taskbar entry until then.
  auto form = std::make_unique<TFormCorvalog>();
  FormCorvalog = form.get();
  QObject::connect(FormCorvalog, &TFormCorvalog::Closed, &application, &QCoreApplication::quit);
  const int status = application.exec();
  form.reset();  // FormDestroy takes the icon away
  return status;
}
