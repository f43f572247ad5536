/*
 * Implements the fixture's fakes and helpers. The recording shell keeps a one-icon tray state,
 * logs each call with its answer and passes window calls on to QtShell. The fixed clock hands out
 * queued times and then a constant one, counting every read. ReporterTest moves into a fresh
 * temporary directory for each test and back afterwards, builds the form from the given program
 * name and arguments, and reads the report file back.
 */
#include "tests/reporter/reporter_fixture.h"

#include <QFile>
#include <QTimer>
#include <string>

#include "reporter/report_file.h"
#include "shell/app_title.h"
#include "shell/message_box.h"

namespace corvalog_test {

// The tray follows a single icon. NIM_ADD succeeds only if the test's answer accepts it and no
// icon is there yet. NIM_MODIFY succeeds only while one is there. NIM_DELETE reports whether one
// was there and removes it. Any other message returns FALSE. With addAnswers {false, true}, the
// first add fails, the second succeeds and a third fails although addDefault is true, because the
// icon is already there.
win::BOOL RecordingShell::NotifyIcon(win::DWORD message, const shell::NOTIFYICONDATAW& data) {
  win::BOOL result = win::FALSE;
  if (message == shell::NIM_ADD) {
    bool accept = addDefault;
    if (!addAnswers.empty()) {
      accept = addAnswers.front();
      addAnswers.pop_front();
    }
    result = accept && !iconThere;
    if (result) iconThere = true;
  } else if (message == shell::NIM_MODIFY) {
    result = iconThere;
  } else if (message == shell::NIM_DELETE) {
    result = iconThere;
    iconThere = false;
  }
  // Every call is recorded with the answer it got, so tests can check both what was asked and what
  // was returned.
  ShellCall call{ShellCall::NotifyIcon};
  call.message = message;
  call.data = data;
  call.result = result;
  calls.push_back(call);
  return result;
}

void RecordingShell::Sleep(win::DWORD milliseconds) {
  ShellCall call{ShellCall::Sleep};
  call.milliseconds = milliseconds;
  calls.push_back(call);
}

win::BOOL RecordingShell::SetForegroundWindow(shell::HWND window) {
  ShellCall call{ShellCall::SetForeground};
  call.window = window;
  calls.push_back(call);
  // Recorded first, then made for real through QtShell, so window focus still behaves as in the
  // program.
  return shell::QtShell::SetForegroundWindow(window);
}

win::BOOL RecordingShell::GetCursorPos(shell::POINT& point) {
  calls.push_back(ShellCall{ShellCall::GetCursor});
  // The position comes from the test's `cursor`, and the call always reports success.
  point = cursor;
  return win::TRUE;
}

win::BOOL RecordingShell::PostMessage(shell::HWND window, shell::UINT message, shell::WPARAM wParam,
                                      shell::LPARAM lParam) {
  ShellCall call{ShellCall::Post};
  call.window = window;
  call.message = message;
  calls.push_back(call);
  return shell::QtShell::PostMessage(window, message, wParam, lParam);
}

// Both filters keep the calls in the order they were made.
std::vector<ShellCall> RecordingShell::Of(ShellCall::Kind kind) const {
  std::vector<ShellCall> result;
  for (const ShellCall& c : calls)
    if (c.kind == kind) result.push_back(c);
  return result;
}

std::vector<ShellCall> RecordingShell::Notifications(win::DWORD message) const {
  std::vector<ShellCall> result;
  for (const ShellCall& c : calls)
    if (c.kind == ShellCall::NotifyIcon && c.message == message) result.push_back(c);
  return result;
}

QTime FixedClock::LocalTime() {
  // Counts every read, including those answered with `then` once the queue is empty.
  ++reads;
  if (times.empty()) return then;
  const QTime t = times.front();
  times.pop_front();
  return t;
}

QString TipOf(const shell::NOTIFYICONDATAW& data) {
  qsizetype length = 0;
  while (length < 128 && data.szTip[length] != 0) ++length;
  return QString::fromUtf16(data.szTip, length);
}

corva_test::FakeDrive DriveWithTemperature(int temperature, int entry) {
  corva_test::FakeDrive drive;
  // Entries before `entry` get id 9 rather than 0, so the search must step over occupied entries
  // to find 194. Entry n starts at byte 2 + 12n, with its value 5 bytes further on.
  for (int i = 0; i < entry; ++i) drive.data[2 + 12 * i] = 9;  // power-on hours, say
  drive.data[2 + 12 * entry] = 194;
  // The value byte keeps temperature modulo 256: 255 stays 255, while 300 would read as 44.
  drive.data[2 + 12 * entry + 5] = static_cast<std::uint8_t>(temperature);
  return drive;
}

// Each test runs in its own temporary directory, so the report file is written there. The previous
// directory is restored in TearDown.
void ReporterTest::SetUp() {
  ASSERT_TRUE(dir_.isValid());
  previousDir_ = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir_.path()));
}

void ReporterTest::TearDown() { QDir::setCurrent(previousDir_); }

void ReporterTest::PutDrive(int slot, const corva_test::FakeDrive& drive) {
  devices.drives[static_cast<unsigned>(slot)] = drive;
}

void ReporterTest::RemoveDrive(int slot) { devices.drives.erase(static_cast<unsigned>(slot)); }

std::unique_ptr<TFormCorvalog> ReporterTest::MakeForm(const QStringList& arguments, bool keepTimer,
                                                      const QString& program) {
  // The title and arguments are set before the form is built, since building it reads the
  // switches. The program name goes first, in the place of argv[0].
  Application.Title = shell::DefaultApplicationTitle(program);
  Application.Arguments = QStringList{program} + arguments;
  auto form = std::make_unique<TFormCorvalog>();
  // The timer is stopped only after construction returns. A test keeping it can therefore see
  // ticks during construction, for example inside a modal box.
  if (!keepTimer) form->TimerRepeat->stop();
  return form;
}

QByteArray ReporterTest::ReportBytes() const {
  QFile file(ReportPath());
  // An unopenable file gives an empty array, so a missing report compares equal to an empty one.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

QStringList ReporterTest::FilesInDirectory() const {
  // Hidden and system entries are listed too, so a leftover temporary file from a save would show
  // up.
  return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace corvalog_test
