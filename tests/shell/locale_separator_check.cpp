// Prints the time separator of the environment's locale and compares it with
// the one expected (argument 1); ctest runs it under several locales.
#include <QCoreApplication>
#include <cstdio>

#include "shell/local_time.h"

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QString expected = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  const QString actual = shell::SystemClock().TimeSeparator();
  std::printf("separator '%s', expected '%s'\n", qPrintable(actual), qPrintable(expected));
  return actual == expected ? 0 : 1;
}
