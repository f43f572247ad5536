// The command-line switches, the start-up drive count and its error message.
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cerrno>
#include <ostream>

#include "shell/message_box.h"
#include "tests/reporter/reporter_fixture.h"

namespace corvalog_test {
namespace {

// The arguments after the program name, and the four flags FormCreate must set from them.
struct SwitchCase {
  QStringList arguments;
  bool ignore0, ignore1, skip0, skip1;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << '[' << qPrintable(c.arguments.join(' ')) << ']'; }

class SwitchTable : public ReporterTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTable, FormCreateSetsTheFlagsOfTheSwitchesGiven) {
  const SwitchCase& c = GetParam();
  const auto form = MakeForm(c.arguments);
  EXPECT_EQ(form->SwitchFlags.IgnoreSlot0, c.ignore0);
  EXPECT_EQ(form->SwitchFlags.IgnoreSlot1, c.ignore1);
  EXPECT_EQ(form->SwitchFlags.Skip0, c.skip0);
  EXPECT_EQ(form->SwitchFlags.Skip1, c.skip1);
}

// The table shows a switch starts with "-" or "/", matches without regard to case, and must be
// spelled exactly. It works at any position, and repeating it changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Spellings, SwitchTable,
    ::testing::Values(
        SwitchCase{{}, false, false, false, false}, SwitchCase{{"-skip0"}, false, false, true, false},
        SwitchCase{{"/SKIP0"}, false, false, true, false}, SwitchCase{{"-Skip0"}, false, false, true, false},
        SwitchCase{{"/skip1"}, false, false, false, true}, SwitchCase{{"-ignore=0"}, true, false, false, false},
        SwitchCase{{"/IGNORE=1"}, false, true, false, false},
        SwitchCase{{"-Ignore=0", "-ignore=1"}, true, true, false, false},
        // without a switch character, longer, shorter, other numbers: nothing
        SwitchCase{{"skip0"}, false, false, false, false}, SwitchCase{{"-skip0x"}, false, false, false, false},
        SwitchCase{{"-skip"}, false, false, false, false}, SwitchCase{{"--skip0"}, false, false, false, false},
        SwitchCase{{"-ignore=01"}, false, false, false, false}, SwitchCase{{"-ignore=2"}, false, false, false, false},
        SwitchCase{{"-ignore 0"}, false, false, false, false}, SwitchCase{{"", "-", "/"}, false, false, false, false},
        // both skips are kept; the report lets skip1 decide
        SwitchCase{{"-skip0", "/skip1"}, false, false, true, true},
        SwitchCase{{"-skip1", "-SKIP1", "/skip1"}, false, false, false, true},
        // after any other argument, anywhere on the line
        SwitchCase{{"report", "-x", "/ignore=1", "--", "-skip1"}, false, true, false, true},
        // case folding, not just ASCII: the long s folds to s
        SwitchCase{{QStringLiteral("-\u017Fkip0")}, false, false, true, false}));

// The program name is passed as the first argument; it must be skipped even when it reads like a
// switch.
TEST_F(ReporterTest, TheProgramNameIsNeverTakenForASwitch) {
  const auto form = MakeForm({}, false, QStringLiteral("-skip0"));
  EXPECT_FALSE(form->SwitchFlags.Skip0);
}

// The real modal box runs a nested event loop inside the form's construction, and the running
// timer reports during it. A polling timer waits for the box and the file, then presses OK so that
// MakeForm can return.
TEST_F(ReporterTest, ReportMadeInsideTheStartupErrorBoxAlreadyUsesTheSwitches) {
  // Drive 0 does not open, drives 1 and 2 do: the count stops at 0 and the box
  // shows; a tick falls due while it waits for the user.
  PutDrive(1, DriveWithTemperature(41));
  PutDrive(2, DriveWithTemperature(52));
  messageHandler = {};  // the real box, with its nested event loop

  QByteArray reportSeenInBox;
  QString boxTitle, boxText;
  int polls = 0;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // Does nothing until a modal QMessageBox is the active widget.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    // Gives up after 10 s, so that a missing tick fails the test instead of hanging it.
    if (!QFile::exists(ReportPath()) && ++polls < 500) return;
    // Read before OK is pressed, so this is the report made while the box was open.
    reportSeenInBox = ReportBytes();
    boxTitle = box->windowTitle();
    boxText = box->text();
    box->button(QMessageBox::Ok)->click();
  });
  poll.start();
  // Returns only once the box has been closed.
  const auto form = MakeForm({"-skip0"}, /*keepTimer=*/true);
  poll.stop();

  EXPECT_EQ(boxTitle, "corvalog");
  EXPECT_EQ(boxText, "Error: No such file or directory");
  EXPECT_EQ(reportSeenInBox, QByteArray("41\r\n52\r\n0\r\n0\r\n"));  // slots 1 and 2, as -skip0 says
}

// `present` lists the slots with drives; `openError` is what the fake reports for a failed open;
// `count` is the expected result.
struct CountCase {
  std::vector<int> present;
  win::DWORD openError;
  int count;
  QString message;  // empty: none
};

void PrintTo(const CountCase& c, std::ostream* os) {
  *os << c.present.size() << " drives, error " << c.openError << ", count " << c.count;
}

class DriveCount : public ReporterTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(DriveCount, CountsUpToTheFirstDriveThatDoesNotOpenAndWarnsOnlyWhenNoneDoes) {
  const CountCase& c = GetParam();
  for (int slot : c.present) PutDrive(slot, DriveWithTemperature(30));
  devices.openError = c.openError;
  const auto form = MakeForm();
  // Clears the box and calls made during construction, so that only CountPhysicalDrives's own are
  // checked.
  messages.clear();
  devices.calls.clear();

  EXPECT_EQ(form->CountPhysicalDrives(), c.count);

  const auto opens = devices.CallsOf(corva_test::Call::Open);
  // One open per counted drive, plus the first that fails. With {0, 2}, drive 0 opens, drive 1
  // fails, the count is 1 and drive 2 is never tried.
  ASSERT_EQ(opens.size(), static_cast<std::size_t>(c.count + 1));
  for (int n = 0; n <= c.count; ++n) {
    // The name ends in a single digit built from n, as the counts here stay below ten.
    EXPECT_EQ(opens[n].name, u"\\\\.\\PHYSICALDRIVE" + std::u16string(1, static_cast<char16_t>(u'0' + n)));
    EXPECT_EQ(opens[n].access, win::GENERIC_READ);
    EXPECT_EQ(opens[n].share, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
    EXPECT_EQ(opens[n].disposition, win::OPEN_EXISTING);
    EXPECT_EQ(opens[n].flags, win::FILE_ATTRIBUTE_NORMAL);
  }
  // Each drive that opened is closed again, and no handle is left open afterwards.
  EXPECT_EQ(devices.CallsOf(corva_test::Call::Close).size(), static_cast<std::size_t>(c.count));
  EXPECT_TRUE(devices.open.empty());
  if (c.message.isEmpty()) {
    EXPECT_TRUE(messages.empty());
  } else {
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "corvalog");
    EXPECT_EQ(messages[0].second, c.message);
  }
}

// The count stops at the first gap, and a box appears only when the count is 0. For an error the
// system has no text for, the message is "Error: " with nothing after it.
INSTANTIATE_TEST_SUITE_P(Drives, DriveCount,
                         ::testing::Values(CountCase{{0, 1, 2}, ENOENT, 3, {}}, CountCase{{0, 2}, ENOENT, 1, {}},
                                           CountCase{{1}, ENOENT, 0, "Error: No such file or directory"},
                                           CountCase{{}, EACCES, 0, "Error: Permission denied"},
                                           CountCase{{}, 99999, 0, "Error: "}));

TEST(SysErrorMessage, IsTheSystemTextWithoutTrailingBlanksControlsAndFullStops) {
  EXPECT_EQ(SysErrorMessage(ENOENT), "No such file or directory");
  EXPECT_EQ(SysErrorMessage(99999), "");
  // Trailing blanks, tabs, CR, LF, DEL and full stops are stripped from the end until none remain.
  // A full stop inside the text stays, and text made only of these characters becomes empty.
  struct {
    const char16_t* text;
    const char* trimmed;
  } const cases[] = {
      {u"Access is denied.\r\n", "Access is denied"},
      {u"Done. . \t", "Done"},
      {u"a.b", "a.b"},
      {u"x\u007F.", "x"},
      {u" .\n", ""},
      {u"", ""},
  };
  // The expected text labels each failure, so the failing case is visible.
  for (const auto& c : cases) EXPECT_EQ(TrimErrorText(QString::fromUtf16(c.text)), c.trimmed) << c.trimmed;
}

}  // namespace
}  // namespace corvalog_test
