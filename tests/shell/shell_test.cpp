// The Qt shell under the tray call, and the time separator of a locale.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>
#include <vector>

#include "shell/local_time.h"
#include "shell/tray_shell.h"

namespace {

// Collects each shell::WindowMessage it gets, in arrival order, and accepts it; every other event
// goes on to QWidget. The tests read `received` after processEvents to see what the shell posted.
class Receiver : public QWidget {
 public:
  struct Message {
    shell::UINT message;
    shell::WPARAM wParam;
    shell::LPARAM lParam;
    bool operator==(const Message&) const = default;
  };
  std::vector<Message> received;

 protected:
  // Returning true marks the message handled. The static_cast relies on the type check just above.
  bool event(QEvent* event) override {
    if (event->type() == shell::WindowMessage::EventType()) {
      const auto& m = static_cast<const shell::WindowMessage&>(*event);
      received.push_back({m.message, m.wParam, m.lParam});
      return true;
    }
    return QWidget::event(event);
  }
};

// Id 7 and callback WM_USER + 1 are what the Activation test expects back as the message and its
// wParam. The record is value-initialised, so every tip character past the copied text stays zero.
shell::NOTIFYICONDATAW Record(QWidget* window, const QIcon* icon, const char16_t* tip) {
  shell::NOTIFYICONDATAW data{};
  data.cbSize = shell::NOTIFYICONDATAW_V2_SIZE;
  data.hWnd = window;
  data.uID = 7;
  data.uFlags = shell::NIF_MESSAGE | shell::NIF_ICON | shell::NIF_TIP;
  data.uCallbackMessage = shell::WM_USER + 1;
  data.hIcon = icon;
  // Copying stops at the tip's first null or after 127 characters, whichever comes first.
  for (int i = 0; tip[i] && i < 127; ++i) data.szTip[i] = tip[i];
  return data;
}

// Each call builds a new QIcon, so two calls give different cacheKeys. The modify checks below
// rely on this to tell the two icons apart.
QIcon SomeIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::red);
  return QIcon(pixmap);
}

TEST(QtShell, IconLivesFromAddToDeleteWithTheRecordsTipAndNoMenuOfItsOwn) {
  Receiver window;
  const QIcon icon = SomeIcon();
  // The lambda is the shell's answer to whether a tray can appear. Returning true lets the add
  // succeed here, unlike the default shell in AddFailsWhereTheDesktopHasNoTray.
  shell::QtShell shell([] { return true; });
  shell::NOTIFYICONDATAW data = Record(&window, &icon, u"Corvalog");

  // The icon exists only between a successful add and its delete. A second add for the same window
  // and id is refused, and the icon is a QSystemTrayIcon child of the window, found with
  // findChild.
  EXPECT_EQ(shell.NotifyIcon(shell::NIM_MODIFY, data), win::FALSE);  // nothing to modify yet
  ASSERT_EQ(shell.NotifyIcon(shell::NIM_ADD, data), win::TRUE);
  EXPECT_EQ(shell.NotifyIcon(shell::NIM_ADD, data), win::FALSE);  // one icon per window and id
  auto* tray = window.findChild<QSystemTrayIcon*>();
  ASSERT_NE(tray, nullptr);
  EXPECT_TRUE(tray->isVisible());
  EXPECT_EQ(tray->toolTip(), "Corvalog");
  EXPECT_EQ(tray->icon().cacheKey(), icon.cacheKey());
  EXPECT_EQ(tray->contextMenu(), nullptr);

  // Changing only the first character shows that modify rereads szTip: "Corvalog" becomes
  // "corvalog".
  data.szTip[0] = u'c';
  EXPECT_EQ(shell.NotifyIcon(shell::NIM_MODIFY, data), win::TRUE);
  EXPECT_EQ(tray->toolTip(), "corvalog");
  EXPECT_EQ(tray->icon().cacheKey(), icon.cacheKey());
  // Another icon is applied, as is the first one given again.
  const QIcon other = SomeIcon();
  data.hIcon = &other;
  EXPECT_EQ(shell.NotifyIcon(shell::NIM_MODIFY, data), win::TRUE);
  EXPECT_EQ(tray->icon().cacheKey(), other.cacheKey());
  data.hIcon = &icon;
  EXPECT_EQ(shell.NotifyIcon(shell::NIM_MODIFY, data), win::TRUE);
  EXPECT_EQ(tray->icon().cacheKey(), icon.cacheKey());

  // After the delete the child is gone, and modify and a second delete both fail, as they did
  // before the add.
  EXPECT_EQ(shell.NotifyIcon(shell::NIM_DELETE, data), win::TRUE);
  EXPECT_EQ(window.findChild<QSystemTrayIcon*>(), nullptr);
  EXPECT_EQ(shell.NotifyIcon(shell::NIM_MODIFY, data), win::FALSE);
  EXPECT_EQ(shell.NotifyIcon(shell::NIM_DELETE, data), win::FALSE);
}

TEST(QtShell, AddFailsWhereTheDesktopHasNoTray) {
  Receiver window;
  const QIcon icon = SomeIcon();
  shell::QtShell shell;  // Qt's own answer: offscreen there is no tray, and none can come
  shell::NOTIFYICONDATAW data = Record(&window, &icon, u"Corvalog");
  // With no tray possible, add, modify and delete all return FALSE.
  EXPECT_FALSE(shell.TrayCanAppear());
  EXPECT_EQ(shell.NotifyIcon(shell::NIM_ADD, data), win::FALSE);
  EXPECT_EQ(shell.NotifyIcon(shell::NIM_MODIFY, data), win::FALSE);
  EXPECT_EQ(shell.NotifyIcon(shell::NIM_DELETE, data), win::FALSE);
}

struct ActivationCase {
  QSystemTrayIcon::ActivationReason reason;
  shell::UINT mouse;  // 0: no message
};

void PrintTo(const ActivationCase& c, std::ostream* os) { *os << "reason " << c.reason; }

class Activation : public ::testing::TestWithParam<ActivationCase> {};

TEST_P(Activation, ComesBackToTheWindowAsTheCallbackMessageWithTheMouseMessage) {
  Receiver window;
  const QIcon icon = SomeIcon();
  shell::QtShell shell([] { return true; });
  shell::NOTIFYICONDATAW data = Record(&window, &icon, u"Corvalog");
  ASSERT_EQ(shell.NotifyIcon(shell::NIM_ADD, data), win::TRUE);
  auto* tray = window.findChild<QSystemTrayIcon*>();
  ASSERT_NE(tray, nullptr);

  // Emitting activated by hand drives the shell as a click would. The shell posts the message, so
  // nothing arrives before processEvents.
  emit tray->activated(GetParam().reason);
  EXPECT_TRUE(window.received.empty());  // posted, as the shell posts it
  QCoreApplication::processEvents();

  if (GetParam().mouse == 0) {
    EXPECT_TRUE(window.received.empty());
  } else {
    ASSERT_EQ(window.received.size(), 1u);
    // wParam carries the record's uID 7 and lParam the mouse message mapped from the reason; for
    // example, Context becomes WM_RBUTTONDOWN.
    EXPECT_EQ(window.received[0],
              (Receiver::Message{shell::WM_USER + 1, 7, static_cast<shell::LPARAM>(GetParam().mouse)}));
  }
  shell.NotifyIcon(shell::NIM_DELETE, data);
}

INSTANTIATE_TEST_SUITE_P(Reasons, Activation,
                         ::testing::Values(ActivationCase{QSystemTrayIcon::Trigger, shell::WM_LBUTTONDOWN},
                                           ActivationCase{QSystemTrayIcon::Context, shell::WM_RBUTTONDOWN},
                                           ActivationCase{QSystemTrayIcon::DoubleClick, shell::WM_LBUTTONDBLCLK},
                                           ActivationCase{QSystemTrayIcon::MiddleClick, shell::WM_MBUTTONDOWN},
                                           ActivationCase{QSystemTrayIcon::Unknown, 0}));

TEST(QtShell, PostedMessageArrivesLaterAndCursorIsQtsCursor) {
  Receiver window;
  shell::QtShell shell;
  // PostMessage returns TRUE at once, but delivery waits for the event loop.
  EXPECT_EQ(shell.PostMessage(&window, shell::WM_NULL, 0, 0), win::TRUE);
  EXPECT_TRUE(window.received.empty());
  QCoreApplication::processEvents();
  ASSERT_EQ(window.received.size(), 1u);
  EXPECT_EQ(window.received[0].message, shell::WM_NULL);

  // The result is compared with QCursor::pos() as read back rather than with 321,54, so the check
  // holds for whatever position the platform reports.
  QCursor::setPos(321, 54);
  shell::POINT at{};
  EXPECT_EQ(shell.GetCursorPos(at), win::TRUE);
  EXPECT_EQ(at.x, QCursor::pos().x());
  EXPECT_EQ(at.y, QCursor::pos().y());
}

TEST(TimeSeparator, IsTheTextBetweenHourAndMinuteOfTheLocalesFormat) {
  struct {
    const char* format;
    const char* separator;
  } const cases[] = {
      {"HH:mm:ss", ":"}, {"H.mm", "."},    {"h:mm AP", ":"}, {"HHmm", ""},      {"HH 'h' mm", " h "},
      {"HH''mm", "'"},   {"t HH.mm", "."}, {"ss", ":"},      {"", ":"},         {"HH", ":"},
      {"mm:HH", ":"},    {"d HH:mm", ":"}, {"HH-d-mm", ":"}, {"'h'HH,mm", ","},
  };
  // The separator is the text between an hour field and the minute field after it, with quoted
  // literals unquoted ("HH 'h' mm" gives " h ", "HH''mm" gives "'"). Fields before the hour are
  // ignored. Where no hour directly precedes a minute, as in "ss", "mm:HH" or "HH-d-mm", the
  // result is ":"; "HHmm" gives an empty separator.
  for (const auto& c : cases)
    EXPECT_EQ(shell::TimeSeparatorOf(QString::fromLatin1(c.format)), QString::fromLatin1(c.separator)) << c.format;
}

}  // namespace
