#include "display/CorvaneForm.h"

#include <QCoreApplication>
#include <QFont>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <string>

#include "shell/app_title.h"
#include "shell/form_rules.h"
#include "shell/message_box.h"
#include "smart_drv/smart_drv.h"
#include "win/device_names.h"
#include "win/win_device.h"

TForm1* Form1 = nullptr;

QString ApplicationTitle() { return shell::DefaultApplicationTitle(QCoreApplication::applicationFilePath()); }

namespace {

using shell::Label;

Label* MakeLabel(QWidget* form, int left, int top, int width, int height, const QString& text) {
  auto* label = new Label(text, form);
  label->setGeometry(left, top, width, height);
  label->SetAutoSize(true);
  return label;
}

// The headings keep their designed size, which fits "HD1" in the designed
// font; in the desktop's font, often larger, they grow just enough to stay
// legible instead of cutting off the digit.
Label* MakeHeading(QWidget* form, int left, const QString& text) {
  auto* label = new Label(text, form);
  label->setGeometry(left, 13, 20, 13);
  label->SetNeverCut(true);
  return label;
}

QPlainTextEdit* MakePane(QWidget* form, int left, const QString& text) {
  auto* pane = new QPlainTextEdit(text, form);
  pane->setGeometry(left, 32, 177, 481);
  pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  pane->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  pane->setReadOnly(false);
  // Tab moves on to the next control, as in the class library's panes, which
  // take no tab characters.
  pane->setTabChangesFocus(true);
  return pane;
}

// "[%.3d] = %.3d, %.3d": every value lies in 0..255, so every field has three digits.
constexpr int kLineLength = 16;

void PutThreeDigits(QChar* at, unsigned value) {
  at[0] = QChar(u'0' + value / 100);
  at[1] = QChar(u'0' + value / 10 % 10);
  at[2] = QChar(u'0' + value % 10);
}

// One slot's listing as the pane's whole text: the lines of entries 0, 1, ...
// up to and including the first of id 194, all 256 when there is none.
std::uint8_t BuildListing(const smart_drv::TReplyArea& area, QString& text) {
  text.resize(smart_drv::kEntryCount * (kLineLength + 1));
  QChar* out = text.data();
  QChar* const begin = out;
  std::uint8_t temperature = 0;
  for (int i = 0; i < smart_drv::kEntryCount; ++i) {
    const smart_drv::AttributeEntry& entry = area.Entries[i];
    if (i > 0) *out++ = u'\n';
    *out++ = u'[';
    PutThreeDigits(out, static_cast<unsigned>(i));
    out += 3;
    for (char16_t c : std::u16string_view(u"] = ")) *out++ = c;
    PutThreeDigits(out, entry.Id);
    out += 3;
    *out++ = u',';
    *out++ = u' ';
    PutThreeDigits(out, entry.Raw[0]);
    out += 3;
    if (entry.Id == smart_drv::kTemperatureId) {
      temperature = entry.Raw[0];
      break;
    }
  }
  text.truncate(out - begin);
  return temperature;
}

}  // namespace

// A sizeable window with system menu, minimise and maximise boxes.
TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Form1"));
  resize(932, 561);  // the client area; the frame comes on top
  setBackgroundRole(QPalette::Button);
  setForegroundRole(QPalette::WindowText);
  QFont designed(QStringLiteral("Tahoma"));
  designed.setPointSize(8);
  setFont(designed);

  // Components in the order of their fields; so the Close button comes before
  // the panes in the focus chain and takes the focus when the window opens.
  TimerRepeat = new QTimer(this);
  LabelHDD0 = MakeLabel(this, 16, 16, 52, 13, QStringLiteral("LabelHDD0"));
  LabelHDD1 = MakeLabel(this, 16, 48, 52, 13, QStringLiteral("LabelHDD1"));
  ButtonClose = new shell::Button(QStringLiteral("Close"), this);
  ButtonClose->setGeometry(835, 528, 89, 25);
  MemoResults0 = MakePane(this, 96, QStringLiteral("MemoResults0"));
  MemoResults1 = MakePane(this, 296, QStringLiteral("MemoResults1"));
  LabelHDs = MakeLabel(this, 42, 536, 44, 13, QStringLiteral("LabelHDs"));
  LabelHDD2 = MakeLabel(this, 16, 80, 52, 13, QStringLiteral("LabelHDD2"));
  LabelHDD3 = MakeLabel(this, 16, 112, 52, 13, QStringLiteral("LabelHDD3"));
  MemoResults2 = MakePane(this, 496, QStringLiteral("MemoResults2"));
  MemoResults3 = MakePane(this, 696, QStringLiteral("MemoResults3"));
  LabelHD1 = MakeHeading(this, 96, QStringLiteral("HD1"));
  LabelHD2 = MakeHeading(this, 296, QStringLiteral("HD2"));
  LabelHD3 = MakeHeading(this, 496, QStringLiteral("HD3"));
  LabelHD4 = MakeHeading(this, 696, QStringLiteral("HD4"));

  setTabOrder(ButtonClose, MemoResults0);
  setTabOrder(MemoResults0, MemoResults1);
  setTabOrder(MemoResults1, MemoResults2);
  setTabOrder(MemoResults2, MemoResults3);

  anchors_ = new shell::Anchors(this);
  anchors_->Set(LabelHDs, shell::kAnchorTop | shell::kAnchorBottom);

  QPlainTextEdit* const panes[] = {MemoResults0, MemoResults1, MemoResults2, MemoResults3};
  for (std::size_t i = 0; i < panes_.size(); ++i) {
    connect(panes[i]->document(), &QTextDocument::contentsChanged, this, [this, i] {
      if (!listing_) panes_[i].edited = true;
    });
  }

  connect(ButtonClose, &QPushButton::clicked, this, [this] { ButtonCloseClick(ButtonClose); });
  connect(TimerRepeat, &QTimer::timeout, this, [this] { TimerRepeatTimer(TimerRepeat); });
  TimerRepeat->setInterval(1000);
  TimerRepeat->start();

  FormCreate(this);
}

void TForm1::FormCreate(QObject*) {
  shell::UseDesktopFont(this);
  DriveCount = CountPhysicalDrives();
  LabelHDs->SetText(QStringLiteral("Physical HDs found: %1").arg(DriveCount));
  smart_drv::ReadSmartData();
  for (std::int32_t slot = 0; slot < smart_drv::kSlotCount; ++slot)
    if (smart_drv::DriveHandles[slot] != win::INVALID_HANDLE_VALUE) GetDriveTemp(slot);
}

std::int32_t TForm1::CountPhysicalDrives() {
  using namespace shell;
  using namespace win;
  std::int32_t n = 0;
  for (;;) {
    const DriveDeviceName name(kPhysicalDriveCaps, n);
    const HANDLE drive = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (drive == INVALID_HANDLE_VALUE) break;
    CloseHandle(drive);
    ++n;
  }
  // Nothing has run since the failed open of drive 0, so the last error is its own.
  if (n == 0) ShowMessage(nullptr, ApplicationTitle(), QString::number(GetLastError()));
  return n;
}

int TForm1::PaneOf(std::int32_t slot) { return slot == 1 || slot == 2 || slot == 3 ? slot : 0; }

std::uint8_t TForm1::GetDriveTemp(std::int32_t slot) {
  QString listing;
  std::uint8_t temperature = 0;
  // There are four reply areas; any other slot has no entries to list.
  if (slot >= 0 && slot < smart_drv::kSlotCount) temperature = BuildListing(smart_drv::SmartReplies[slot], listing);
  ShowListing(PaneOf(slot), listing);
  return temperature;
}

void TForm1::ShowListing(int index, const QString& listing) {
  QPlainTextEdit* const panes[] = {MemoResults0, MemoResults1, MemoResults2, MemoResults3};
  QPlainTextEdit* const pane = panes[index];
  PaneState& state = panes_[index];
  // A pane that already shows exactly this listing, untouched since, is left
  // alone: re-setting it would cost a full re-layout every second for nothing,
  // and would throw the reader back to the first line.
  if (!state.edited && state.listed == listing) return;
  // The whole listing goes in as one text, so the pane lays out and redraws once.
  listing_ = true;
  pane->setPlainText(listing);
  listing_ = false;
  state.listed = listing;
  state.edited = false;
}

void TForm1::TimerRepeatTimer(QObject*) {
  Label* const labels[] = {LabelHDD0, LabelHDD1, LabelHDD2, LabelHDD3};
  for (std::int32_t slot = 0; slot < 4; ++slot) {
    const std::uint8_t t = GetDriveTemp(slot);
    QString text = QStringLiteral("Disk %1: %2").arg(slot).arg(t);
    text += QStringView(u" \u00B0C");  // a blank, the degree sign, C
    labels[slot]->SetText(text);
  }
}

void TForm1::ButtonCloseClick(QObject*) { close(); }
