// Corvalog: reports two drive temperatures once a minute to "disk-temps.dat",
// its title, its label and its tray tip, with its window hidden.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/qt/app_title.h"
#include "platform/qt/message_box.h"
#include "reporter/CorvalogForm.h"

namespace {

// The user chose a platform when QT_QPA_PLATFORM is set or -platform is given
// (Qt takes --platform alike).
bool PlatformChosen(int argc, char* argv[]) {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return true;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i][0] == '-' && argv[i][1] == '-' ? argv[i] + 1 : argv[i];
    if (std::strcmp(option, "-platform") == 0) return true;
  }
  return false;
}

QtMessageHandler qtHandler = nullptr;

// While the platform is being chosen, the windowing plugins that find no
// display say so at length; the program says it once, in its own words.
void QuietPlatformProbe(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtCriticalMsg && type != QtFatalMsg && context.category &&
      (std::strcmp(context.category, "qt.qpa.xcb") == 0 || std::strcmp(context.category, "qt.qpa.plugin") == 0))
    return;
  qtHandler(type, context, text);
}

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
  QStringList given;
  for (int i = 0; i < argc; ++i) given << QString::fromLocal8Bit(argv[i]);

  // The report is the program's work and needs no screen: where no display can
  // be opened, and the user chose no platform, it goes on without one.
  const bool mayRunHeadless = !PlatformChosen(argc, argv);
  if (mayRunHeadless) {
    const bool wayland =
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland");
    qputenv("QT_QPA_PLATFORM", wayland ? "wayland;xcb;offscreen" : "xcb;offscreen");
    qtHandler = qInstallMessageHandler(QuietPlatformProbe);
  }
  QApplication application(argc, argv);
  if (mayRunHeadless) {
    qInstallMessageHandler(qtHandler);
    qunsetenv("QT_QPA_PLATFORM");
  }
  const bool headless = mayRunHeadless && QGuiApplication::platformName() == QLatin1String("offscreen");
  if (headless) {
    std::fprintf(stderr,
                 "corvalog: no display could be opened; running without window or tray icon, "
                 "reporting to disk-temps.dat\n");
    // Nobody could confirm a box: the start-up error goes to stderr.
    platform::SetMessageHandler([](const QString& title, const QString& text) {
      std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
    });
  }

  // Only closing the main window, or a stop signal, ends the program; a menu
  // closing must not.
  application.setQuitOnLastWindowClosed(false);
  QuitOnStopSignals(application);
  application.setWindowIcon(LoadApplicationIcon());
  Application.Title = platform::DefaultApplicationTitle(given.value(0));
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
