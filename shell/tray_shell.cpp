#include "shell/tray_shell.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QThread>
#include <QWidget>

namespace platform {
namespace {

Shell& Current() {
  Shell* installed = ScopedShell::Installed();
  return installed ? *installed : SessionShell();
}

QString TipText(const NOTIFYICONDATAW& data) {
  qsizetype length = 0;
  while (length < 128 && data.szTip[length] != 0) ++length;
  return QString::fromUtf16(data.szTip, length);
}

}  // namespace

WindowMessage::WindowMessage(UINT message, WPARAM wParam, LPARAM lParam)
    : QEvent(EventType()), message(message), wParam(wParam), lParam(lParam) {}

QEvent::Type WindowMessage::EventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

UINT MouseMessageFor(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      return WM_LBUTTONDOWN;
    case QSystemTrayIcon::Context:
      return WM_RBUTTONDOWN;
    case QSystemTrayIcon::DoubleClick:
      return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::MiddleClick:
      return WM_MBUTTONDOWN;
    default:
      return 0;
  }
}

QtShell::QtShell(std::function<bool()> trayAvailable) : trayAvailable_(std::move(trayAvailable)) {}

QtShell::~QtShell() {
  for (auto& [key, icon] : icons_) delete icon.tray.data();
}

bool QtShell::TrayAvailable() const {
  return trayAvailable_ ? trayAvailable_() : QSystemTrayIcon::isSystemTrayAvailable();
}

QtShell::Icon* QtShell::Find(const NOTIFYICONDATAW& data) {
  const auto it = icons_.find(Key{data.hWnd, data.uID});
  if (it == icons_.end()) return nullptr;
  if (!it->second.tray) {  // went with its window
    icons_.erase(it);
    return nullptr;
  }
  return &it->second;
}

void QtShell::Apply(Icon& icon, const NOTIFYICONDATAW& data) {
  if (data.uFlags & NIF_MESSAGE) icon.callbackMessage = data.uCallbackMessage;
  if (data.uFlags & NIF_ICON) icon.tray->setIcon(data.hIcon ? *data.hIcon : QIcon());
  if (data.uFlags & NIF_TIP) icon.tray->setToolTip(TipText(data));
  icon.flags |= data.uFlags;
}

BOOL QtShell::NotifyIcon(DWORD message, const NOTIFYICONDATAW& data) {
  if (!data.hWnd) return FALSE;
  Icon* icon = Find(data);
  switch (message) {
    case NIM_ADD: {
      if (icon && icon->added) return FALSE;
      if (!icon) {
        icon = &icons_[Key{data.hWnd, data.uID}];
        // No context menu of its own: Qt would open it next to the one the window opens.
        icon->tray = new QSystemTrayIcon(data.hWnd);
        QWidget* window = data.hWnd;
        const UINT id = data.uID;
        const Icon* state = icon;  // map nodes stay where they are
        QObject::connect(icon->tray, &QSystemTrayIcon::activated, window,
                         [window, id, state](QSystemTrayIcon::ActivationReason reason) {
                           const UINT mouse = MouseMessageFor(reason);
                           if (mouse == 0 || !(state->flags & NIF_MESSAGE)) return;
                           QCoreApplication::postEvent(window, new WindowMessage(state->callbackMessage, id, mouse));
                         });
      }
      Apply(*icon, data);
      if (!TrayAvailable()) {
        // Shown all the same where a tray host may still come: Qt docks the icon
        // by itself when one appears.
        if (TrayCanAppear()) icon->tray->show();
        return FALSE;
      }
      icon->tray->show();
      icon->added = true;
      return TRUE;
    }
    case NIM_MODIFY:
      if (!icon) return FALSE;
      Apply(*icon, data);
      if (!icon->added && icon->tray->isVisible() && TrayAvailable()) icon->added = true;  // docked late
      return icon->added ? TRUE : FALSE;
    case NIM_DELETE: {
      if (!icon) return FALSE;
      const bool added = icon->added;
      icon->tray->hide();
      delete icon->tray.data();
      icons_.erase(Key{data.hWnd, data.uID});
      return added ? TRUE : FALSE;
    }
    default:
      return FALSE;
  }
}

bool QtShell::TrayCanAppear() {
  const QString name = QGuiApplication::platformName();
  return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}

void QtShell::Sleep(DWORD milliseconds) { QThread::msleep(milliseconds); }

BOOL QtShell::SetForegroundWindow(HWND window) {
  if (!window) return FALSE;
  if (window->isVisible()) {
    window->raise();
    window->activateWindow();
  }
  return TRUE;
}

BOOL QtShell::GetCursorPos(POINT& point) {
  const QPoint at = QCursor::pos();
  point = POINT{at.x(), at.y()};
  return TRUE;
}

BOOL QtShell::PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window) return FALSE;
  QCoreApplication::postEvent(window, new WindowMessage(message, wParam, lParam));
  return TRUE;
}

Shell& SessionShell() {
  static QtShell shell;
  return shell;
}

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data) {
  return data ? Current().NotifyIcon(message, *data) : FALSE;
}
bool TrayCanAppear() { return Current().TrayCanAppear(); }
void Sleep(DWORD milliseconds) { Current().Sleep(milliseconds); }
BOOL SetForegroundWindow(HWND window) { return Current().SetForegroundWindow(window); }
BOOL GetCursorPos(POINT* point) { return point ? Current().GetCursorPos(*point) : FALSE; }
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return Current().PostMessage(window, message, wParam, lParam);
}

}  // namespace platform
