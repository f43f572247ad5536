// The window, the tray icon from its addition to its removal, the tray
// callback and the menu.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include "shell/app_title.h"
#include "shell/form_rules.h"
#include "tests/reporter/reporter_fixture.h"

namespace corvalog_test {
namespace {

struct AddCase {
  const char* what;
  std::vector<bool> answers;  // then refusals
  bool trayCanAppear;
  int attempts, pauses;
};

void PrintTo(const AddCase& c, std::ostream* os) { *os << c.what; }

class TrayAdd : public ReporterTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(TrayAdd, RetriesEveryTenSecondsForNinetySecondsAtMost) {
  const AddCase& c = GetParam();
  shell.addAnswers.assign(c.answers.begin(), c.answers.end());
  shell.addDefault = false;
  shell.trayCanAppear = c.trayCanAppear;
  PutDrive(0, DriveWithTemperature(38));
  const auto form = MakeForm();

  // add, pause, add, pause, ...: every refusal is followed by a pause, the last one included
  std::vector<ShellCall::Kind> expected;
  for (int i = 0; i < c.attempts; ++i) {
    expected.push_back(ShellCall::NotifyIcon);
    if (i < c.pauses) expected.push_back(ShellCall::Sleep);
  }
  std::vector<ShellCall::Kind> seen;
  for (const ShellCall& call : shell.calls) {
    seen.push_back(call.kind);
    if (call.kind == ShellCall::Sleep) {
      EXPECT_EQ(call.milliseconds, 10000u);
    } else {
      EXPECT_EQ(call.message, shell::NIM_ADD);
    }
  }
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(messages.empty());

  // Without an icon the program goes on; the tip update fails unnoticed.
  form->TimerRepeatTimer(form->TimerRepeat);
  EXPECT_EQ(ReportBytes(), QByteArray("38\r\n0\r\n0\r\n0\r\n"));
  EXPECT_EQ(form->windowTitle(), "09:05   38\u00B0C  0\u00B0C");
  const auto modified = shell.Notifications(shell::NIM_MODIFY);
  ASSERT_EQ(modified.size(), 1u);
  EXPECT_EQ(modified[0].result, shell.iconThere ? win::TRUE : win::FALSE);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TrayAdd,
    ::testing::Values(AddCase{"accepted at once", {true}, true, 1, 0},
                      AddCase{"accepted after four refusals", {false, false, false, false, true}, true, 5, 4},
                      AddCase{"never accepted", {}, true, 9, 9},
                      AddCase{"no display: no tray can ever come", {}, false, 1, 0}));

TEST_F(ReporterTest, TrayRecordNamesTheWindowTheCallbackTheIconAndTheTitleAsTip) {
  const auto form = MakeForm();
  const auto adds = shell.Notifications(shell::NIM_ADD);
  ASSERT_EQ(adds.size(), 1u);
  const shell::NOTIFYICONDATAW& r = adds[0].data;
  EXPECT_EQ(r.cbSize, 936u);
  EXPECT_EQ(r.hWnd, form.get());
  EXPECT_EQ(r.uID, 0u);
  EXPECT_EQ(r.uFlags, shell::NIF_MESSAGE | shell::NIF_ICON | shell::NIF_TIP);
  EXPECT_EQ(r.uFlags, 7u);
  EXPECT_EQ(r.uCallbackMessage, 0x401u);
  ASSERT_NE(r.hIcon, nullptr);
  EXPECT_FALSE(r.hIcon->isNull());
  EXPECT_FALSE(r.hIcon->pixmap(32, 32).isNull());
  EXPECT_EQ(TipOf(r), "corvalog");
  EXPECT_EQ(r.dwState, 0u);
  EXPECT_EQ(r.szInfo[0], 0);
  EXPECT_EQ(r.uTimeout, 0u);
  EXPECT_EQ(r.dwInfoFlags, 0u);
}

TEST_F(ReporterTest, StartupTipIsTheDefaultTitleCutTo127Characters) {
  struct {
    QString program, tip;
  } const cases[] = {
      {"/opt/corva/CORVALOG.Log.bin", "Corvalog"},
      {"/opt/corva/" + QString(200, u'X') + ".bin", "X" + QString(126, u'x')},
  };
  for (const auto& c : cases) {
    shell.calls.clear();
    const auto form = MakeForm({}, false, c.program);
    const auto adds = shell.Notifications(shell::NIM_ADD);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(TipOf(adds[0].data), c.tip);
    EXPECT_EQ(adds[0].data.szTip[127], 0);
  }
}

// Runs `trigger` and reports the pop-up menu that it opened, if any, closing it.
struct OpenedMenu {
  QWidget* popup = nullptr;
  QPoint at;
};

OpenedMenu MenuOpenedBy(const std::function<void()>& trigger) {
  OpenedMenu seen;
  bool looked = false;
  QTimer::singleShot(50, [&] {
    looked = true;
    seen.popup = QApplication::activePopupWidget();
    if (seen.popup) {
      seen.at = seen.popup->pos();
      seen.popup->close();
    }
  });
  trigger();
  QElapsedTimer waited;
  waited.start();
  while (!looked && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QCoreApplication::processEvents();  // the posted messages that follow
  return seen;
}

struct MouseCase {
  shell::UINT mouse;
  bool opensMenu;
};

void PrintTo(const MouseCase& c, std::ostream* os) { *os << "0x" << std::hex << c.mouse; }

class TrayCallback : public ReporterTest, public ::testing::WithParamInterface<MouseCase> {};

TEST_P(TrayCallback, OnlyALeftOrRightPressOpensTheMenuAtTheCursor) {
  const MouseCase& c = GetParam();
  const auto form = MakeForm();
  shell.calls.clear();

  const OpenedMenu menu = MenuOpenedBy([&] {
    QCoreApplication::postEvent(form.get(),
                                new shell::WindowMessage(WM_TRAYICON, 0, static_cast<shell::LPARAM>(c.mouse)));
  });

  if (!c.opensMenu) {
    EXPECT_EQ(menu.popup, nullptr);
    EXPECT_TRUE(shell.calls.empty());
    return;
  }
  EXPECT_EQ(menu.popup, form->PopupMenu);
  EXPECT_EQ(menu.at, QPoint(123, 45));
  // foreground (the window is hidden), cursor, menu, then the null message once the menu is gone
  ASSERT_EQ(shell.calls.size(), 3u);
  EXPECT_EQ(shell.calls[0].kind, ShellCall::SetForeground);
  EXPECT_EQ(shell.calls[0].window, form.get());
  EXPECT_EQ(shell.calls[1].kind, ShellCall::GetCursor);
  EXPECT_EQ(shell.calls[2].kind, ShellCall::Post);
  EXPECT_EQ(shell.calls[2].window, form.get());
  EXPECT_EQ(shell.calls[2].message, shell::WM_NULL);
}

INSTANTIATE_TEST_SUITE_P(
    MouseMessages, TrayCallback,
    ::testing::Values(MouseCase{shell::WM_LBUTTONDOWN, true}, MouseCase{shell::WM_RBUTTONDOWN, true},
                      MouseCase{shell::WM_MOUSEMOVE, false}, MouseCase{shell::WM_LBUTTONUP, false},
                      MouseCase{shell::WM_LBUTTONDBLCLK, false}, MouseCase{shell::WM_RBUTTONUP, false},
                      MouseCase{shell::WM_RBUTTONDBLCLK, false}, MouseCase{shell::WM_MBUTTONDOWN, false},
                      MouseCase{shell::WM_MBUTTONUP, false}));

TEST_F(ReporterTest, OtherWindowMessagesOpenNothing) {
  const auto form = MakeForm();
  shell.calls.clear();
  const OpenedMenu menu = MenuOpenedBy([&] {
    QCoreApplication::postEvent(form.get(), new shell::WindowMessage(shell::WM_USER + 2, 0, shell::WM_LBUTTONDOWN));
  });
  EXPECT_EQ(menu.popup, nullptr);
  EXPECT_TRUE(shell.calls.empty());
}

TEST_F(ReporterTest, RightClickInsideTheVisibleWindowOpensTheSameMenu) {
  const auto form = MakeForm();
  form->setWindowState(Qt::WindowNoState);
  form->show();
  const OpenedMenu menu = MenuOpenedBy([&] {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 30), QPoint(220, 130));
    QCoreApplication::sendEvent(form.get(), &event);
  });
  EXPECT_EQ(menu.popup, form->PopupMenu);
  EXPECT_EQ(menu.at, QPoint(220, 130));
}

TEST_F(ReporterTest, ShowHideAndTheWindowState) {
  const auto form = MakeForm();
  ASSERT_FALSE(form->isVisible());

  // Never restored: the first Show gives a taskbar entry only.
  form->PopUpShow->trigger();
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->isMinimized());

  form->PopUpHide->trigger();
  EXPECT_FALSE(form->isVisible());

  form->setWindowState(Qt::WindowNoState);  // the user restored it from the taskbar once
  form->PopUpShow->trigger();
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isMinimized());

  form->PopUpHide->trigger();
  EXPECT_FALSE(form->isVisible());
}

// The window as a real window manager (openbox, on the test's own Xvfb) sees
// it: the first Show maps it iconic, but once the user has restored it through
// the window manager, a later Show maps it as a normal window.
//
// The test runs in two roles: as usual it starts Xvfb and openbox and runs
// itself again on that display (the xcb platform), where it drives the window.
constexpr char kWindowManagerRun[] = "CORVA_WINDOW_MANAGER_RUN";

// The bound of every wait on the display server, the window manager and the
// tools: the whole suite beside a guest slows them many times over (Xvfb took
// 3 s to start, under a load of 12 on two cores), and each wait ends as soon
// as what it waits for is there, so only a failure waits this long.
constexpr int kPatience = 120000;

// Runs a tool, on the test's display unless given another environment; its
// standard output.
QString Tool(const QString& program, const QStringList& arguments,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  QProcess tool;
  tool.setProcessEnvironment(environment);
  tool.start(program, arguments);
  if (!tool.waitForFinished(kPatience)) {
    tool.kill();
    tool.waitForFinished();
    return {};
  }
  return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

// The ICCCM state the window manager gave the window: "Normal", "Iconic",
// "Withdrawn", or empty where it has set none.
QString WmState(WId window) {
  const QString out = Tool("xprop", {"-id", QString::number(window), "WM_STATE"});
  const QRegularExpressionMatch m = QRegularExpression("window state: (\\w+)").match(out);
  return m.hasMatch() ? m.captured(1) : QString();
}

// Waits, handling Qt's events, until `done` holds or `milliseconds` pass.
bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(20);
  }
  return true;
}

void ShowAfterRestoreUnderTheWindowManager(TFormCorvalog& form) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  form.PopUpShow->trigger();
  const WId window = form.winId();
  QString state;
  const auto managed = [&] {
    state = WmState(window);
    return state == "Normal" || state == "Iconic";
  };
  ASSERT_TRUE(WaitUntil(managed, kPatience)) << "state: " << qPrintable(state);
  EXPECT_EQ(state.toStdString(), "Iconic");  // never restored: a taskbar entry only
  EXPECT_TRUE(Tool("xprop", {"-id", QString::number(window), "_NET_WM_STATE"}).contains("_NET_WM_STATE_HIDDEN"));

  // The user restores it: a request to the window manager, as a taskbar makes.
  Tool("xdotool", {"windowactivate", QString::number(window)});
  ASSERT_TRUE(WaitUntil([&] { return WmState(window) == "Normal" && !form.isMinimized(); }, kPatience))
      << "state: " << qPrintable(WmState(window)) << ", minimised: " << form.isMinimized();

  form.PopUpHide->trigger();
  ASSERT_TRUE(WaitUntil(
      [&] {
        state = WmState(window);
        return state.isEmpty() || state == "Withdrawn";
      },
      kPatience))
      << "state: " << qPrintable(state);

  form.PopUpShow->trigger();
  ASSERT_TRUE(WaitUntil(managed, kPatience)) << "state: " << qPrintable(state);
  EXPECT_EQ(state.toStdString(), "Normal");
  EXPECT_FALSE(Tool("xprop", {"-id", QString::number(window), "_NET_WM_STATE"}).contains("_NET_WM_STATE_HIDDEN"));
  EXPECT_FALSE(form.isMinimized());
}

// Ends a process the test started, and waits for it.
struct Started {
  QProcess process;
  // Why it is not there: how it ended, and what it said.
  QString Failure() {
    const QString how = process.state() != QProcess::NotRunning ? QStringLiteral("still running")
                        : process.exitStatus() == QProcess::CrashExit
                            ? QStringLiteral("killed")
                            : QStringLiteral("exit status %1").arg(process.exitCode());
    return how + ": " + QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
  }
  ~Started() {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
      process.kill();
      process.waitForFinished();
    }
  }
};

TEST_F(ReporterTest, ShowAfterARestoreThroughTheWindowManagerGivesANormalWindow) {
  if (qEnvironmentVariableIsSet(kWindowManagerRun)) {
    const auto form = MakeForm();
    ShowAfterRestoreUnderTheWindowManager(*form);
    return;
  }

  // Where the display or the window manager cannot be had, the test says why
  // and is skipped; in CI it fails instead, so that it never goes unrun there.
  QString unavailable;
  const auto cannot = [&](const QString& why) { unavailable = why; };
  for (const char* tool : {"Xvfb", "openbox", "xprop", "xdotool"})
    if (unavailable.isEmpty() && QStandardPaths::findExecutable(tool).isEmpty())
      cannot(QStringLiteral("%1 is not installed").arg(tool));

  Started xvfb, openbox;
  QString display;
  if (unavailable.isEmpty()) {
    // Xvfb picks a free display itself and writes its number to stdout once
    // it takes clients. It must not reset when its last client leaves: each
    // xprop below is one, and a reset would drop a window manager still
    // connecting.
    xvfb.process.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
    QByteArray number;
    WaitUntil(
        [&] {
          number += xvfb.process.readAllStandardOutput();
          return number.endsWith('\n') || xvfb.process.state() == QProcess::NotRunning;
        },
        kPatience);
    if (!number.endsWith('\n')) cannot("Xvfb did not start (" + xvfb.Failure() + ")");
    display = ":" + QString::fromLatin1(number.trimmed());
  }
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", display);
  for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS"}) environment.remove(name);
  if (unavailable.isEmpty()) {
    openbox.process.setProcessEnvironment(environment);
    // The window manager is in charge once it names its check window on the
    // root; one that ended on the way never will be. In whole-suite runs
    // openbox has ended at once with status 1 and nothing said (two runs of
    // three; never alone), so it gets three starts.
    QStringList failures;
    bool named = false;
    for (int start = 0; start < 3 && !named; ++start) {
      openbox.process.start("openbox", {"--sm-disable"});
      WaitUntil(
          [&] {
            named = Tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, environment).contains("window id");
            return named || openbox.process.state() == QProcess::NotRunning;
          },
          kPatience);
      named = named && openbox.process.state() != QProcess::NotRunning;
      if (!named) failures << openbox.Failure();
    }
    if (!named)
      cannot("openbox did not start on " + display + " (" + failures.join("; ") + "); Xvfb " + xvfb.Failure());
    else if (!failures.isEmpty())
      std::printf("openbox started on %s after: %s\n", qPrintable(display), qPrintable(failures.join("; ")));
  }
  if (!unavailable.isEmpty()) {
    if (!qEnvironmentVariableIsEmpty("CI")) FAIL() << qPrintable(unavailable);
    GTEST_SKIP() << qPrintable(unavailable);
  }

  const ::testing::TestInfo* self = ::testing::UnitTest::GetInstance()->current_test_info();
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert(kWindowManagerRun, "1");
  QProcess run;
  run.setProcessEnvironment(environment);
  run.setProcessChannelMode(QProcess::MergedChannels);
  run.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=%1.%2").arg(self->test_suite_name(), self->name())});
  ASSERT_TRUE(run.waitForStarted());
  const bool ended = run.waitForFinished(2 * kPatience);  // its own waits end in one kPatience
  if (!ended) run.kill(), run.waitForFinished();
  const QString output = QString::fromLocal8Bit(run.readAll());
  EXPECT_TRUE(ended) << qPrintable(output);
  EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << qPrintable(output);
  EXPECT_EQ(run.exitCode(), 0) << qPrintable(output);
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << qPrintable(output);
}

struct CloseCase {
  const char* what;
  std::function<void(TFormCorvalog&)> closeIt;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.what; }

// A key pressed on the Close button once the active window has given it the focus.
void PressOnFocusedClose(TFormCorvalog& form, Qt::Key key) {
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.ButtonClose->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), form.ButtonClose);
  QTest::keyClick(QApplication::focusWidget(), key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
}

class Closing : public ReporterTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(Closing, EndsTheProgramAndTheWindowsEndRemovesTheIcon) {
  auto form = MakeForm();
  form->setWindowState(Qt::WindowNoState);
  form->show();
  QSignalSpy closed(form.get(), &TFormCorvalog::Closed);

  GetParam().closeIt(*form);

  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(shell.Notifications(shell::NIM_DELETE).empty());
  TFormCorvalog* window = form.get();
  form.reset();
  const auto deleted = shell.Notifications(shell::NIM_DELETE);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].data.hWnd, window);
  EXPECT_EQ(deleted[0].data.uID, 0u);
  EXPECT_FALSE(shell.iconThere);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Closing,
    ::testing::Values(CloseCase{"Exit in the menu", [](TFormCorvalog& f) { f.PopUpExit->trigger(); }},
                      CloseCase{"the Close button", [](TFormCorvalog& f) { f.ButtonClose->click(); }},
                      CloseCase{"Return on the focused Close button",
                                [](TFormCorvalog& f) { PressOnFocusedClose(f, Qt::Key_Return); }},
                      CloseCase{"keypad Enter on the focused Close button",
                                [](TFormCorvalog& f) { PressOnFocusedClose(f, Qt::Key_Enter); }},
                      CloseCase{"the close box", [](TFormCorvalog& f) { f.close(); }}));

TEST_F(ReporterTest, WindowIsBuiltHiddenAndMinimisedWithItsComponents) {
  const auto form = MakeForm();
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(form->isMinimized());
  EXPECT_EQ(form->pos(), QPoint(0, 0));
  EXPECT_EQ(form->size(), QSize(277, 81));
  EXPECT_EQ(form->windowTitle(), "Corvalog");
  EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowSystemMenuHint));
  EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

  EXPECT_EQ(form->ButtonClose->geometry(), QRect(180, 48, 89, 25));
  EXPECT_EQ(form->ButtonClose->text(), "Close");
  EXPECT_EQ(form->LabelHDs->pos(), QPoint(8, 8));
  EXPECT_EQ(form->LabelHDs->text(), "LabelHDs");
  EXPECT_EQ(form->LabelHDs->size(), form->LabelHDs->sizeHint());

  const QList<QAction*> items = form->PopupMenu->actions();
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0], form->PopUpHide);
  EXPECT_EQ(items[1], form->PopUpShow);
  EXPECT_EQ(items[2], form->N1);
  EXPECT_EQ(items[3], form->PopUpExit);
  EXPECT_EQ(form->PopUpHide->text(), "Hide Corvalog");
  EXPECT_EQ(form->PopUpShow->text(), "Show Corvalog");
  EXPECT_TRUE(form->N1->isSeparator());
  EXPECT_EQ(form->PopUpExit->text(), "Exit");
}

TEST_F(ReporterTest, CloseButtonKeepsItsDistanceToTheRightAndBottomEdges) {
  const auto form = MakeForm();
  form->setWindowState(Qt::WindowNoState);
  form->show();
  form->resize(377, 181);
  EXPECT_EQ(form->ButtonClose->geometry(), QRect(280, 148, 89, 25));
  form->resize(200, 60);
  EXPECT_EQ(form->ButtonClose->geometry(), QRect(103, 27, 89, 25));
  EXPECT_EQ(form->LabelHDs->pos(), QPoint(8, 8));
}

TEST_F(ReporterTest, WindowTakesTheDesktopFontAndFollowsItsChanges) {
  const QFont desktop = QApplication::font();
  const auto form = MakeForm();
  EXPECT_FALSE(form->testAttribute(Qt::WA_SetFont));
  EXPECT_EQ(form->font(), desktop);
  EXPECT_EQ(form->LabelHDs->font(), desktop);

  QFont larger = desktop;
  larger.setPointSize(desktop.pointSize() + 7);
  QApplication::setFont(larger);
  QCoreApplication::processEvents();  // Qt posts the change to every widget
  const QFont followed = form->font();
  const QSize labelSize = form->LabelHDs->size();
  const QSize labelHint = form->LabelHDs->sizeHint();
  QApplication::setFont(desktop);
  QCoreApplication::processEvents();

  EXPECT_EQ(followed.pointSize(), desktop.pointSize() + 7);
  EXPECT_EQ(labelSize, labelHint);  // the label re-sized itself to the larger text
}

}  // namespace
}  // namespace corvalog_test
