// The periodic report: the pair chosen by the switches, the file, the texts,
// the timer, and what a failed save leaves alone.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "reporter/report_file.h"
#include "shell/form_rules.h"
#include "tests/reporter/reporter_fixture.h"

namespace corvalog_test {
namespace {

using shell::NIM_MODIFY;

// Expected report bytes: the two values, then two zero lines, each ended by CR LF. FileOf(38, 41)
// gives "38\r\n41\r\n0\r\n0\r\n", 14 bytes.
QByteArray FileOf(int first, int second) {
  return QStringLiteral("%1\r\n%2\r\n0\r\n0\r\n").arg(first).arg(second).toLatin1();
}

// Field order matches the brace lists below. The table shows skip1 yielding 30 and 32 whatever
// else is set, and skip0 alone yielding 31 and 32. An ignore switch zeroes its slot only when
// neither skip is given.
struct PairCase {
  bool ignore0, ignore1, skip0, skip1;
  int first, second;
};

// Lets googletest name a failing case by its switches and expected pair.
void PrintTo(const PairCase& c, std::ostream* os) {
  *os << (c.ignore0 ? "ignore0 " : "") << (c.ignore1 ? "ignore1 " : "") << (c.skip0 ? "skip0 " : "")
      << (c.skip1 ? "skip1 " : "") << "gives " << c.first << ' ' << c.second;
}

class PairChoice : public ReporterTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(PairChoice, SwitchesChooseTheTwoReportedSlots) {
  const PairCase& c = GetParam();
  // Slot n reads 30 + n, so each reported value tells which slot it came from, and 0 marks an
  // ignored slot.
  for (int slot = 0; slot < 4; ++slot) PutDrive(slot, DriveWithTemperature(30 + slot));
  QStringList arguments;
  if (c.ignore0) arguments << "-ignore=0";
  if (c.ignore1) arguments << "-ignore=1";
  if (c.skip0) arguments << "-skip0";
  if (c.skip1) arguments << "-skip1";
  // MakeForm stops the timer, so the only report is the handler call below.
  const auto form = MakeForm(arguments);

  // Calling the timer's handler directly makes one report synchronously.
  form->TimerRepeatTimer(form->TimerRepeat);

  EXPECT_EQ(ReportBytes(), FileOf(c.first, c.second));
  // Only the end is compared because the label starts with the clock reading. Values there are
  // separated by two spaces.
  EXPECT_TRUE(form->LabelHDs->text().endsWith(QStringLiteral("%1\u00B0C  %2\u00B0C").arg(c.first).arg(c.second)));
}

// Slots 0 to 3 read 30, 31, 32 and 33; slot 3 never reaches the report.
INSTANTIATE_TEST_SUITE_P(
    EveryCombination, PairChoice,
    ::testing::Values(PairCase{false, false, false, false, 30, 31}, PairCase{true, false, false, false, 0, 31},
                      PairCase{false, true, false, false, 30, 0}, PairCase{true, true, false, false, 0, 0},
                      PairCase{false, false, true, false, 31, 32}, PairCase{true, false, true, false, 31, 32},
                      PairCase{false, true, true, false, 31, 32}, PairCase{true, true, true, false, 31, 32},
                      PairCase{false, false, false, true, 30, 32}, PairCase{true, false, false, true, 30, 32},
                      PairCase{false, true, false, true, 30, 32}, PairCase{true, true, false, true, 30, 32},
                      PairCase{false, false, true, true, 30, 32}, PairCase{true, false, true, true, 30, 32},
                      PairCase{false, true, true, true, 30, 32}, PairCase{true, true, true, true, 30, 32}));

// Two digits, CR, LF, per value: "38" is 33 38, then 0d 0a. Nothing comes before or after the four
// lines.
TEST_F(ReporterTest, FileIsFourAsciiLinesEachEndedByCarriageReturnAndLineFeed) {
  PutDrive(0, DriveWithTemperature(38));
  PutDrive(1, DriveWithTemperature(41));
  const auto form = MakeForm();

  form->TimerRepeatTimer(form->TimerRepeat);

  EXPECT_EQ(ReportBytes().toHex(' '), QByteArray("33 38 0d 0a 34 31 0d 0a 30 0d 0a 30 0d 0a"));
}

// `drives` pairs a slot with the drive put there; `file` is the expected report and `values` the
// expected title after the clock prefix.
struct ValueCase {
  const char* what;
  std::vector<std::pair<int, corva_test::FakeDrive>> drives;
  QByteArray file;
  QString values;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.what; }

// Entry 3 holds 38. A second 194 entry at entry 40 (id at byte 482, value at 487) holds 99 and
// must lose to the earlier one.
corva_test::FakeDrive TwoTemperatureEntries() {
  corva_test::FakeDrive drive = DriveWithTemperature(38, 3);
  drive.data[2 + 12 * 40] = 194;
  drive.data[2 + 12 * 40 + 5] = 99;
  return drive;
}

// The 194 entry sits at entry 10 (id at byte 122, value 44 at byte 127), after ten entries of id
// 0.
corva_test::FakeDrive EmptyEntriesFirst() {
  corva_test::FakeDrive drive;  // entries 0 to 9 have id 0
  drive.data[2 + 12 * 10] = 194;
  drive.data[2 + 12 * 10 + 5] = 44;
  return drive;
}

class Values : public ReporterTest, public ::testing::WithParamInterface<ValueCase> {};

// The title prefix is "09:05   " because the clock's queue is empty and it answers its default
// `then` of 9:05 with ":" as separator.
TEST_P(Values, EachSlotGivesItsFirstTemperatureEntryOrZero) {
  const ValueCase& c = GetParam();
  for (const auto& [slot, drive] : c.drives) PutDrive(slot, drive);
  const auto form = MakeForm();

  form->TimerRepeatTimer(form->TimerRepeat);

  EXPECT_EQ(ReportBytes(), c.file);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("09:05   ") + c.values);
}

// A reading of 255 is reported as is, and a drive with no 194 entry counts as 0, just like a slot
// that does not open.
INSTANTIATE_TEST_SUITE_P(
    Slots, Values,
    ::testing::Values(ValueCase{"no drive opens", {}, "0\r\n0\r\n0\r\n0\r\n", "0\u00B0C  0\u00B0C"},
                      ValueCase{"255, and a drive without attribute 194",
                                {{0, DriveWithTemperature(255)}, {1, corva_test::FakeDrive{}}},
                                "255\r\n0\r\n0\r\n0\r\n",
                                "255\u00B0C  0\u00B0C"},
                      ValueCase{"the first of two entries 194",
                                {{0, TwoTemperatureEntries()}},
                                "38\r\n0\r\n0\r\n0\r\n",
                                "38\u00B0C  0\u00B0C"},
                      ValueCase{"an entry with id 0 does not end the search",
                                {{1, EmptyEntriesFirst()}},
                                "0\r\n44\r\n0\r\n0\r\n",
                                "0\u00B0C  44\u00B0C"}));

// After a report holding 41 for slot 1, the drive is erased from the fake device layer. The next
// report must put 0 both in the file and in DriveTemps[1], not keep the last reading.
TEST_F(ReporterTest, SlotThatNoLongerOpensGivesZeroThoughItsRepliesRemain) {
  PutDrive(0, DriveWithTemperature(38));
  PutDrive(1, DriveWithTemperature(41));
  const auto form = MakeForm();
  form->TimerRepeatTimer(form->TimerRepeat);
  ASSERT_EQ(ReportBytes(), FileOf(38, 41));

  RemoveDrive(1);
  form->TimerRepeatTimer(form->TimerRepeat);

  EXPECT_EQ(ReportBytes(), FileOf(38, 0));
  EXPECT_EQ(form->DriveTemps[1], 0);
}

struct TextCase {
  // The queue is loaded after MakeForm, and `reads` must end at 2, so the tick reads the clock
  // once for the report text and once for the tip.
  std::vector<QTime> clock;  // the report's reading, then the tip's
  QString separator;
  QString report, tip;
};

// Named by the tip, which differs in every case.
void PrintTo(const TextCase& c, std::ostream* os) { *os << qPrintable(c.tip); }

class Texts : public ReporterTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(Texts, ReportGoesToTitleCaptionLabelAndTip) {
  const TextCase& c = GetParam();
  PutDrive(0, DriveWithTemperature(38));
  PutDrive(1, DriveWithTemperature(41));
  const auto form = MakeForm();
  clock.times.assign(c.clock.begin(), c.clock.end());
  clock.separator = c.separator;

  form->TimerRepeatTimer(form->TimerRepeat);

  EXPECT_EQ(Application.Title, c.report);
  EXPECT_EQ(form->windowTitle(), c.report);
  EXPECT_EQ(form->LabelHDs->text(), c.report);
  // The label must be resized to fit its new text, not keep its old size.
  EXPECT_EQ(form->LabelHDs->size(), form->LabelHDs->sizeHint());  // sized to its new text
  EXPECT_EQ(TipOf(form->TrayIcon), c.tip);
  // The tick must send exactly one NIM_MODIFY to the tray, for the form's window, carrying the
  // same tip as the icon.
  const auto modified = shell.Notifications(NIM_MODIFY);
  ASSERT_EQ(modified.size(), 1u);
  EXPECT_EQ(TipOf(modified[0].data), c.tip);
  EXPECT_EQ(modified[0].data.uFlags, 7u);
  EXPECT_EQ(modified[0].data.hWnd, form.get());
  EXPECT_EQ(clock.reads, 2);
}

// The clock's separator replaces ":", and an empty one joins hours and minutes. In the last case
// the report reads 23:59:59.999 and the tip 00:00, so the two texts show different minutes, and
// seconds never appear.
INSTANTIATE_TEST_SUITE_P(ClockAndSeparator, Texts,
                         ::testing::Values(TextCase{{QTime(9, 5), QTime(9, 5)},
                                                    ":",
                                                    "09:05   38\u00B0C  41\u00B0C",
                                                    "09:05 disk temperatures  38\u00B0C 41\u00B0C"},
                                           TextCase{{QTime(9, 5), QTime(9, 5)},
                                                    ".",
                                                    "09.05   38\u00B0C  41\u00B0C",
                                                    "09.05 disk temperatures  38\u00B0C 41\u00B0C"},
                                           TextCase{{QTime(9, 5), QTime(9, 5)},
                                                    "",
                                                    "0905   38\u00B0C  41\u00B0C",
                                                    "0905 disk temperatures  38\u00B0C 41\u00B0C"},
                                           // the clock is read for each text: a minute may turn in between
                                           TextCase{{QTime(23, 59, 59, 999), QTime(0, 0)},
                                                    ":",
                                                    "23:59   38\u00B0C  41\u00B0C",
                                                    "00:00 disk temperatures  38\u00B0C 41\u00B0C"}));

TEST_F(ReporterTest, TimerStartsAtOneSecondAndEveryReportKeepsItAtOneMinuteWithoutRestarting) {
  // keepTimer leaves the timer running as construction set it.
  const auto form = MakeForm({}, /*keepTimer=*/true);
  EXPECT_TRUE(form->TimerRepeat->isActive());
  EXPECT_EQ(form->TimerRepeat->interval(), 1000);

  form->TimerRepeatTimer(form->TimerRepeat);
  EXPECT_TRUE(form->TimerRepeat->isActive());
  EXPECT_EQ(form->TimerRepeat->interval(), 60000);

  // A restart would push the next tick back by the time slept; a coarse timer of
  // a minute lands on whole seconds, so the sleep is longer than one second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // With 1.5 s already slept, at most about 58 500 ms remain. A restart would set it back near 60
  // 000 and fail the check below.
  const int before = form->TimerRepeat->remainingTime();
  form->TimerRepeatTimer(form->TimerRepeat);
  EXPECT_LE(form->TimerRepeat->remainingTime(), before);  // the period runs on from the first report
  EXPECT_EQ(form->TimerRepeat->interval(), 60000);
}

// A save that fails changes nothing: file, title, caption, label and tip keep
// the previous report, no box is shown, stderr hears of it once, and the next
// tick tries again.
struct SaveFault {
  const char* what;
  std::function<void(ReporterTest&)> breakIt;  // after a first good report
  // Undoes breakIt, so that the next tick can save again.
  std::function<void(ReporterTest&)> mendIt;
};

void PrintTo(const SaveFault& c, std::ostream* os) { *os << c.what; }

class FailedSave : public ReporterTest, public ::testing::WithParamInterface<SaveFault> {};

// After one good report of 38 and 41, the save is broken while drive 0 changes to 50 and the clock
// to 9:06. A failed tick therefore could only leave old values in place by writing nothing. Two
// failing ticks must still give only one stderr line.
TEST_P(FailedSave, LeavesFileAndTextsAsTheyWereUntilTheNextTickCanSave) {
  PutDrive(0, DriveWithTemperature(38));
  PutDrive(1, DriveWithTemperature(41));
  const auto form = MakeForm();
  form->TimerRepeatTimer(form->TimerRepeat);
  ASSERT_EQ(ReportBytes(), FileOf(38, 41));
  const QString report = form->windowTitle();
  const QString tip = TipOf(form->TrayIcon);
  const std::size_t modifies = shell.Notifications(NIM_MODIFY).size();
  std::vector<std::string> said;
  // While the scoped sink lives, the lines meant for stderr land in `said`.
  corvalog::SaveMessageSink sink = [&](const std::string& line) { said.push_back(line); };
  corvalog::ScopedSaveMessageSink useSink(sink);

  GetParam().breakIt(*this);
  PutDrive(0, DriveWithTemperature(50));
  clock.then = QTime(9, 6);
  form->TimerRepeatTimer(form->TimerRepeat);
  // Two failing ticks, so that a message repeated on each failure would be caught.
  form->TimerRepeatTimer(form->TimerRepeat);

  EXPECT_EQ(ReportBytes(), FileOf(38, 41));
  EXPECT_EQ(Application.Title, report);
  EXPECT_EQ(form->windowTitle(), report);
  EXPECT_EQ(form->LabelHDs->text(), report);
  EXPECT_EQ(TipOf(form->TrayIcon), tip);
  EXPECT_EQ(shell.Notifications(NIM_MODIFY).size(), modifies);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(FilesInDirectory(), QStringList{"disk-temps.dat"});  // nothing half-made left behind
  ASSERT_EQ(said.size(), 1u);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // system's reason after it unchecked.
  EXPECT_EQ(said[0].rfind("corvalog: disk-temps.dat: cannot save the report: ", 0), 0u) << said[0];

  GetParam().mendIt(*this);
  form->TimerRepeatTimer(form->TimerRepeat);
  // Two ticks after mending: the recovery line must also appear only once.
  form->TimerRepeatTimer(form->TimerRepeat);
  EXPECT_EQ(said, (std::vector<std::string>{said[0], "corvalog: disk-temps.dat: saving the report works again"}));

  // The 50 set during the fault and the 9:06 clock reach the file and texts on the first save that
  // works.
  EXPECT_EQ(ReportBytes(), FileOf(50, 41));
  EXPECT_EQ(form->windowTitle(), "09:06   50\u00B0C  41\u00B0C");
  EXPECT_EQ(TipOf(form->TrayIcon), "09:06 disk temperatures  50\u00B0C 41\u00B0C");
}

// Each fault blocks both the path through a new file and the in-place rewrite. The hooks return 0,
// letting every other step go ahead.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailedSave,
    ::testing::Values(
        SaveFault{"read-only by its mode bits, as root too",
                  [](ReporterTest& t) { ASSERT_EQ(chmod(t.ReportPath().toLocal8Bit().constData(), 0444), 0); },
                  [](ReporterTest& t) { ASSERT_EQ(chmod(t.ReportPath().toLocal8Bit().constData(), 0644), 0); }},
        SaveFault{"the disk is full, even for rewriting the file in place",
                  [](ReporterTest& t) {
                    // The hook answers ENOSPC at WriteNew and RewriteInPlace, and 0 at every other
                    // step.
                    t.saveHook = ([](files_test::SaveStep s) {
                      return s == files_test::SaveStep::WriteNew || s == files_test::SaveStep::RewriteInPlace ? ENOSPC
                                                                                                              : 0;
                    });
                  },
                  [](ReporterTest& t) { t.saveHook = {}; }},
        SaveFault{"the directory takes no new file and the file cannot be rewritten either",
                  [](ReporterTest& t) {
                    // The hook answers EACCES at CreateNew and RewriteInPlace, and 0 otherwise.
                    t.saveHook = ([](files_test::SaveStep s) {
                      return s == files_test::SaveStep::CreateNew || s == files_test::SaveStep::RewriteInPlace ? EACCES
                                                                                                               : 0;
                    });
                  },
                  [](ReporterTest& t) { t.saveHook = {}; }}));

TEST_F(ReporterTest, CurrentDirectoryThatNoLongerExistsNeverGetsAFileAndTheProgramGoesOn) {
  // Fails for root as well: no one can create a file in a removed directory.
  ASSERT_TRUE(QDir().mkdir("gone"));
  ASSERT_TRUE(QDir::setCurrent("gone"));
  ASSERT_TRUE(QDir("..").rmdir("gone"));
  PutDrive(0, DriveWithTemperature(38));
  const auto form = MakeForm();

  form->TimerRepeatTimer(form->TimerRepeat);
  form->TimerRepeatTimer(form->TimerRepeat);

  // Every text keeps the value it had before any report, and no tray update or box is produced by
  // the failed ticks.
  EXPECT_EQ(Application.Title, "corvalog");
  EXPECT_EQ(form->windowTitle(), "Corvalog");
  EXPECT_EQ(form->LabelHDs->text(), "LabelHDs");
  EXPECT_EQ(TipOf(form->TrayIcon), "corvalog");
  EXPECT_TRUE(shell.Notifications(NIM_MODIFY).empty());
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(FilesInDirectory().isEmpty());
}

}  // namespace
}  // namespace corvalog_test
