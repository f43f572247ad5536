#include "reporter/CorvalogForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFont>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <string>

#include "reporter/report_file.h"
#include "shell/form_rules.h"
#include "shell/local_time.h"
#include "shell/message_box.h"
#include "smart_drv/smart_drv.h"
#include "win/device_names.h"
#include "win/win_device.h"

static void InitCorvalogResources() { Q_INIT_RESOURCE(corvalog); }

using namespace shell;
using namespace win;

TApplication Application;
TFormCorvalog* FormCorvalog = nullptr;

namespace {

constexpr int kReportInterval = 60000;
constexpr char kReportFile[] = "disk-temps.dat";

QString TwoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// At most 127 units and the terminating zero; the rest of the field cleared.
void CopyTip(char16_t (&tip)[128], const QString& text) {
  const auto length = std::min<qsizetype>(text.size(), 127);
  std::fill(std::begin(tip), std::end(tip), u'\0');
  std::copy_n(reinterpret_cast<const char16_t*>(text.utf16()), length, tip);
}

}  // namespace

bool FindCmdLineSwitch(const QStringList& arguments, const QString& name) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument.isEmpty() || (argument[0] != u'-' && argument[0] != u'/')) continue;
    if (QStringView(argument).mid(1).compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

QString SysErrorMessage(DWORD code) { return TrimErrorText(QString::fromStdU16String(SystemErrorText(code))); }

QString TrimErrorText(QString text) {
  while (!text.isEmpty()) {
    const QChar last = text.back();
    if (!last.isSpace() && last.category() != QChar::Other_Control && last != u'.') break;
    text.chop(1);
  }
  return text;
}

std::uint8_t DriveTemperature(int slot) { return smart_drv::Temperature(smart_drv::SmartReplies[slot]); }

QIcon LoadApplicationIcon() {
  InitCorvalogResources();
  return QIcon(QStringLiteral(":/corvalog/corvalog.png"));
}

TFormCorvalog::TFormCorvalog(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      icon_(LoadApplicationIcon()) {
  setObjectName(QStringLiteral("FormCorvalog"));
  setWindowTitle(QStringLiteral("Corvalog"));
  move(0, 0);
  resize(277, 81);
  QFont designed(QStringLiteral("Tahoma"));
  designed.setPixelSize(11);
  setFont(designed);
  setWindowState(Qt::WindowMinimized);

  // A QTimer starts stopped, at 0 ms; the window's timer is armed while the window is built.
  TimerRepeat = new QTimer(this);
  TimerRepeat->setInterval(1000);
  connect(TimerRepeat, &QTimer::timeout, this, [this] { TimerRepeatTimer(TimerRepeat); });

  ButtonClose = new Button(QStringLiteral("Close"), this);
  ButtonClose->setGeometry(180, 48, 89, 25);
  connect(ButtonClose, &QPushButton::clicked, this, [this] { ButtonCloseClick(ButtonClose); });

  LabelHDs = new Label(QStringLiteral("LabelHDs"), this);
  LabelHDs->move(8, 8);
  LabelHDs->SetAutoSize(true);

  PopupMenu = new QMenu(this);
  PopUpHide = PopupMenu->addAction(QStringLiteral("Hide Corvalog"));
  PopUpShow = PopupMenu->addAction(QStringLiteral("Show Corvalog"));
  N1 = PopupMenu->addSeparator();
  PopUpExit = PopupMenu->addAction(QStringLiteral("Exit"));
  connect(PopUpHide, &QAction::triggered, this, [this] { PopUpHideClick(PopUpHide); });
  connect(PopUpShow, &QAction::triggered, this, [this] { PopUpShowClick(PopUpShow); });
  connect(PopUpExit, &QAction::triggered, this, [this] { PopUpExitClick(PopUpExit); });

  anchors_ = new Anchors(this);
  anchors_->Set(ButtonClose, kAnchorRight | kAnchorBottom);

  TimerRepeat->start();
  FormCreate(this);
}

TFormCorvalog::~TFormCorvalog() {
  FormDestroy(this);
  if (FormCorvalog == this) FormCorvalog = nullptr;
}

void TFormCorvalog::FormCreate(QObject*) {
  // The switches come first: the error box below runs a nested event loop, and
  // a report made in it must already honour them, or -skip0 would write the
  // wrong drives to the file other programs read.
  SwitchFlags.IgnoreSlot0 = FindCmdLineSwitch(Application.Arguments, QStringLiteral("ignore=%1").arg(0));
  SwitchFlags.IgnoreSlot1 = FindCmdLineSwitch(Application.Arguments, QStringLiteral("ignore=%1").arg(1));
  SwitchFlags.Skip0 = FindCmdLineSwitch(Application.Arguments, QStringLiteral("skip0"));
  SwitchFlags.Skip1 = FindCmdLineSwitch(Application.Arguments, QStringLiteral("skip1"));

  TrayIcon.cbSize = NOTIFYICONDATAW_V2_SIZE;
  TrayIcon.hWnd = this;
  TrayIcon.uID = 0;
  TrayIcon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  TrayIcon.uCallbackMessage = WM_TRAYICON;
  TrayIcon.hIcon = &icon_;
  CopyTip(TrayIcon.szTip, Application.Title);

  // A tray host may still be starting with the session: keep asking for 90 s.
  int budget = 90;
  while (!Shell_NotifyIconW(NIM_ADD, &TrayIcon)) {
    if (!shell::TrayCanAppear()) break;  // no display: no host will ever come
    budget -= 10;
    shell::Sleep(10000);
    if (budget <= 0) break;
  }

  UseDesktopFont(this);
  CountPhysicalDrives();
}

void TFormCorvalog::FormDestroy(QObject*) { Shell_NotifyIconW(NIM_DELETE, &TrayIcon); }

std::int32_t TFormCorvalog::CountPhysicalDrives() {
  std::int32_t count = 0;
  for (;;) {
    const DriveDeviceName name(kPhysicalDriveCaps, count);
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (handle == INVALID_HANDLE_VALUE) break;
    CloseHandle(handle);
    ++count;
  }
  if (count == 0) {
    const DWORD code = GetLastError();
    ShowMessage(this, Application.Title, QStringLiteral("Error: ") + SysErrorMessage(code));
  }
  return count;
}

void TFormCorvalog::WMTrayIcon(const WindowMessage& Message) {
  const auto mouse = static_cast<UINT>(Message.lParam);
  if (mouse != WM_LBUTTONDOWN && mouse != WM_RBUTTONDOWN) return;
  shell::SetForegroundWindow(this);
  POINT at{};
  shell::GetCursorPos(&at);
  PopupMenu->exec(QPoint(at.x, at.y));
  PostMessageW(this, WM_NULL, 0, 0);
}

void TFormCorvalog::TimerRepeatTimer(QObject*) {
  // Giving a running QTimer its own interval again restarts it and would
  // stretch every period; only the first report changes it.
  if (TimerRepeat->interval() != kReportInterval) TimerRepeat->setInterval(kReportInterval);
  RefreshTemperatures();

  QStringList lines;
  std::int32_t first = SwitchFlags.IgnoreSlot0 ? 0 : DriveTemps[0];
  std::int32_t second = SwitchFlags.IgnoreSlot1 ? 0 : DriveTemps[1];
  if (SwitchFlags.Skip0) {
    first = DriveTemps[1];
    second = DriveTemps[2];
  }
  if (SwitchFlags.Skip1) {
    first = DriveTemps[0];
    second = DriveTemps[2];
  }
  lines << QString::number(first) << QString::number(second) << QStringLiteral("0") << QStringLiteral("0");

  QByteArray bytes;
  for (const QString& line : lines) bytes += line.toLatin1() + "\r\n";
  // A report that cannot be saved changes nothing else and shows no box; stderr
  // hears once that saving fails and once that it works again. The next tick tries again.
  if (!corvalog::SaveReport(kReportFile, std::string_view(bytes.constData(), bytes.size()))) return;

  const QTime now = GetLocalTime();
  Application.Title = TwoDigits(now.hour()) + TimeSeparator() + TwoDigits(now.minute()) + QStringLiteral("   ") +
                      QStringLiteral("%1\u00B0C  %2\u00B0C").arg(first).arg(second);
  setWindowTitle(Application.Title);
  LabelHDs->SetText(windowTitle());

  const QTime later = GetLocalTime();
  const QString tip = TwoDigits(later.hour()) + TimeSeparator() + TwoDigits(later.minute()) +
                      QStringLiteral(" disk temperatures") +
                      QStringLiteral("  %1\u00B0C %2\u00B0C").arg(first).arg(second);
  CopyTip(TrayIcon.szTip, tip);
  Shell_NotifyIconW(NIM_MODIFY, &TrayIcon);
}

void TFormCorvalog::RefreshTemperatures() {
  smart_drv::ReadSmartData();
  for (int slot = 0; slot < 4; ++slot) {
    DriveTemps[slot] = 0;
    if (smart_drv::DriveHandles[slot] != INVALID_HANDLE_VALUE) DriveTemps[slot] = DriveTemperature(slot);
  }
}

void TFormCorvalog::PopUpHideClick(QObject*) { hide(); }

void TFormCorvalog::PopUpShowClick(QObject*) {
  // A window never restored keeps its minimised state: the first Show gives it a
  // taskbar entry only, without taking the focus.
  if (isMinimized()) {
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    show();
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    return;
  }
  // Restored by the user since: the minimised start must not come back.
  ClearIconicStart(this);
  show();
  raise();
  activateWindow();
}

void TFormCorvalog::PopUpExitClick(QObject*) { close(); }

void TFormCorvalog::ButtonCloseClick(QObject*) { close(); }

bool TFormCorvalog::event(QEvent* event) {
  if (event->type() == WindowMessage::EventType()) {
    const auto& message = static_cast<const WindowMessage&>(*event);
    if (message.message == WM_TRAYICON) WMTrayIcon(message);
    return true;
  }
  return QWidget::event(event);
}

void TFormCorvalog::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted()) emit Closed();
}

void TFormCorvalog::contextMenuEvent(QContextMenuEvent* event) { PopupMenu->exec(event->globalPos()); }
