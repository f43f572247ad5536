// Corvista: shows the drive count, every drive slot's SMART attribute entries
// and their temperatures, read once at start.
#include <QApplication>
#include <cstdio>
#include <memory>

#include "devices/linux_device_layer.h"
#include "devices/privilege.h"
#include "display/CorvaneForm.h"
#include "shell/display_probe.h"

int main(int argc, char* argv[]) {
  // Before Qt loads a plugin the environment chose, and before any file is read.
  if (!devices::DropStartupPrivilege()) return 1;
  // The window is all the program does: without a display it has nothing to
  // show, and says so rather than letting Qt abort with a core dump.
  shell::DisplayProbe probe(argc, argv);
  QApplication application(argc, argv);
  if (probe.NoDisplay()) {
    std::fprintf(stderr, "corvista: needs a display (no X11 or Wayland display could be opened)\n");
    return 1;
  }
  devices::LinuxDeviceLayer drives;
  win::ScopedDeviceLayer useDrives(drives);
  // A window without an owner is its own taskbar entry, as the main window must be.
  // Building it starts its timer and runs FormCreate before anything is shown.
  auto form = std::make_unique<TForm1>();
  Form1 = form.get();
  // Closing the window, by its Close button or its close box, ends the loop.
  Form1->show();
  const int status = application.exec();
  Form1 = nullptr;
  return status;
}
