// Corvista: shows the drive count, every drive slot's SMART attribute entries
// and their temperatures, read once at start.
#include <QApplication>
#include <memory>

#include "display/CorvaneForm.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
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
