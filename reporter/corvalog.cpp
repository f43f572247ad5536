// Corvalog: reports two drive temperatures once a minute to "disk-temps.dat",
// its title, its label and its tray tip, with its window hidden.
#include <QApplication>
#include <QByteArray>
#include <QLoggingCategory>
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

  // Only closing the main window ends the program; a menu closing must not.
  application.setQuitOnLastWindowClosed(false);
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
