// Corvalog's main window: hidden at start, reached through its tray icon, and
// the once-a-minute report of two drive temperatures.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>

#include "shell/tray_shell.h"

class QAction;
class QMenu;
class QPushButton;
class QTimer;

namespace shell {
class Anchors;
class Label;
}  // namespace shell

// What the application object keeps for the reporter.
struct TApplication {
  // Starts as the default title from the program file's name; every report
  // replaces it. Kept apart from Qt's application display name, which Qt would
  // append to every window caption.
  QString Title;
  // The command line as the user gave it, the program path first, before Qt
  // took out the options it understands.
  QStringList Arguments;
};
extern TApplication Application;

inline constexpr shell::UINT WM_TRAYICON = shell::WM_USER + 1;

struct TSwitchFlags {
  bool IgnoreSlot0 = false;  // -ignore=0
  bool IgnoreSlot1 = false;  // -ignore=1
  bool Skip0 = false;        // -skip0: report slots 1 and 2
  bool Skip1 = false;        // -skip1: report slots 0 and 2, whatever -skip0 says
};

// True when an argument after the program name is '-' or '/' followed by
// exactly `name`, compared with case folding.
bool FindCmdLineSwitch(const QStringList& arguments, const QString& name);

// The system's text for an error code, trimmed by TrimErrorText; empty when
// the system has none.
QString SysErrorMessage(win::DWORD code);
// The text without its trailing blanks, control characters and full stops.
QString TrimErrorText(QString text);

// The temperature of a drive slot by the SMART module's rule, from the slot's
// reply area as the last refresh left it.
std::uint8_t DriveTemperature(int slot);

// The icon the program ships in its resources.
QIcon LoadApplicationIcon();

class TFormCorvalog : public QWidget {
  Q_OBJECT

 public:
  // Builds the components, starts the timer at 1000 ms and runs FormCreate; the
  // window stays hidden, its state minimised.
  explicit TFormCorvalog(QWidget* parent = nullptr);
  // Runs FormDestroy.
  ~TFormCorvalog() override;

  QTimer* TimerRepeat;
  QPushButton* ButtonClose;
  shell::Label* LabelHDs;
  QMenu* PopupMenu;
  QAction* PopUpHide;
  QAction* PopUpShow;
  QAction* N1;
  QAction* PopUpExit;

  std::int32_t DriveTemps[4] = {};
  TSwitchFlags SwitchFlags;
  shell::NOTIFYICONDATAW TrayIcon{};

  void FormCreate(QObject* Sender);
  void FormDestroy(QObject* Sender);
  std::int32_t CountPhysicalDrives();
  void WMTrayIcon(const shell::WindowMessage& Message);
  void TimerRepeatTimer(QObject* Sender);
  void RefreshTemperatures();
  void PopUpHideClick(QObject* Sender);
  void PopUpShowClick(QObject* Sender);
  void PopUpExitClick(QObject* Sender);
  void ButtonCloseClick(QObject* Sender);

 signals:
  // The window was closed, in whatever way: the program is to end.
  void Closed();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  shell::Anchors* anchors_;
  QIcon icon_;  // TrayIcon.hIcon points here
};

// The program's one window, created by the program body.
extern TFormCorvalog* FormCorvalog;
