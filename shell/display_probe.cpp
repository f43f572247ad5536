#include "shell/display_probe.h"

#include <QByteArrayList>
#include <QGuiApplication>
#include <QString>
#include <cstring>

namespace shell {
namespace {

// Where the user names a platform on the command line: the index of the
// argument that holds it, 0 for none. Read as Qt reads it: options with one
// dash or two, the last -platform with a value wins, and the values of the
// other platform options are not options themselves.
int PlatformArgument(int argc, char* argv[]) {
  int found = 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || argv[i][0] != '-') continue;
    const char* option = argv[i][1] == '-' ? argv[i] + 1 : argv[i];
    if (std::strcmp(option, "-platformpluginpath") == 0 || std::strcmp(option, "-platformtheme") == 0) {
      ++i;
    } else if (std::strcmp(option, "-platform") == 0 && i + 1 < argc) {
      found = ++i;
    }
  }
  return found;
}

// The plugins that open a display; "wayland-egl" and the like are Wayland's.
bool IsWindowingSystem(const QByteArray& entry) {
  const QByteArray name = entry.split(':').constFirst().trimmed().toLower();
  return name == "xcb" || name == "wayland" || name.startsWith("wayland-");
}

QtMessageHandler previousHandler = nullptr;

// A plugin that finds no display says so at length; the program says it once,
// in its own words.
void QuietPlatformProbe(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtCriticalMsg && type != QtFatalMsg && context.category &&
      (std::strcmp(context.category, "qt.qpa.xcb") == 0 || std::strcmp(context.category, "qt.qpa.plugin") == 0 ||
       std::strcmp(context.category, "qt.qpa.wayland") == 0))
    return;
  previousHandler(type, context, text);
}

}  // namespace

QByteArray WithOffscreenFallback(const QByteArray& chosen) {
  QByteArrayList entries;
  for (const QByteArray& entry : chosen.split(';')) {
    if (entry.trimmed().isEmpty()) continue;
    if (!IsWindowingSystem(entry)) return {};
    entries << entry;
  }
  if (entries.isEmpty()) return {};
  entries << "offscreen";
  return entries.join(';');
}

DisplayProbe::DisplayProbe(int argc, char* argv[]) {
  // Qt takes the command line's choice over the environment's.
  const int argument = PlatformArgument(argc, argv);
  hadEnvironment_ = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
  userEnvironment_ = qgetenv("QT_QPA_PLATFORM");
  const QByteArray chosen = argument != 0 ? QByteArray(argv[argument]) : userEnvironment_;
  QByteArray platforms;
  if (chosen.trimmed().isEmpty()) {
    const bool wayland =
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland");
    platforms = wayland ? "wayland;xcb;offscreen" : "xcb;offscreen";
  } else {
    platforms = WithOffscreenFallback(chosen);
    if (platforms.isEmpty()) return;
  }
  probing_ = true;
  if (argument != 0) {
    // Qt reads the value while the application object is built, and takes the
    // option out of argv then; the probe outlives that.
    platforms_ = platforms;
    argv[argument] = platforms_.data();
  } else {
    qputenv("QT_QPA_PLATFORM", platforms);
    setEnvironment_ = true;
  }
  previousHandler = qInstallMessageHandler(QuietPlatformProbe);
}

DisplayProbe::~DisplayProbe() { End(); }

bool DisplayProbe::NoDisplay() {
  const bool probed = probing_;
  End();
  return probed && QGuiApplication::platformName() == QLatin1String("offscreen");
}

void DisplayProbe::End() {
  if (!probing_) return;
  probing_ = false;
  qInstallMessageHandler(previousHandler);
  previousHandler = nullptr;
  if (!setEnvironment_) return;
  setEnvironment_ = false;
  if (hadEnvironment_)
    qputenv("QT_QPA_PLATFORM", userEnvironment_);
  else
    qunsetenv("QT_QPA_PLATFORM");
}

}  // namespace shell
