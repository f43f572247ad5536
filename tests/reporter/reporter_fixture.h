// What the reporter's tests share: a shell that records every call and answers
// as told, a clock that reads as told, image-free drives with a chosen
// temperature, and a fresh current directory for the report file.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "reporter/CorvalogForm.h"
#include "reporter/report_file.h"
#include "shell/local_time.h"
#include "shell/message_box.h"
#include "shell/tray_shell.h"
#include "tests/files/save_steps.h"
#include "tests/support/fake_device_layer.h"
#include "win/win_device.h"

namespace corvalog_test {

struct ShellCall {
  enum Kind { NotifyIcon, Sleep, SetForeground, GetCursor, Post };
  Kind kind;
  win::DWORD message = 0;  // NotifyIcon: NIM_*; Post: the window message
  shell::NOTIFYICONDATAW data{};
  win::DWORD milliseconds = 0;
  shell::HWND window = nullptr;
  win::BOOL result = 0;
};

// Tray answers come from the test; window calls are recorded and then made for
// real (the cursor excepted, which stands where the test says).
class RecordingShell : public shell::QtShell {
 public:
  std::deque<bool> addAnswers;  // the answers to NIM_ADD, in order; afterwards addDefault
  bool addDefault = true;
  bool trayCanAppear = true;
  shell::POINT cursor{123, 45};
  bool iconThere = false;
  std::vector<ShellCall> calls;

  win::BOOL NotifyIcon(win::DWORD message, const shell::NOTIFYICONDATAW& data) override;
  bool TrayCanAppear() override { return trayCanAppear; }
  void Sleep(win::DWORD milliseconds) override;
  win::BOOL SetForegroundWindow(shell::HWND window) override;
  win::BOOL GetCursorPos(shell::POINT& point) override;
  win::BOOL PostMessage(shell::HWND window, shell::UINT message, shell::WPARAM wParam, shell::LPARAM lParam) override;

  std::vector<ShellCall> Of(ShellCall::Kind kind) const;
  std::vector<ShellCall> Notifications(win::DWORD message) const;
};

class FixedClock : public shell::Clock {
 public:
  std::deque<QTime> times;  // read one by one; afterwards `then`
  QTime then{9, 5};
  QString separator = QStringLiteral(":");
  int reads = 0;

  QTime LocalTime() override;
  QString TimeSeparator() override { return separator; }
};

// The tip as a string, up to its terminating zero.
QString TipOf(const shell::NOTIFYICONDATAW& data);

// A drive whose attribute 194 holds `temperature`, at entry `entry` of its table
// (entries before it get another id).
corva_test::FakeDrive DriveWithTemperature(int temperature, int entry = 0);

class ReporterTest : public ::testing::Test {
 public:
  QString ReportPath() const { return dir_.filePath(QStringLiteral("disk-temps.dat")); }
  files_test::SaveStepHook saveHook;  // none until a test sets one

 protected:
  void SetUp() override;
  void TearDown() override;

  // The drive at `slot` under both names it is opened by: the SMART module's
  // and the drive count's.
  void PutDrive(int slot, const corva_test::FakeDrive& drive);
  void RemoveDrive(int slot);

  // A window built for the program `program` with the arguments given; its timer
  // stopped unless asked, so that only the test makes reports.
  std::unique_ptr<TFormCorvalog> MakeForm(const QStringList& arguments = {}, bool keepTimer = false,
                                          const QString& program = QStringLiteral("/usr/bin/corvalog"));

  QByteArray ReportBytes() const;
  QStringList FilesInDirectory() const;

  corva_test::FakeDeviceLayer devices;
  RecordingShell shell;
  FixedClock clock;
  std::vector<std::pair<QString, QString>> messages;  // title, text
  // Boxes are recorded in `messages`; an empty handler shows the real box.
  shell::MessageHandler messageHandler = [this](const QString& title, const QString& text) {
    messages.emplace_back(title, text);
  };

 private:
  win::ScopedDeviceLayer deviceGuard_{devices};
  shell::ScopedShell shellGuard_{shell};
  shell::ScopedClock clockGuard_{clock};
  shell::ScopedMessageHandler messageGuard_{messageHandler};
  files_test::ScopedSaveStepHook saveHookGuard_{saveHook};
  QTemporaryDir dir_;
  QString previousDir_;
};

}  // namespace corvalog_test
