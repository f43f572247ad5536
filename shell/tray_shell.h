// The notification-area (tray) call and the few window calls of the reporter,
// over QSystemTrayIcon and Qt events. Every call goes to the current Shell: the
// Qt one unless a test has put its own in place.
#pragma once

#include <QEvent>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "common/scoped_override.h"
#include "win/win_types.h"

class QIcon;
class QWidget;

namespace shell {

using UINT = std::uint32_t;
using LONG = std::int32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using HWND = QWidget*;
using HICON = const QIcon*;

struct POINT {
  LONG x;
  LONG y;
};

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;

inline constexpr win::DWORD NIM_ADD = 0;
inline constexpr win::DWORD NIM_MODIFY = 1;
inline constexpr win::DWORD NIM_DELETE = 2;

inline constexpr UINT NIF_MESSAGE = 1;
inline constexpr UINT NIF_ICON = 2;
inline constexpr UINT NIF_TIP = 4;

// The record's size up to and including dwInfoFlags on the 32-bit system the
// programs were first written for. Only a value here: our record holds native
// pointers, so its own size differs.
inline constexpr win::DWORD NOTIFYICONDATAW_V2_SIZE = 936;

// One tray icon as the program describes it to the shell.
struct NOTIFYICONDATAW {
  win::DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  char16_t szTip[128];  // zero-terminated
  win::DWORD dwState;
  win::DWORD dwStateMask;
  char16_t szInfo[256];
  UINT uTimeout;  // also uVersion
  char16_t szInfoTitle[64];
  win::DWORD dwInfoFlags;
};

// A window message delivered as a Qt event to the window it was sent to.
class WindowMessage : public QEvent {
 public:
  WindowMessage(UINT message, WPARAM wParam, LPARAM lParam);
  static QEvent::Type EventType();

  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// The mouse message the shell reports for a tray activation. Qt reports clicks,
// and a press where it can (a left or right click is reported on the press), so
// each reason stands for the press that caused it. 0 for a reason with no
// mouse behind it.
UINT MouseMessageFor(QSystemTrayIcon::ActivationReason reason);

class Shell {
 public:
  virtual ~Shell() = default;
  // Adds, modifies or deletes the icon of (hWnd, uID); TRUE when done.
  virtual win::BOOL NotifyIcon(win::DWORD message, const NOTIFYICONDATAW& data) = 0;
  // False where no tray host can ever appear (a session with no display), so
  // that waiting for one is pointless.
  virtual bool TrayCanAppear() = 0;
  // Blocks the calling thread; no event is handled meanwhile.
  virtual void Sleep(win::DWORD milliseconds) = 0;
  virtual win::BOOL SetForegroundWindow(HWND window) = 0;
  virtual win::BOOL GetCursorPos(POINT& point) = 0;
  virtual win::BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

// The shell of the running session: icons are QSystemTrayIcons, children of
// their window, and their activations come back to the window as the icon's
// callback message, posted like the mouse message it stands for.
class QtShell : public Shell {
 public:
  // `trayAvailable` answers whether a tray host is there now (tests); by default Qt's answer.
  explicit QtShell(std::function<bool()> trayAvailable = {});
  ~QtShell() override;

  win::BOOL NotifyIcon(win::DWORD message, const NOTIFYICONDATAW& data) override;
  bool TrayCanAppear() override;
  void Sleep(win::DWORD milliseconds) override;
  win::BOOL SetForegroundWindow(HWND window) override;
  win::BOOL GetCursorPos(POINT& point) override;
  win::BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  struct Icon {
    QPointer<QSystemTrayIcon> tray;
    bool added = false;  // the shell accepted it
    UINT flags = 0;
    UINT callbackMessage = 0;
  };
  using Key = std::pair<const QWidget*, UINT>;

  bool TrayAvailable() const;
  Icon* Find(const NOTIFYICONDATAW& data);
  void Apply(Icon& icon, const NOTIFYICONDATAW& data);

  std::function<bool()> trayAvailable_;
  std::map<Key, Icon> icons_;
};

// The shell calls go here until a ScopedShell says otherwise.
Shell& SessionShell();

// Installs a shell for the lifetime of the scope (tests).
using ScopedShell = common::ScopedOverride<Shell>;

win::BOOL Shell_NotifyIconW(win::DWORD message, NOTIFYICONDATAW* data);
bool TrayCanAppear();
void Sleep(win::DWORD milliseconds);
win::BOOL SetForegroundWindow(HWND window);
win::BOOL GetCursorPos(POINT* point);
win::BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace shell
