#include "shell/display_probe.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <cstring>

namespace platform {
namespace {

// Qt takes its options with one dash or two.
bool PlatformChosen(int argc, char* argv[]) {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return true;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i][0] == '-' && argv[i][1] == '-' ? argv[i] + 1 : argv[i];
    if (std::strcmp(option, "-platform") == 0) return true;
  }
  return false;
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

DisplayProbe::DisplayProbe(int argc, char* argv[]) : probing_(!PlatformChosen(argc, argv)) {
  if (!probing_) return;
  const bool wayland =
      !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland");
  qputenv("QT_QPA_PLATFORM", wayland ? "wayland;xcb;offscreen" : "xcb;offscreen");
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
  qunsetenv("QT_QPA_PLATFORM");
}

}  // namespace platform
