// The program as a user starts it: on drive images, with and without a display.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

namespace {

// A drive image: IDENTIFY, READ DATA with attribute 194 at `temperature`, READ THRESHOLDS.
QByteArray BinImage(int temperature) {
  // Three 512-byte sectors in the order named above: IDENTIFY at 0, READ DATA at 512 and READ
  // THRESHOLDS at 1024. IDENTIFY and the thresholds stay all zero.
  QByteArray bytes(1536, '\0');
  char* data = bytes.data() + 512;
  data[0] = 0x10;  // revision
  // The first attribute entry starts at byte 2 with its id. The entry's byte 5 is its lowest raw
  // byte, which holds the temperature given here.
  data[2] = static_cast<char>(194);
  data[2 + 5] = static_cast<char>(temperature);
  // The whole sector must sum to 0 modulo 256, so byte 511 gets the negated sum of the other
  // bytes. For 38 the sum is 16 + 194 + 38 = 248, and byte 511 becomes 8.
  unsigned sum = 0;
  for (int i = 0; i < 511; ++i) sum += static_cast<unsigned char>(data[i]);
  data[511] = static_cast<char>(-static_cast<int>(sum));
  return bytes;
}

// One way of starting the program with no reachable display. saysHeadless tells whether stderr
// must carry the note that no display could be opened, exactly once.
struct StartCase {
  const char* what;
  QStringList environment;  // set on top of a display-free environment
  QStringList arguments;    // before -skip1
  bool saysHeadless;
};

// Lets gtest name each instance by its what text rather than by the struct's bytes.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.what; }

class WithoutDisplay : public ::testing::TestWithParam<StartCase> {};

// Three images at 38, 41 and 52. The program must still be running once its report exists, and its
// stderr must hold no display or plugin errors from Qt.
TEST_P(WithoutDisplay, ReportsToItsFileAtOnceAndSaysSoOnce) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString images[] = {dir.filePath("a.bin"), dir.filePath("b.bin"), dir.filePath("c.bin")};
  const int temperatures[] = {38, 41, 52};
  for (int i = 0; i < 3; ++i) {
    QFile file(images[i]);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(BinImage(temperatures[i]));
  }
  const QString work = dir.filePath("work");
  ASSERT_TRUE(QDir().mkdir(work));

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Every variable that could name a display or a platform is dropped, so the only such settings
  // are the case's own.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM"})
    environment.remove(name);
  environment.insert("CORVA_DRIVES", images[0] + ":" + images[1] + ":" + images[2]);
  // Each setting is NAME=value, split at the first '='; the value keeps any later '='.
  for (const QString& setting : GetParam().environment)
    environment.insert(setting.section('=', 0, 0), setting.section('=', 1));

  QProcess program;
  program.setProcessEnvironment(environment);
  program.setWorkingDirectory(work);
  program.start(CORVALOG_PATH, GetParam().arguments + QStringList{"-skip1"});
  ASSERT_TRUE(program.waitForStarted());

  // The first report comes a second after start: no tray is waited for.
  const QString report = QDir(work).filePath("disk-temps.dat");
  QElapsedTimer waited;
  waited.start();
  // Polls every 50 ms for at most 20 s, and stops early if the program ends.
  while (!QFile::exists(report) && waited.elapsed() < 20000 && program.state() == QProcess::Running)
    QThread::msleep(50);
  // A short grace period, so that an exit right after the first report still shows as not running.
  QThread::msleep(100);
  // Taken before terminate, so it records whether the program kept running by itself without a
  // display.
  const bool stillRunning = program.state() == QProcess::Running;
  program.terminate();
  program.waitForFinished();

  EXPECT_TRUE(stillRunning);
  QFile file(report);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << program.readAllStandardError().constData();
  EXPECT_EQ(file.readAll(), QByteArray("38\r\n52\r\n0\r\n0\r\n"));  // slots 0 and 2
  const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
  // The headless note appears once or not at all, and no message from a failed display connection
  // or plugin load shows.
  EXPECT_EQ(errors.count("no display could be opened"), GetParam().saysHeadless ? 1 : 0) << qPrintable(errors);
  EXPECT_FALSE(errors.contains("could not connect to display")) << qPrintable(errors);
  EXPECT_FALSE(errors.contains("platform plugin")) << qPrintable(errors);
  EXPECT_FALSE(errors.contains("Error: ")) << qPrintable(errors);  // drive 0 opens
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, WithoutDisplay,
    ::testing::Values(StartCase{"no display named", {}, {}, true},
                      StartCase{"a display that cannot be reached", {"DISPLAY=:97"}, {}, true},
                      StartCase{"the user chose X11", {"QT_QPA_PLATFORM=xcb"}, {}, true},
                      StartCase{"the user chose Wayland", {"QT_QPA_PLATFORM=wayland"}, {}, true},
                      StartCase{"the user chose X11 on the command line", {}, {"-platform", "xcb"}, true},
                      StartCase{"the user chose Wayland on the command line", {}, {"--platform", "wayland"}, true},
                      StartCase{"the user chose the platform", {"QT_QPA_PLATFORM=offscreen"}, {}, false},
                      StartCase{"the user chose it on the command line", {}, {"--platform", "offscreen"}, false}));

// Where nobody could confirm a box: no display at all, or the offscreen
// platform chosen (as corvalog.service does).
class WithoutAnyoneToConfirm : public ::testing::TestWithParam<StartCase> {};

// With no drive at all, opening fails. The error must reach stderr as one whole line, the report
// must still hold four zero slots, and SIGTERM must end the program with code 0.
TEST_P(WithoutAnyoneToConfirm, StartupErrorGoesToStderrAndAStopSignalStillEndsIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM"})
    environment.remove(name);
  environment.insert("CORVA_DRIVES", "");  // no drive at all
  for (const QString& setting : GetParam().environment)
    environment.insert(setting.section('=', 0, 0), setting.section('=', 1));
  QProcess program;
  program.setProcessEnvironment(environment);
  program.setWorkingDirectory(dir.path());
  program.start(CORVALOG_PATH, GetParam().arguments);
  ASSERT_TRUE(program.waitForStarted());
  const QString report = QDir(dir.path()).filePath("disk-temps.dat");
  QElapsedTimer waited;
  waited.start();
  while (!QFile::exists(report) && waited.elapsed() < 20000 && program.state() == QProcess::Running)
    QThread::msleep(50);
  QThread::msleep(100);
  program.terminate();
  // terminate sends SIGTERM. ended is false if the program still runs 20 s later, as it would if
  // it sat waiting for a box to be confirmed.
  const bool ended = program.waitForFinished(20000);

  EXPECT_TRUE(ended);
  EXPECT_EQ(program.exitCode(), 0);
  QFile file(report);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("0\r\n0\r\n0\r\n0\r\n"));
  const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
  // MultilineOption lets ^ and $ match at each line, so the message must stand as a line of its
  // own, and it must appear exactly once.
  EXPECT_EQ(errors.count(QRegularExpression("^corvalog: Error: No such file or directory$",
                                            QRegularExpression::MultilineOption)),
            1)
      << qPrintable(errors);
  EXPECT_EQ(errors.count("no display could be opened"), GetParam().saysHeadless ? 1 : 0) << qPrintable(errors);
}

// A platform named without a display (xcb) still gives the headless note. The offscreen platform
// gives none, whether it is set in the environment or on the command line.
INSTANTIATE_TEST_SUITE_P(
    Sessions, WithoutAnyoneToConfirm,
    ::testing::Values(StartCase{"no display named", {}, {}, true},
                      StartCase{"the user chose X11", {"QT_QPA_PLATFORM=xcb"}, {}, true},
                      StartCase{"the user chose the offscreen platform", {"QT_QPA_PLATFORM=offscreen"}, {}, false},
                      StartCase{"the user chose it on the command line", {}, {"-platform", "offscreen"}, false}));

struct StopSignal {
  const char* what;
  int number;
};

void PrintTo(const StopSignal& c, std::ostream* os) { *os << c.what; }

class StoppedBySignal : public ::testing::TestWithParam<StopSignal> {};

// One image at 38 and no arguments. Once the report exists, the program gets the signal and must
// end normally with code 0, leaving only the report behind.
TEST_P(StoppedBySignal, EndsNormallyLeavingTheReportAndNoNewFileBehind) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString image = dir.filePath("a.bin");
  QFile imageFile(image);
  ASSERT_TRUE(imageFile.open(QIODevice::WriteOnly));
  imageFile.write(BinImage(38));
  imageFile.close();
  const QString work = dir.filePath("work");
  ASSERT_TRUE(QDir().mkdir(work));

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM"})
    environment.remove(name);
  environment.insert("CORVA_DRIVES", image);
  QProcess program;
  program.setProcessEnvironment(environment);
  program.setWorkingDirectory(work);
  program.start(CORVALOG_PATH, {});
  ASSERT_TRUE(program.waitForStarted());
  const QString report = QDir(work).filePath("disk-temps.dat");
  QElapsedTimer waited;
  waited.start();
  while (!QFile::exists(report) && waited.elapsed() < 20000 && program.state() == QProcess::Running)
    QThread::msleep(50);
  ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().constData();

  // kill is used rather than terminate, so that SIGINT and SIGHUP can be sent as well as SIGTERM.
  ASSERT_EQ(kill(static_cast<pid_t>(program.processId()), GetParam().number), 0);
  ASSERT_TRUE(program.waitForFinished(20000));

  // NormalExit means the process ended by returning or calling exit, not through the signal's
  // default action.
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().constData();
  // Hidden and system entries are listed too, so a temporary file left by an interrupted save
  // would show here.
  EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{"disk-temps.dat"});
  QFile file(report);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("38\r\n0\r\n0\r\n0\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedBySignal,
                         ::testing::Values(StopSignal{"SIGTERM", SIGTERM}, StopSignal{"SIGINT", SIGINT},
                                           StopSignal{"SIGHUP", SIGHUP}));

}  // namespace
