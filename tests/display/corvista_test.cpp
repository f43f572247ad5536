// Corvista's window against a fake device layer, on the offscreen platform:
// start-up, the drive count, the listings, the labels, the layout and the end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPoint>
#include <QProcess>
#include <QPushButton>
#include <QRect>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSize>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "display/CorvaneForm.h"
#include "shell/form_rules.h"
#include "shell/message_box.h"
#include "smart_drv/smart_drv.h"
#include "tests/support/fake_device_layer.h"

// Failures show Qt values as text rather than as their bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << 'x' << s.height(); }
inline void PrintTo(const QPoint& p, std::ostream* os) { *os << '(' << p.x() << ", " << p.y() << ')'; }
inline void PrintTo(const QRect& r, std::ostream* os) {
  *os << r.width() << 'x' << r.height() << " at (" << r.x() << ", " << r.y() << ')';
}
inline void PrintTo(const QFont& f, std::ostream* os) { *os << f.toString().toStdString(); }

// Like EXPECT_EQ, after running the event loop until the two agree or five
// seconds have passed: for what the window only takes on from posted events.
#define EXPECT_EVENTUALLY_EQ(actual, expected)                     \
  do {                                                             \
    (void)QTest::qWaitFor([&] { return (actual) == (expected); }); \
    EXPECT_EQ(actual, expected);                                   \
  } while (false)

namespace {

using corva_test::FakeDeviceLayer;
using corva_test::FakeDrive;
using corva_test::Sector;
using win::INVALID_HANDLE_VALUE;

struct Entry {
  int index, id, raw0;
};

// A READ DATA sector with the given entries; every other byte zero.
Sector DataSector(std::initializer_list<Entry> entries) {
  Sector s{};
  s[0] = 16;
  for (const Entry& e : entries) {
    s[2 + 12 * e.index] = static_cast<std::uint8_t>(e.id);
    s[2 + 12 * e.index + 5] = static_cast<std::uint8_t>(e.raw0);
  }
  return s;
}

std::u16string CountName(int n) { return u"\\\\.\\PHYSICALDRIVE" + QString::number(n).toStdU16String(); }

// The count and the open slots are set apart (the fixture makes the count find
// nothing but what a test adds), so a test can make them differ.
void AddSlot(FakeDeviceLayer& layer, int slot, Sector data) {
  FakeDrive drive;
  drive.data = data;
  layer.drives[static_cast<unsigned>(slot)] = drive;
}
void AddCounted(FakeDeviceLayer& layer, int n) { layer.counted->insert(static_cast<unsigned>(n)); }

// The listing of a reply area by the format itself, as the oracle.
QStringList ExpectedLines(const smart_drv::TReplyArea& area) {
  QStringList lines;
  for (int i = 0; i < 256; ++i) {
    const auto& e = area.Entries[i];
    lines << QString::asprintf("[%.3d] = %.3d, %.3d", i, e.Id, e.Raw[0]);
    if (e.Id == 194) break;
  }
  return lines;
}

QStringList ZeroListing() {
  static const smart_drv::TReplyArea zero{};
  return ExpectedLines(zero);
}

QStringList Lines(const QPlainTextEdit* pane) {
  QStringList lines;
  for (QTextBlock b = pane->document()->begin(); b.isValid(); b = b.next()) lines << b.text();
  return lines;
}

QPlainTextEdit* Pane(TForm1& f, int i) {
  QPlainTextEdit* const panes[] = {f.MemoResults0, f.MemoResults1, f.MemoResults2, f.MemoResults3};
  return panes[i];
}
shell::Label* TempLabel(TForm1& f, int i) {
  shell::Label* const labels[] = {f.LabelHDD0, f.LabelHDD1, f.LabelHDD2, f.LabelHDD3};
  return labels[i];
}

QString DiskText(int slot, int t) { return QStringLiteral("Disk %1: %2 ").arg(slot).arg(t) + QChar(0x00B0) + u'C'; }

// A row's name as a test name, which takes only letters, digits and underscores.
std::string TestName(std::string_view row) {
  std::string name;
  for (const char c : row) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_')
      name += c;
    else if (c == '-' && name.empty())
      name += "minus";
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

template <typename Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  return TestName(info.param.name);
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

struct Message {
  QString title, text;
  QString labelHDs;  // LabelHDs when the box came up
  int opensBefore;   // device opens made before it
  bool windowShown;  // whether any window was visible then
  bool desktopFont;  // whether the form had given up its designed font by then
};

class CorvistaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The module's tables start at zero in the program; each test starts so too.
    std::fill(std::begin(smart_drv::DriveHandles), std::end(smart_drv::DriveHandles), 0);
    std::memset(smart_drv::SmartReplies, 0, sizeof smart_drv::SmartReplies);
    layer.counted.emplace();  // the count finds only what a test adds
  }

  FakeDeviceLayer layer;
  std::vector<Message> messages;
  // Boxes are recorded in `messages`, with what stood around them; an empty
  // handler shows the real box.
  shell::MessageHandler messageHandler = [this](const QString& title, const QString& text) {
    const int opens = static_cast<int>(layer.CallsOf(corva_test::Call::Open).size());
    bool shown = false, desktopFont = false;
    QString hds;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      shown = shown || w->isVisible();
      if (auto* f = qobject_cast<TForm1*>(w)) {
        hds = f->LabelHDs->text();
        desktopFont = !f->testAttribute(Qt::WA_SetFont) && f->font().family() != u"Tahoma";
      }
    }
    messages.push_back({.title = title,
                        .text = text,
                        .labelHDs = hds,
                        .opensBefore = opens,
                        .windowShown = shown,
                        .desktopFont = desktopFont});
  };

 private:
  win::ScopedDeviceLayer scopedLayer_{layer};
  shell::ScopedMessageHandler scopedMessages_{messageHandler};
};

// Slots 1 and 3 open: start-up lists just their panes; the first tick lists
// all four and sets the labels; no tick reads the drives again.
TEST_F(CorvistaTest, StartupListsOpenSlotsAndTickListsAll) {
  AddCounted(layer, 0);
  AddSlot(layer, 1, DataSector({{0, 1, 9}, {1, 9, 200}, {2, 194, 41}, {3, 194, 99}}));
  AddSlot(layer, 3, DataSector({{0, 5, 1}, {4, 194, 38}}));
  TForm1 form;

  EXPECT_TRUE(form.TimerRepeat->isActive());
  EXPECT_EQ(form.TimerRepeat->interval(), 1000);
  EXPECT_EQ(form.MemoResults0->toPlainText(), QStringLiteral("MemoResults0"));
  EXPECT_EQ(form.MemoResults2->toPlainText(), QStringLiteral("MemoResults2"));
  EXPECT_EQ(Lines(form.MemoResults1), QStringList({"[000] = 001, 009", "[001] = 009, 200", "[002] = 194, 041"}));
  EXPECT_EQ(Lines(form.MemoResults3), ExpectedLines(smart_drv::SmartReplies[3]));
  EXPECT_EQ(Lines(form.MemoResults3).size(), 5);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(TempLabel(form, i)->text(), QStringLiteral("LabelHDD%1").arg(i));
  EXPECT_EQ(form.LabelHDs->text(), QStringLiteral("Physical HDs found: 1"));
  EXPECT_EQ(form.DriveCount, 1);
  EXPECT_TRUE(messages.empty());

  const std::size_t callsAtStart = layer.calls.size();
  form.TimerRepeatTimer(form.TimerRepeat);
  form.TimerRepeatTimer(form.TimerRepeat);
  EXPECT_EQ(layer.calls.size(), callsAtStart);
  EXPECT_EQ(Lines(form.MemoResults0), ZeroListing());
  EXPECT_EQ(Lines(form.MemoResults2), ZeroListing());
  EXPECT_EQ(Lines(form.MemoResults1).size(), 3);
  EXPECT_EQ(Lines(form.MemoResults3).size(), 5);
  const int temps[] = {0, 41, 0, 38};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(TempLabel(form, i)->text(), DiskText(i, temps[i]));
}

// The timer really ticks from the event loop once a second.
TEST_F(CorvistaTest, TimerTicksFromTheEventLoop) {
  AddCounted(layer, 0);
  TForm1 form;
  EXPECT_EQ(form.LabelHDD2->text(), QStringLiteral("LabelHDD2"));
  QSignalSpy ticks(form.TimerRepeat, &QTimer::timeout);
  ASSERT_TRUE(ticks.wait(2500));
  EXPECT_EQ(form.LabelHDD2->text(), DiskText(2, 0));
  EXPECT_EQ(Lines(form.MemoResults2), ZeroListing());
}

struct ListingRow {
  const char* name;
  int slot;
  std::vector<Entry> entries;
  int lines;
  int temperature;
};

void PrintTo(const ListingRow& row, std::ostream* os) { *os << row.name; }

class CorvistaListing : public CorvistaTest, public ::testing::WithParamInterface<ListingRow> {};

// GetDriveTemp lists up to the first 194 and gives its raw byte 0; the label
// of the slot shows the plain number with a blank before the degree sign.
TEST_P(CorvistaListing, StopsAtTheFirst194AndTheLabelShowsItsRawByte) {
  const ListingRow& row = GetParam();
  AddCounted(layer, 0);
  TForm1 form;
  smart_drv::TReplyArea& area = smart_drv::SmartReplies[row.slot];
  for (const Entry& e : row.entries) {
    area.Entries[e.index].Id = static_cast<std::uint8_t>(e.id);
    area.Entries[e.index].Raw[0] = static_cast<std::uint8_t>(e.raw0);
  }
  // The other raw bytes and fields neither show nor count.
  for (auto& e : area.Entries) {
    std::fill(e.Raw + 1, e.Raw + 6, 0xEE);
    e.Value = 0x77;
    e.Reserved = 0x66;
  }

  EXPECT_EQ(int(form.GetDriveTemp(row.slot)), row.temperature);
  const QStringList listed = Lines(Pane(form, row.slot));
  EXPECT_EQ(listed.size(), row.lines);
  EXPECT_EQ(listed, ExpectedLines(area));
  for (const QString& line : listed) EXPECT_EQ(line.size(), 16) << line.toStdString();

  form.TimerRepeatTimer(form.TimerRepeat);
  EXPECT_EQ(TempLabel(form, row.slot)->text(), DiskText(row.slot, row.temperature));
  EXPECT_EQ(Lines(Pane(form, row.slot)), listed);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CorvistaListing,
    ::testing::Values(
        ListingRow{.name = "194 at entry 0",
                   .slot = 0,
                   .entries = {{0, 194, 41}, {1, 194, 50}},
                   .lines = 1,
                   .temperature = 41},
        ListingRow{.name = "194 first at entry 9",
                   .slot = 1,
                   .entries = {{0, 1, 5}, {9, 194, 38}, {10, 5, 5}},
                   .lines = 10,
                   .temperature = 38},
        ListingRow{.name = "194 twice: the first stops",
                   .slot = 2,
                   .entries = {{3, 194, 30}, {40, 194, 50}},
                   .lines = 4,
                   .temperature = 30},
        ListingRow{
            .name = "after ten empty entries", .slot = 3, .entries = {{10, 194, 33}}, .lines = 11, .temperature = 33},
        ListingRow{
            .name = "no 194: all 256", .slot = 0, .entries = {{0, 190, 28}, {1, 9, 7}}, .lines = 256, .temperature = 0},
        ListingRow{
            .name = "194 at the last entry", .slot = 1, .entries = {{255, 194, 27}}, .lines = 256, .temperature = 27},
        ListingRow{.name = "raw 255, no limit", .slot = 2, .entries = {{5, 194, 255}}, .lines = 6, .temperature = 255},
        ListingRow{.name = "raw 7 listed as 007", .slot = 3, .entries = {{0, 194, 7}}, .lines = 1, .temperature = 7}),
    RowName<ListingRow>);

struct PaneRow {
  const char* name;
  int slot, pane;
};

void PrintTo(const PaneRow& row, std::ostream* os) { *os << row.name; }

class CorvistaPaneChoice : public CorvistaTest, public ::testing::WithParamInterface<PaneRow> {};

// Slots 1 to 3 have their own panes, every other number the first; a slot
// outside 0..3 has no reply area, so its call lists nothing and gives 0
// (under the address sanitizer, any read beyond the four areas would stop here).
TEST_P(CorvistaPaneChoice, OwnPaneForSlotsOneToThreeFirstPaneForEveryOtherNumber) {
  const PaneRow& row = GetParam();
  AddCounted(layer, 0);
  TForm1 form;
  for (auto& area : smart_drv::SmartReplies)
    area.Entries[0] = {.Id = 194, .StatusFlags = {}, .Value = 0, .Worst = 0, .Raw = {50, 0, 0, 0, 0, 0}, .Reserved = 0};
  const bool inRange = row.slot >= 0 && row.slot <= 3;

  EXPECT_EQ(int(form.GetDriveTemp(row.slot)), inRange ? 50 : 0);
  for (int i = 0; i < 4; ++i) {
    const QString text = Pane(form, i)->toPlainText();
    if (i != row.pane) {
      EXPECT_EQ(text, QStringLiteral("MemoResults%1").arg(i)) << "pane " << i;
    } else {
      EXPECT_EQ(text, inRange ? QStringLiteral("[000] = 194, 050") : QString()) << "pane " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Slots, CorvistaPaneChoice,
                         ::testing::Values(PaneRow{"0", 0, 0}, PaneRow{"1", 1, 1}, PaneRow{"2", 2, 2},
                                           PaneRow{"3", 3, 3}, PaneRow{"4", 4, 0}, PaneRow{"-1", -1, 0},
                                           PaneRow{"INT_MAX", INT_MAX, 0}, PaneRow{"INT_MIN", INT_MIN, 0}),
                         RowName<PaneRow>);

struct DriveCountRow {
  const char* name;
  std::vector<int> counted;  // numbers that open for the count
  std::vector<int> opened;   // slots the module opens
  int count;
};

void PrintTo(const DriveCountRow& row, std::ostream* os) { *os << row.name; }

class CorvistaDriveCount : public CorvistaTest, public ::testing::WithParamInterface<DriveCountRow> {};

// The count opens "\\.\PHYSICALDRIVE" + n for reading, closes each at once and
// stops at the first that does not open; with none, the box shows only the
// error number, before anything else; the listing follows the open slots.
TEST_P(CorvistaDriveCount, StopsAtTheFirstDriveThatDoesNotOpenAndListsTheOpenSlots) {
  const DriveCountRow& row = GetParam();
  layer.openError = 13;
  for (int n : row.counted) AddCounted(layer, n);
  for (int s : row.opened) AddSlot(layer, s, DataSector({{0, 194, 30 + s}}));
  TForm1 form;

  EXPECT_EQ(form.DriveCount, row.count);
  EXPECT_EQ(form.LabelHDs->text(), QStringLiteral("Physical HDs found: %1").arg(row.count));
  const auto& calls = layer.calls;
  for (int n = 0; n <= row.count; ++n) {
    SCOPED_TRACE("drive " + std::to_string(n));
    const corva_test::Call& open = calls.at(2 * n);
    EXPECT_EQ(open.kind, corva_test::Call::Open);
    EXPECT_EQ(open.name, CountName(n));
    EXPECT_EQ(open.access, win::GENERIC_READ);
    EXPECT_EQ(open.share, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
    EXPECT_EQ(open.disposition, win::OPEN_EXISTING);
    EXPECT_EQ(open.flags, win::FILE_ATTRIBUTE_NORMAL);
    if (n < row.count) {
      EXPECT_EQ(calls.at(2 * n + 1).kind, corva_test::Call::Close);
      EXPECT_EQ(calls.at(2 * n + 1).handle, open.handle);
    } else {
      EXPECT_EQ(open.handle, INVALID_HANDLE_VALUE);
    }
  }
  if (row.count == 0) {
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("13"));
    EXPECT_EQ(messages[0].title, QStringLiteral("corvista_test"));
    EXPECT_EQ(messages[0].opensBefore, 1);
    EXPECT_EQ(messages[0].labelHDs, QStringLiteral("LabelHDs"));
    EXPECT_FALSE(messages[0].windowShown);
    EXPECT_TRUE(messages[0].desktopFont);
  } else {
    EXPECT_TRUE(messages.empty());
  }
  // Only slots 0 to 3 are read, and every one that opened is listed at start.
  for (const corva_test::Call& c : layer.CallsOf(corva_test::Call::Open))
    EXPECT_TRUE(c.name.find(u"PhysicalDrive") == std::u16string::npos || c.name < corva_test::PhysicalDrive(4))
        << QString::fromStdU16String(c.name).toStdString();
  for (int s = 0; s < 4; ++s) {
    const bool open = std::find(row.opened.begin(), row.opened.end(), s) != row.opened.end();
    EXPECT_EQ(smart_drv::DriveHandles[s] != INVALID_HANDLE_VALUE, open) << "slot " << s;
    EXPECT_EQ(Pane(form, s)->toPlainText(),
              open ? QString::asprintf("[000] = 194, %.3d", 30 + s) : QStringLiteral("MemoResults%1").arg(s))
        << "slot " << s;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drives, CorvistaDriveCount,
    ::testing::Values(DriveCountRow{.name = "none, access denied", .counted = {}, .opened = {2}, .count = 0},
                      DriveCountRow{.name = "0 and 2 but not 1", .counted = {0, 2}, .opened = {0, 2}, .count = 1},
                      DriveCountRow{
                          .name = "six", .counted = {0, 1, 2, 3, 4, 5}, .opened = {0, 1, 2, 3, 4, 5}, .count = 6}),
    RowName<DriveCountRow>);

// A tick inside the start-up box lists the still empty reply areas; start-up
// then lists the slots that opened over it. The box is the real, modal one.
TEST_F(CorvistaTest, TickInsideMessageBox) {
  messageHandler = {};  // the real box
  layer.openError = 2;
  AddSlot(layer, 1, DataSector({{0, 9, 1}, {1, 194, 38}}));

  QStringList pane1InBox;
  QString label1InBox, boxText, boxTitle;
  bool modal = false;
  QTimer poll;
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    TForm1* form = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<TForm1*>(w)) form = f;
    if (!form || (!form->LabelHDD1->text().startsWith(u"Disk") && clock.elapsed() < 5000)) return;
    pane1InBox = Lines(form->MemoResults1);
    label1InBox = form->LabelHDD1->text();
    boxText = box->text();
    boxTitle = box->windowTitle();
    modal = box->isModal() && !form->isVisible();
    box->button(QMessageBox::Ok)->click();
    poll.stop();
  });
  poll.start(50);
  TForm1 form;

  EXPECT_EQ(boxText, QStringLiteral("2"));
  EXPECT_EQ(boxTitle, QStringLiteral("corvista_test"));
  EXPECT_TRUE(modal);
  EXPECT_EQ(label1InBox, DiskText(1, 0));
  EXPECT_EQ(pane1InBox, ZeroListing());
  EXPECT_EQ(Lines(form.MemoResults1), QStringList({"[000] = 009, 001", "[001] = 194, 038"}));
  EXPECT_EQ(Lines(form.MemoResults0), ZeroListing());
  EXPECT_EQ(form.LabelHDD1->text(), DiskText(1, 0));
  EXPECT_EQ(form.LabelHDs->text(), QStringLiteral("Physical HDs found: 0"));
}

TEST_F(CorvistaTest, WindowDescription) {
  AddCounted(layer, 0);
  TForm1 form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Form1"));
  EXPECT_EQ(form.size(), QSize(932, 561));
  EXPECT_TRUE(form.isWindow());
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

  struct Place {
    QWidget* w;
    QRect rect;
    QString text;
  };
  const Place fixed[] = {
      {form.ButtonClose, {835, 528, 89, 25}, "Close"},
      {form.MemoResults0, {96, 32, 177, 481}, "MemoResults0"},
      {form.MemoResults1, {296, 32, 177, 481}, "MemoResults1"},
      {form.MemoResults2, {496, 32, 177, 481}, "MemoResults2"},
      {form.MemoResults3, {696, 32, 177, 481}, "MemoResults3"},
  };
  for (const Place& p : fixed) {
    SCOPED_TRACE(p.text.toStdString());
    EXPECT_EQ(p.w->geometry(), p.rect);
    if (auto* label = qobject_cast<QLabel*>(p.w)) {
      EXPECT_EQ(label->text(), p.text);
    }
    if (auto* button = qobject_cast<QPushButton*>(p.w)) {
      EXPECT_EQ(button->text(), p.text);
    }
    if (auto* pane = qobject_cast<QPlainTextEdit*>(p.w)) {
      EXPECT_EQ(Lines(pane), QStringList{p.text});
      EXPECT_EQ(pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
      EXPECT_FALSE(pane->isReadOnly());
      EXPECT_EQ(pane->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    }
  }
  // Labels that size themselves keep their corner and take their text's size.
  const Place sized[] = {
      {form.LabelHDD0, {16, 16, 0, 0}, "LabelHDD0"},
      {form.LabelHDD1, {16, 48, 0, 0}, "LabelHDD1"},
      {form.LabelHDD2, {16, 80, 0, 0}, "LabelHDD2"},
      {form.LabelHDD3, {16, 112, 0, 0}, "LabelHDD3"},
      {form.LabelHDs, {42, 536, 0, 0}, "Physical HDs found: 1"},
  };
  for (const Place& p : sized) {
    SCOPED_TRACE(p.text.toStdString());
    auto* label = static_cast<QLabel*>(p.w);
    EXPECT_EQ(label->text(), p.text);
    EXPECT_EQ(label->pos(), p.rect.topLeft());
    EXPECT_EQ(label->size(), label->sizeHint());
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(p.text));
  }
  // The headings keep their designed size where their text fits it and grow
  // to their text where the desktop's font is larger than the designed one.
  const Place headings[] = {
      {form.LabelHD1, {96, 13, 20, 13}, "HD1"},
      {form.LabelHD2, {296, 13, 20, 13}, "HD2"},
      {form.LabelHD3, {496, 13, 20, 13}, "HD3"},
      {form.LabelHD4, {696, 13, 20, 13}, "HD4"},
  };
  for (const Place& p : headings) {
    SCOPED_TRACE(p.text.toStdString());
    auto* label = static_cast<QLabel*>(p.w);
    EXPECT_EQ(label->text(), p.text);
    EXPECT_EQ(label->pos(), p.rect.topLeft());
    EXPECT_EQ(label->size(), p.rect.size().expandedTo(label->sizeHint()));
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(p.text));
  }
  // Every component takes the form's font, which is the desktop's.
  EXPECT_FALSE(form.testAttribute(Qt::WA_SetFont));
  EXPECT_EQ(form.font(), QApplication::font());
  for (QWidget* w : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    EXPECT_FALSE(w->testAttribute(Qt::WA_SetFont)) << w->objectName().toStdString();
}

// Tab goes Close, the four panes, then Close again; Tab in a pane moves on.
TEST_F(CorvistaTest, TabOrder) {
  AddCounted(layer, 0);
  TForm1 form;
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  ASSERT_EQ(QApplication::focusWidget(), form.ButtonClose);
  QWidget* const order[] = {form.MemoResults0, form.MemoResults1, form.MemoResults2, form.MemoResults3,
                            form.ButtonClose};
  for (QWidget* next : order) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), next);
  }
  EXPECT_EQ(form.MemoResults0->toPlainText(), QStringLiteral("MemoResults0"));
}

struct ResizeRow {
  const char* name;
  QSize size;
};

void PrintTo(const ResizeRow& row, std::ostream* os) { *os << row.name; }

class CorvistaResizeRule : public CorvistaTest, public ::testing::WithParamInterface<ResizeRow> {};

// Only LabelHDs moves: it keeps its distances to the top and bottom edges and
// its centre at the same fraction of the width.
TEST_P(CorvistaResizeRule, OnlyLabelHDsMovesKeepingItsEdgesAndItsCentreFraction) {
  const QSize size = GetParam().size;
  AddCounted(layer, 0);
  TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QRect before = form.LabelHDs->geometry();
  QList<QPair<QWidget*, QRect>> others;
  for (QWidget* w : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w != form.LabelHDs) others.append({w, w->geometry()});

  form.resize(size);
  EXPECT_EVENTUALLY_EQ(form.size(), size);
  const QRect after = form.LabelHDs->geometry();
  EXPECT_EQ(after.top(), before.top());
  EXPECT_EQ(size.height() - after.bottom(), 561 - before.bottom());
  EXPECT_EQ(after.width(), before.width());
  const double centre = before.left() + before.width() / 2;
  EXPECT_EQ(after.left() + before.width() / 2, qRound(centre * size.width() / 932.0));
  for (const auto& [w, rect] : others) EXPECT_EQ(w->geometry(), rect) << w->objectName().toStdString();

  form.resize(932, 561);
  EXPECT_EVENTUALLY_EQ(form.LabelHDs->geometry(), before);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CorvistaResizeRule,
                         ::testing::Values(ResizeRow{"wider and taller", QSize(1400, 800)},
                                           ResizeRow{"narrower, a little lower", QSize(500, 556)},
                                           ResizeRow{"odd sizes", QSize(933, 563)}),
                         RowName<ResizeRow>);

// The form follows the desktop's font when it changes; labels that size
// themselves take the new size of their text, and LabelHDs its rule with it.
TEST_F(CorvistaTest, FollowsDesktopFont) {
  AddCounted(layer, 0);
  TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QFont desktop = QApplication::font();
  const auto restore = qScopeGuard([&] { QApplication::setFont(desktop); });
  const int widthBefore = form.LabelHDD0->width();
  QFont bigger = desktop;
  bigger.setPointSize(desktop.pointSize() * 2);
  QApplication::setFont(bigger);  // reaches the widgets as a posted event, as the desktop's change does
  EXPECT_EVENTUALLY_EQ(form.font().pointSize(), bigger.pointSize());
  EXPECT_EQ(form.MemoResults0->font().pointSize(), bigger.pointSize());
  EXPECT_GT(form.LabelHDD0->width(), widthBefore);
  EXPECT_EQ(form.LabelHDD0->size(), form.LabelHDD0->sizeHint());
  EXPECT_EQ(form.LabelHDs->size(), form.LabelHDs->sizeHint());
  EXPECT_EQ(form.LabelHDs->pos(), QPoint(42, 536));
  // The rule is retaken at the label's new size: its centre stays put.
  const QRect fitted = form.LabelHDs->geometry();
  form.resize(1864, 561);
  EXPECT_EVENTUALLY_EQ(form.LabelHDs->x(), 2 * (fitted.left() + fitted.width() / 2) - fitted.width() / 2);
  EXPECT_GT(form.LabelHD1->width(), 20);

  QFont small = desktop;
  small.setPixelSize(6);
  QApplication::setFont(small);
  EXPECT_EVENTUALLY_EQ(form.LabelHD1->font().pixelSize(), 6);
  EXPECT_EQ(form.LabelHD1->geometry(), QRect(96, 13, 20, 13));
  EXPECT_LT(form.LabelHDD0->width(), widthBefore);

  QApplication::setFont(desktop);
  EXPECT_EVENTUALLY_EQ(form.font(), desktop);
}

// A pane that still shows its listing is left alone; one that was typed in is
// listed again from its first line; each listing redraws the pane once.
TEST_F(CorvistaTest, PaneRewrites) {
  AddCounted(layer, 0);
  TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.TimerRepeatTimer(form.TimerRepeat);
  QPlainTextEdit* pane = form.MemoResults0;
  QScrollBar* bar = pane->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);

  bar->setValue(bar->maximum());
  form.TimerRepeatTimer(form.TimerRepeat);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(Lines(pane), ZeroListing());

  pane->setFocus();
  pane->moveCursor(QTextCursor::End);
  QTest::keyClicks(pane, "typed");
  ASSERT_TRUE(pane->toPlainText().endsWith(u"typed"));
  form.ButtonClose->setFocus();  // no blinking cursor in the pane to add paints
  QTest::qWait(50);
  PaintCounter counter;
  pane->viewport()->installEventFilter(&counter);
  form.TimerRepeatTimer(form.TimerRepeat);
  EXPECT_EQ(Lines(pane), ZeroListing());
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(pane->cursorForPosition(QPoint(4, 4)).blockNumber(), 0);
  QTest::qWait(100);
  EXPECT_EQ(counter.paints, 1);

  // New data in the reply area also reaches an untouched pane.
  counter.paints = 0;
  smart_drv::SmartReplies[0].Entries[2].Id = 194;
  smart_drv::SmartReplies[0].Entries[2].Raw[0] = 44;
  form.TimerRepeatTimer(form.TimerRepeat);
  EXPECT_EQ(Lines(pane).size(), 3);
  EXPECT_EQ(form.LabelHDD0->text(), DiskText(0, 44));
  QTest::qWait(100);
  EXPECT_EQ(counter.paints, 1);
  pane->viewport()->removeEventFilter(&counter);
}

// How the window is closed: a click on the Close button, a key on it while
// it has the focus (0: its close box instead).
struct CloseRow {
  const char* name;
  bool button;
  int key;
};

void PrintTo(const CloseRow& row, std::ostream* os) { *os << row.name; }

class CorvistaClose : public CorvistaTest, public ::testing::WithParamInterface<CloseRow> {};

TEST_P(CorvistaClose, EndsTheLoopWithStatusZeroAndHidesTheWindow) {
  const CloseRow& row = GetParam();
  AddCounted(layer, 0);
  TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  if (row.key) {
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ASSERT_EQ(QApplication::focusWidget(), form.ButtonClose);
  }
  QTimer::singleShot(0, &form, [&] {
    if (row.key)
      QTest::keyClick(QApplication::focusWidget(), Qt::Key(row.key),
                      row.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    else if (row.button)
      QTest::mouseClick(form.ButtonClose, Qt::LeftButton);
    else
      form.windowHandle()->close();
  });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  guard.start(5000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_FALSE(form.isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CorvistaClose,
    ::testing::Values(CloseRow{.name = "Close button", .button = true, .key = 0},
                      CloseRow{.name = "Return on the focused Close button", .button = true, .key = Qt::Key_Return},
                      CloseRow{
                          .name = "keypad Enter on the focused Close button", .button = true, .key = Qt::Key_Enter},
                      CloseRow{.name = "Space on the focused Close button", .button = true, .key = Qt::Key_Space},
                      CloseRow{.name = "close box", .button = false, .key = 0}),
    RowName<CloseRow>);

// The program itself, started with no display: it says it needs one and ends
// with status 1, not with Qt's abort and a core, also where the user chose
// X11 or Wayland (in the environment or on the command line, which Qt takes
// first); any other platform the user chose is not second-guessed.
struct StartRow {
  const char* name;
  QStringList environment;  // on top of a display-free one
  QStringList arguments;
  bool refused;
};

void PrintTo(const StartRow& row, std::ostream* os) { *os << row.name; }

class CorvistaWithoutDisplay : public ::testing::TestWithParam<StartRow> {};

TEST_P(CorvistaWithoutDisplay, SaysItNeedsOneAndEndsWithStatusOneUnlessThePlatformWasChosen) {
  const StartRow& row = GetParam();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM"}) env.remove(name);
  env.insert("CORVA_DRIVES", "");  // no drive: nothing real is opened
  for (const QString& setting : row.environment) env.insert(setting.section('=', 0, 0), setting.section('=', 1));
  QProcess program;
  program.setProcessEnvironment(env);
  program.start(CORVISTA_PATH, row.arguments);
  ASSERT_TRUE(program.waitForStarted());

  if (!row.refused) {
    // Refusing takes a fraction of a second; a window that is still up well
    // after that was let through.
    const bool ended = program.waitForFinished(3000);
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    program.kill();
    program.waitForFinished();
    EXPECT_FALSE(ended) << errors.toStdString();
    EXPECT_FALSE(errors.contains("needs a display")) << errors.toStdString();
    return;
  }
  ASSERT_TRUE(program.waitForFinished(60000));
  const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);  // a crash (SIGABRT) is no normal exit
  EXPECT_EQ(program.exitCode(), 1);
  EXPECT_EQ(errors.count(QRegularExpression("^corvista: needs a display \\(no X11 or Wayland display could be "
                                            "opened\\)$",
                                            QRegularExpression::MultilineOption)),
            1)
      << errors.toStdString();
  EXPECT_FALSE(errors.contains("could not connect to display")) << errors.toStdString();
  EXPECT_FALSE(errors.contains("platform plugin")) << errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Starts, CorvistaWithoutDisplay,
    ::testing::Values(StartRow{.name = "no display named", .environment = {}, .arguments = {}, .refused = true},
                      StartRow{.name = "a display that cannot be reached",
                               .environment = {"DISPLAY=:4097"},
                               .arguments = {},
                               .refused = true},
                      StartRow{.name = "a Wayland display that cannot be reached",
                               .environment = {"WAYLAND_DISPLAY=corva-test-none", "XDG_SESSION_TYPE=wayland"},
                               .arguments = {},
                               .refused = true},
                      StartRow{.name = "the user chose X11",
                               .environment = {"QT_QPA_PLATFORM=xcb"},
                               .arguments = {},
                               .refused = true},
                      StartRow{.name = "the user chose Wayland",
                               .environment = {"QT_QPA_PLATFORM=wayland"},
                               .arguments = {},
                               .refused = true},
                      StartRow{.name = "the user chose Wayland, then X11",
                               .environment = {"QT_QPA_PLATFORM=wayland;xcb"},
                               .arguments = {},
                               .refused = true},
                      StartRow{.name = "the user chose X11 on the command line",
                               .environment = {},
                               .arguments = {"-platform", "xcb"},
                               .refused = true},
                      StartRow{.name = "the user chose Wayland on the command line, with two dashes",
                               .environment = {},
                               .arguments = {"--platform", "wayland"},
                               .refused = true},
                      StartRow{.name = "the command line's X11 over the environment's offscreen",
                               .environment = {"QT_QPA_PLATFORM=offscreen"},
                               .arguments = {"-platform", "xcb"},
                               .refused = true},
                      StartRow{.name = "the user chose offscreen",
                               .environment = {"QT_QPA_PLATFORM=offscreen"},
                               .arguments = {},
                               .refused = false},
                      StartRow{.name = "the user chose it on the command line",
                               .environment = {},
                               .arguments = {"-platform", "offscreen"},
                               .refused = false},
                      StartRow{.name = "the command line's offscreen over the environment's X11",
                               .environment = {"QT_QPA_PLATFORM=xcb"},
                               .arguments = {"-platform", "offscreen"},
                               .refused = false}),
    RowName<StartRow>);

}  // namespace
