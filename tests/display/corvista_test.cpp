// Corvista's window against a fake device layer, on the offscreen platform:
// start-up, the drive count, the listings, the labels, the layout and the end.
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "display/CorvaneForm.h"
#include "shell/form_rules.h"
#include "shell/message_box.h"
#include "smart_drv/smart_drv.h"
#include "tests/support/fake_device_layer.h"

namespace {

using corva_test::FakeDeviceLayer;
using corva_test::FakeDrive;
using corva_test::Sector;
using platform::INVALID_HANDLE_VALUE;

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

// The drive count probe and the SMART module use different device names, so a
// test can make the count and the set of open slots differ.
void AddSlot(FakeDeviceLayer& layer, int slot, Sector data) {
  FakeDrive drive;
  drive.data = data;
  layer.drives[corva_test::PhysicalDrive(slot)] = drive;
}
void AddCounted(FakeDeviceLayer& layer, int n) { layer.drives[CountName(n)] = FakeDrive{}; }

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
platform::Label* TempLabel(TForm1& f, int i) {
  platform::Label* const labels[] = {f.LabelHDD0, f.LabelHDD1, f.LabelHDD2, f.LabelHDD3};
  return labels[i];
}

QString DiskText(int slot, int t) { return QStringLiteral("Disk %1: %2 ").arg(slot).arg(t) + QChar(0x00B0) + u'C'; }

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

}  // namespace

class CorvistaTest : public QObject {
  Q_OBJECT

  FakeDeviceLayer* layer = nullptr;
  std::unique_ptr<platform::ScopedDeviceLayer> scoped;
  platform::MessageHandler messageHandler;
  std::unique_ptr<platform::ScopedMessageHandler> useMessageHandler;
  std::vector<Message> messages;

 private slots:
  void init() {
    // The module's tables start at zero in the program; each test starts so too.
    std::fill(std::begin(smart_drv::DriveHandles), std::end(smart_drv::DriveHandles), 0);
    std::memset(smart_drv::SmartReplies, 0, sizeof smart_drv::SmartReplies);
    layer = new FakeDeviceLayer;
    scoped = std::make_unique<platform::ScopedDeviceLayer>(*layer);
    messages.clear();
    messageHandler = [this](const QString& title, const QString& text) {
      int opens = static_cast<int>(layer->CallsOf(corva_test::Call::Open).size());
      bool shown = false, desktopFont = false;
      QString hds;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        shown = shown || w->isVisible();
        if (auto* f = qobject_cast<TForm1*>(w)) {
          hds = f->LabelHDs->text();
          desktopFont = !f->testAttribute(Qt::WA_SetFont) && f->font().family() != u"Tahoma";
        }
      }
      messages.push_back({title, text, hds, opens, shown, desktopFont});
    };
    useMessageHandler = std::make_unique<platform::ScopedMessageHandler>(messageHandler);
  }

  void cleanup() {
    useMessageHandler.reset();
    scoped.reset();
    delete layer;
    layer = nullptr;
  }

  // Slots 1 and 3 open: start-up lists just their panes; the first tick lists
  // all four and sets the labels; no tick reads the drives again.
  void startupListsOpenSlotsAndTickListsAll() {
    AddCounted(*layer, 0);
    AddSlot(*layer, 1, DataSector({{0, 1, 9}, {1, 9, 200}, {2, 194, 41}, {3, 194, 99}}));
    AddSlot(*layer, 3, DataSector({{0, 5, 1}, {4, 194, 38}}));
    TForm1 form;

    QVERIFY(form.TimerRepeat->isActive());
    QCOMPARE(form.TimerRepeat->interval(), 1000);
    QCOMPARE(form.MemoResults0->toPlainText(), QStringLiteral("MemoResults0"));
    QCOMPARE(form.MemoResults2->toPlainText(), QStringLiteral("MemoResults2"));
    QCOMPARE(Lines(form.MemoResults1), QStringList({"[000] = 001, 009", "[001] = 009, 200", "[002] = 194, 041"}));
    QCOMPARE(Lines(form.MemoResults3), ExpectedLines(smart_drv::SmartReplies[3]));
    QCOMPARE(Lines(form.MemoResults3).size(), 5);
    for (int i = 0; i < 4; ++i) QCOMPARE(TempLabel(form, i)->text(), QStringLiteral("LabelHDD%1").arg(i));
    QCOMPARE(form.LabelHDs->text(), QStringLiteral("Physical HDs found: 1"));
    QCOMPARE(form.DriveCount, 1);
    QVERIFY(messages.empty());

    const std::size_t callsAtStart = layer->calls.size();
    form.TimerRepeatTimer(form.TimerRepeat);
    form.TimerRepeatTimer(form.TimerRepeat);
    QCOMPARE(layer->calls.size(), callsAtStart);
    QCOMPARE(Lines(form.MemoResults0), ZeroListing());
    QCOMPARE(Lines(form.MemoResults2), ZeroListing());
    QCOMPARE(Lines(form.MemoResults1).size(), 3);
    QCOMPARE(Lines(form.MemoResults3).size(), 5);
    const int temps[] = {0, 41, 0, 38};
    for (int i = 0; i < 4; ++i) QCOMPARE(TempLabel(form, i)->text(), DiskText(i, temps[i]));
  }

  // The timer really ticks from the event loop once a second.
  void timerTicksFromTheEventLoop() {
    AddCounted(*layer, 0);
    TForm1 form;
    QCOMPARE(form.LabelHDD2->text(), QStringLiteral("LabelHDD2"));
    QSignalSpy ticks(form.TimerRepeat, &QTimer::timeout);
    QVERIFY(ticks.wait(2500));
    QCOMPARE(form.LabelHDD2->text(), DiskText(2, 0));
    QCOMPARE(Lines(form.MemoResults2), ZeroListing());
  }

  void listing_data() {
    QTest::addColumn<int>("slot");
    QTest::addColumn<QList<int>>("entries");  // index, id, raw0, ...
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("temperature");
    QTest::newRow("194 at entry 0") << 0 << QList<int>{0, 194, 41, 1, 194, 50} << 1 << 41;
    QTest::newRow("194 first at entry 9") << 1 << QList<int>{0, 1, 5, 9, 194, 38, 10, 5, 5} << 10 << 38;
    QTest::newRow("194 twice: the first stops") << 2 << QList<int>{3, 194, 30, 40, 194, 50} << 4 << 30;
    QTest::newRow("after ten empty entries") << 3 << QList<int>{10, 194, 33} << 11 << 33;
    QTest::newRow("no 194: all 256") << 0 << QList<int>{0, 190, 28, 1, 9, 7} << 256 << 0;
    QTest::newRow("194 at the last entry") << 1 << QList<int>{255, 194, 27} << 256 << 27;
    QTest::newRow("raw 255, no limit") << 2 << QList<int>{5, 194, 255} << 6 << 255;
    QTest::newRow("raw 7 listed as 007") << 3 << QList<int>{0, 194, 7} << 1 << 7;
  }

  // GetDriveTemp lists up to the first 194 and gives its raw byte 0; the label
  // of the slot shows the plain number with a blank before the degree sign.
  void listing() {
    QFETCH(int, slot);
    QFETCH(QList<int>, entries);
    QFETCH(int, lines);
    QFETCH(int, temperature);
    AddCounted(*layer, 0);
    TForm1 form;
    smart_drv::TReplyArea& area = smart_drv::SmartReplies[slot];
    for (qsizetype k = 0; k + 2 < entries.size(); k += 3) {
      area.Entries[entries[k]].Id = static_cast<std::uint8_t>(entries[k + 1]);
      area.Entries[entries[k]].Raw[0] = static_cast<std::uint8_t>(entries[k + 2]);
    }
    // The other raw bytes and fields neither show nor count.
    for (auto& e : area.Entries) {
      std::fill(e.Raw + 1, e.Raw + 6, 0xEE);
      e.Value = 0x77;
      e.Reserved = 0x66;
    }

    QCOMPARE(int(form.GetDriveTemp(slot)), temperature);
    const QStringList listed = Lines(Pane(form, slot));
    QCOMPARE(listed.size(), lines);
    QCOMPARE(listed, ExpectedLines(area));
    for (const QString& line : listed) QCOMPARE(line.size(), 16);

    form.TimerRepeatTimer(form.TimerRepeat);
    QCOMPARE(TempLabel(form, slot)->text(), DiskText(slot, temperature));
    QCOMPARE(Lines(Pane(form, slot)), listed);
  }

  void paneChoice_data() {
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("pane");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("2") << 2 << 2;
    QTest::newRow("3") << 3 << 3;
    QTest::newRow("4") << 4 << 0;
    QTest::newRow("-1") << -1 << 0;
    QTest::newRow("INT_MAX") << INT_MAX << 0;
    QTest::newRow("INT_MIN") << INT_MIN << 0;
  }

  // Slots 1 to 3 have their own panes, every other number the first; a slot
  // outside 0..3 has no reply area, so its call lists nothing and gives 0
  // (under the address sanitizer, any read beyond the four areas would stop here).
  void paneChoice() {
    QFETCH(int, slot);
    QFETCH(int, pane);
    AddCounted(*layer, 0);
    TForm1 form;
    for (auto& area : smart_drv::SmartReplies) area.Entries[0] = {194, {}, 0, 0, {50, 0, 0, 0, 0, 0}, 0};
    const bool inRange = slot >= 0 && slot <= 3;

    QCOMPARE(int(form.GetDriveTemp(slot)), inRange ? 50 : 0);
    for (int i = 0; i < 4; ++i) {
      const QString text = Pane(form, i)->toPlainText();
      if (i != pane)
        QCOMPARE(text, QStringLiteral("MemoResults%1").arg(i));
      else
        QCOMPARE(text, inRange ? QStringLiteral("[000] = 194, 050") : QString());
    }
  }

  void driveCount_data() {
    QTest::addColumn<QList<int>>("counted");  // numbers that open for the count
    QTest::addColumn<QList<int>>("opened");   // slots the module opens
    QTest::addColumn<int>("count");
    QTest::newRow("none, access denied") << QList<int>{} << QList<int>{2} << 0;
    QTest::newRow("0 and 2 but not 1") << QList<int>{0, 2} << QList<int>{0, 2} << 1;
    QTest::newRow("six") << QList<int>{0, 1, 2, 3, 4, 5} << QList<int>{0, 1, 2, 3, 4, 5} << 6;
  }

  // The count opens "\\.\PHYSICALDRIVE" + n for reading, closes each at once and
  // stops at the first that does not open; with none, the box shows only the
  // error number, before anything else; the listing follows the open slots.
  void driveCount() {
    QFETCH(QList<int>, counted);
    QFETCH(QList<int>, opened);
    QFETCH(int, count);
    layer->openError = 13;
    for (int n : counted) AddCounted(*layer, n);
    for (int s : opened) AddSlot(*layer, s, DataSector({{0, 194, 30 + s}}));
    TForm1 form;

    QCOMPARE(form.DriveCount, count);
    QCOMPARE(form.LabelHDs->text(), QStringLiteral("Physical HDs found: %1").arg(count));
    const auto& calls = layer->calls;
    for (int n = 0; n <= count; ++n) {
      const corva_test::Call& open = calls.at(2 * n);
      QCOMPARE(open.kind, corva_test::Call::Open);
      QVERIFY(open.name == CountName(n));
      QCOMPARE(open.access, platform::GENERIC_READ);
      QCOMPARE(open.share, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
      QCOMPARE(open.disposition, platform::OPEN_EXISTING);
      QCOMPARE(open.flags, platform::FILE_ATTRIBUTE_NORMAL);
      if (n < count) {
        QCOMPARE(calls.at(2 * n + 1).kind, corva_test::Call::Close);
        QCOMPARE(calls.at(2 * n + 1).handle, open.handle);
      } else {
        QCOMPARE(open.handle, INVALID_HANDLE_VALUE);
      }
    }
    if (count == 0) {
      QCOMPARE(messages.size(), std::size_t{1});
      QCOMPARE(messages[0].text, QStringLiteral("13"));
      QCOMPARE(messages[0].title, QStringLiteral("corvista_test"));
      QCOMPARE(messages[0].opensBefore, 1);
      QCOMPARE(messages[0].labelHDs, QStringLiteral("LabelHDs"));
      QVERIFY(!messages[0].windowShown);
      QVERIFY(messages[0].desktopFont);
    } else {
      QVERIFY(messages.empty());
    }
    // Only slots 0 to 3 are read, and every one that opened is listed at start.
    for (const corva_test::Call& c : layer->CallsOf(corva_test::Call::Open))
      QVERIFY(c.name.find(u"PhysicalDrive") == std::u16string::npos || c.name < corva_test::PhysicalDrive(4));
    for (int s = 0; s < 4; ++s) {
      const bool open = opened.contains(s);
      QCOMPARE(smart_drv::DriveHandles[s] != INVALID_HANDLE_VALUE, open);
      QCOMPARE(Pane(form, s)->toPlainText(),
               open ? QString::asprintf("[000] = 194, %.3d", 30 + s) : QStringLiteral("MemoResults%1").arg(s));
    }
  }

  // A tick inside the start-up box lists the still empty reply areas; start-up
  // then lists the slots that opened over it. The box is the real, modal one.
  void tickInsideMessageBox() {
    messageHandler = {};  // the real box
    layer->openError = 2;
    AddSlot(*layer, 1, DataSector({{0, 9, 1}, {1, 194, 38}}));

    QStringList pane1InBox;
    QString label1InBox, boxText, boxTitle;
    bool modal = false;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    connect(&poll, &QTimer::timeout, [&] {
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

    QCOMPARE(boxText, QStringLiteral("2"));
    QCOMPARE(boxTitle, QStringLiteral("corvista_test"));
    QVERIFY(modal);
    QCOMPARE(label1InBox, DiskText(1, 0));
    QCOMPARE(pane1InBox, ZeroListing());
    QCOMPARE(Lines(form.MemoResults1), QStringList({"[000] = 009, 001", "[001] = 194, 038"}));
    QCOMPARE(Lines(form.MemoResults0), ZeroListing());
    QCOMPARE(form.LabelHDD1->text(), DiskText(1, 0));
    QCOMPARE(form.LabelHDs->text(), QStringLiteral("Physical HDs found: 0"));
  }

  void windowDescription() {
    AddCounted(*layer, 0);
    TForm1 form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(form.size(), QSize(932, 561));
    QVERIFY(form.isWindow());
    QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(form.windowFlags() & Qt::WindowMaximizeButtonHint);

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
      QCOMPARE(p.w->geometry(), p.rect);
      if (auto* label = qobject_cast<QLabel*>(p.w)) QCOMPARE(label->text(), p.text);
      if (auto* button = qobject_cast<QPushButton*>(p.w)) QCOMPARE(button->text(), p.text);
      if (auto* pane = qobject_cast<QPlainTextEdit*>(p.w)) {
        QCOMPARE(Lines(pane), QStringList{p.text});
        QCOMPARE(pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(!pane->isReadOnly());
        QCOMPARE(pane->lineWrapMode(), QPlainTextEdit::WidgetWidth);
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
      auto* label = static_cast<QLabel*>(p.w);
      QCOMPARE(label->text(), p.text);
      QCOMPARE(label->pos(), p.rect.topLeft());
      QCOMPARE(label->size(), label->sizeHint());
      QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(p.text));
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
      auto* label = static_cast<QLabel*>(p.w);
      QCOMPARE(label->text(), p.text);
      QCOMPARE(label->pos(), p.rect.topLeft());
      QCOMPARE(label->size(), p.rect.size().expandedTo(label->sizeHint()));
      QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(p.text));
    }
    // Every component takes the form's font, which is the desktop's.
    QVERIFY(!form.testAttribute(Qt::WA_SetFont));
    QCOMPARE(form.font(), QApplication::font());
    for (QWidget* w : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      QVERIFY(!w->testAttribute(Qt::WA_SetFont));
  }

  // Tab goes Close, the four panes, then Close again; Tab in a pane moves on.
  void tabOrder() {
    AddCounted(*layer, 0);
    TForm1 form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), form.ButtonClose);
    QWidget* const order[] = {form.MemoResults0, form.MemoResults1, form.MemoResults2, form.MemoResults3,
                              form.ButtonClose};
    for (QWidget* next : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
    QCOMPARE(form.MemoResults0->toPlainText(), QStringLiteral("MemoResults0"));
  }

  void resizeRule_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("wider and taller") << QSize(1400, 800);
    QTest::newRow("narrower, a little lower") << QSize(500, 556);
    QTest::newRow("odd sizes") << QSize(933, 563);
  }

  // Only LabelHDs moves: it keeps its distances to the top and bottom edges and
  // its centre at the same fraction of the width.
  void resizeRule() {
    QFETCH(QSize, size);
    AddCounted(*layer, 0);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect before = form.LabelHDs->geometry();
    QList<QPair<QWidget*, QRect>> others;
    for (QWidget* w : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (w != form.LabelHDs) others.append({w, w->geometry()});

    form.resize(size);
    QTRY_COMPARE(form.size(), size);
    const QRect after = form.LabelHDs->geometry();
    QCOMPARE(after.top(), before.top());
    QCOMPARE(size.height() - after.bottom(), 561 - before.bottom());
    QCOMPARE(after.width(), before.width());
    const double centre = before.left() + before.width() / 2;
    QCOMPARE(after.left() + before.width() / 2, qRound(centre * size.width() / 932.0));
    for (const auto& [w, rect] : others) QCOMPARE(w->geometry(), rect);

    form.resize(932, 561);
    QTRY_COMPARE(form.LabelHDs->geometry(), before);
  }

  // The form follows the desktop's font when it changes; labels that size
  // themselves take the new size of their text, and LabelHDs its rule with it.
  void followsDesktopFont() {
    AddCounted(*layer, 0);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QFont desktop = QApplication::font();
    const auto restore = qScopeGuard([&] { QApplication::setFont(desktop); });
    const int widthBefore = form.LabelHDD0->width();
    QFont bigger = desktop;
    bigger.setPointSize(desktop.pointSize() * 2);
    QApplication::setFont(bigger);  // reaches the widgets as a posted event, as the desktop's change does
    QTRY_COMPARE(form.font().pointSize(), bigger.pointSize());
    QCOMPARE(form.MemoResults0->font().pointSize(), bigger.pointSize());
    QVERIFY(form.LabelHDD0->width() > widthBefore);
    QCOMPARE(form.LabelHDD0->size(), form.LabelHDD0->sizeHint());
    QCOMPARE(form.LabelHDs->size(), form.LabelHDs->sizeHint());
    QCOMPARE(form.LabelHDs->pos(), QPoint(42, 536));
    // The rule is retaken at the label's new size: its centre stays put.
    const QRect fitted = form.LabelHDs->geometry();
    form.resize(1864, 561);
    QTRY_COMPARE(form.LabelHDs->x(), 2 * (fitted.left() + fitted.width() / 2) - fitted.width() / 2);
    QVERIFY(form.LabelHD1->width() > 20);

    QFont small = desktop;
    small.setPixelSize(6);
    QApplication::setFont(small);
    QTRY_COMPARE(form.LabelHD1->font().pixelSize(), 6);
    QCOMPARE(form.LabelHD1->geometry(), QRect(96, 13, 20, 13));
    QVERIFY(form.LabelHDD0->width() < widthBefore);

    QApplication::setFont(desktop);
    QTRY_COMPARE(form.font(), desktop);
  }

  // A pane that still shows its listing is left alone; one that was typed in is
  // listed again from its first line; each listing redraws the pane once.
  void paneRewrites() {
    AddCounted(*layer, 0);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.TimerRepeatTimer(form.TimerRepeat);
    QPlainTextEdit* pane = form.MemoResults0;
    QScrollBar* bar = pane->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);

    bar->setValue(bar->maximum());
    form.TimerRepeatTimer(form.TimerRepeat);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(Lines(pane), ZeroListing());

    pane->setFocus();
    pane->moveCursor(QTextCursor::End);
    QTest::keyClicks(pane, "typed");
    QVERIFY(pane->toPlainText().endsWith(u"typed"));
    form.ButtonClose->setFocus();  // no blinking cursor in the pane to add paints
    QTest::qWait(50);
    PaintCounter counter;
    pane->viewport()->installEventFilter(&counter);
    form.TimerRepeatTimer(form.TimerRepeat);
    QCOMPARE(Lines(pane), ZeroListing());
    QCOMPARE(bar->value(), 0);
    QCOMPARE(pane->cursorForPosition(QPoint(4, 4)).blockNumber(), 0);
    QTest::qWait(100);
    QCOMPARE(counter.paints, 1);

    // New data in the reply area also reaches an untouched pane.
    counter.paints = 0;
    smart_drv::SmartReplies[0].Entries[2].Id = 194;
    smart_drv::SmartReplies[0].Entries[2].Raw[0] = 44;
    form.TimerRepeatTimer(form.TimerRepeat);
    QCOMPARE(Lines(pane).size(), 3);
    QCOMPARE(form.LabelHDD0->text(), DiskText(0, 44));
    QTest::qWait(100);
    QCOMPARE(counter.paints, 1);
    pane->viewport()->removeEventFilter(&counter);
  }

  // How the window is closed: a click on the Close button, a key on it while
  // it has the focus (0: its close box instead).
  void closeEndsTheLoop_data() {
    QTest::addColumn<bool>("button");
    QTest::addColumn<int>("key");
    QTest::newRow("Close button") << true << 0;
    QTest::newRow("Return on the focused Close button") << true << int(Qt::Key_Return);
    QTest::newRow("keypad Enter on the focused Close button") << true << int(Qt::Key_Enter);
    QTest::newRow("Space on the focused Close button") << true << int(Qt::Key_Space);
    QTest::newRow("close box") << false << 0;
  }

  void closeEndsTheLoop() {
    QFETCH(bool, button);
    QFETCH(int, key);
    AddCounted(*layer, 0);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    if (key) {
      form.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&form));
      QCOMPARE(QApplication::focusWidget(), form.ButtonClose);
    }
    QTimer::singleShot(0, &form, [&] {
      if (key)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
      else if (button)
        QTest::mouseClick(form.ButtonClose, Qt::LeftButton);
      else
        form.windowHandle()->close();
    });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!form.isVisible());
  }

  // The program itself, started with no display: it says it needs one and ends
  // with status 1, not with Qt's abort and a core; a platform the user chose
  // is not second-guessed.
  void withoutDisplay_data() {
    QTest::addColumn<QStringList>("environment");  // on top of a display-free one
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("refused");
    QTest::newRow("no display named") << QStringList{} << QStringList{} << true;
    QTest::newRow("a display that cannot be reached") << QStringList{"DISPLAY=:4097"} << QStringList{} << true;
    QTest::newRow("a Wayland display that cannot be reached")
        << QStringList{"WAYLAND_DISPLAY=corva-test-none", "XDG_SESSION_TYPE=wayland"} << QStringList{} << true;
    QTest::newRow("the user chose offscreen") << QStringList{"QT_QPA_PLATFORM=offscreen"} << QStringList{} << false;
    QTest::newRow("the user chose it on the command line")
        << QStringList{} << QStringList{"-platform", "offscreen"} << false;
  }

  void withoutDisplay() {
    QFETCH(QStringList, environment);
    QFETCH(QStringList, arguments);
    QFETCH(bool, refused);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM"}) env.remove(name);
    env.insert("CORVA_DRIVES", "");  // no drive: nothing real is opened
    for (const QString& setting : environment) env.insert(setting.section('=', 0, 0), setting.section('=', 1));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(CORVISTA_PATH, arguments);
    QVERIFY(program.waitForStarted());

    if (!refused) {
      // Refusing takes a fraction of a second; a window that is still up well
      // after that was let through.
      const bool ended = program.waitForFinished(3000);
      const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
      program.kill();
      program.waitForFinished();
      QVERIFY2(!ended, qPrintable(errors));
      QVERIFY2(!errors.contains("needs a display"), qPrintable(errors));
      return;
    }
    QVERIFY(program.waitForFinished(60000));
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);  // a crash (SIGABRT) is no normal exit
    QCOMPARE(program.exitCode(), 1);
    QCOMPARE(errors.count(QRegularExpression("^corvista: needs a display \\(no X11 or Wayland display could be "
                                             "opened\\)$",
                                             QRegularExpression::MultilineOption)),
             1);
    QVERIFY2(!errors.contains("could not connect to display"), qPrintable(errors));
    QVERIFY2(!errors.contains("platform plugin"), qPrintable(errors));
  }
};

QTEST_MAIN(CorvistaTest)
#include "corvista_test.moc"
