/*
 * Puts the tray-icon and window calls on Qt: each free function goes to the shell a test has
 * installed, else to one static QtShell. QtShell keeps one record per (window, id) pair, each
 * holding a QSystemTrayIcon parented to that window. Adding creates the icon and wires its
 * activations to post the icon's callback message to the window. Modify and delete need a record
 * from an earlier add. Window messages travel as posted Qt events of one registered type.
 */
#include "shell/tray_shell.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QThread>
#include <QWidget>

namespace shell {
namespace {

Shell& Current() {
  Shell* installed = ScopedShell::Installed();
  return installed ? *installed : SessionShell();
}

// Stops at the first zero or after all 128 entries, so a tip with no terminator is cut at 128
// characters instead of being read past the array.
QString TipText(const NOTIFYICONDATAW& data) {
  qsizetype length = 0;
  while (length < 128 && data.szTip[length] != 0) ++length;
  return QString::fromUtf16(data.szTip, length);
}

}  // namespace

WindowMessage::WindowMessage(UINT message, WPARAM wParam, LPARAM lParam)
    : QEvent(EventType()), message(message), wParam(wParam), lParam(lParam) {}

// Registered once, on the first call; every WindowMessage shares this type, so a window tells them
// apart from other events by comparing event->type() with it.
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

// Deletes only the icons still alive: the QPointer is null for one already destroyed with its
// parent window, and deleting null does nothing.
QtShell::~QtShell() {
  for (auto& [key, icon] : icons_) delete icon.tray.data();
}

bool QtShell::TrayAvailable() const {
  return trayAvailable_ ? trayAvailable_() : QSystemTrayIcon::isSystemTrayAvailable();
}

// Returns null both for an unknown (window, id) and for a record whose tray is gone, erasing that
// record so a later NIM_ADD starts afresh.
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
  // The same icon again (Corvalog gives it with every new tip) changes nothing
  // to be seen; setting it would repaint the icon in the tray host each time.
  if (data.uFlags & NIF_ICON) {
    // A null hIcon gives an empty icon; the first NIF_ICON is always set, since flags has not yet
    // recorded one.
    const QIcon wanted = data.hIcon ? *data.hIcon : QIcon();
    if (!(icon.flags & NIF_ICON) || icon.tray->icon().cacheKey() != wanted.cacheKey()) icon.tray->setIcon(wanted);
  }
  if (data.uFlags & NIF_TIP) icon.tray->setToolTip(TipText(data));
  // Flags add up across calls, so once any call has given NIF_MESSAGE, clicks keep being posted.
  icon.flags |= data.uFlags;
}

win::BOOL QtShell::NotifyIcon(win::DWORD message, const NOTIFYICONDATAW& data) {
  // Without a window the icon has no parent and its clicks have no target.
  if (!data.hWnd) return win::FALSE;
  Icon* icon = Find(data);
  switch (message) {
    case NIM_ADD: {
      // A second add of an accepted icon fails; one created while no tray host was there may be
      // added again.
      if (icon && icon->added) return win::FALSE;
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
                           // Reads the record's flags and callback message when the click comes,
                           // so later NIM_MODIFY calls change what is posted; wParam carries the
                           // icon id and lParam the mouse message.
                           if (mouse == 0 || !(state->flags & NIF_MESSAGE)) return;
                           QCoreApplication::postEvent(window, new WindowMessage(state->callbackMessage, id, mouse));
                         });
      }
      Apply(*icon, data);
      // With no host now, the add fails and added stays false, yet the record is kept for
      // NIM_MODIFY to find.
      if (!TrayAvailable()) {
        // Shown all the same where a tray host may still come: Qt docks the icon
        // by itself when one appears.
        if (TrayCanAppear()) icon->tray->show();
        return win::FALSE;
      }
      icon->tray->show();
      icon->added = true;
      return win::TRUE;
    }
    case NIM_MODIFY:
      if (!icon) return win::FALSE;
      Apply(*icon, data);
      if (!icon->added && icon->tray->isVisible() && TrayAvailable()) icon->added = true;  // docked late
      return icon->added ? win::TRUE : win::FALSE;
    case NIM_DELETE: {
      if (!icon) return win::FALSE;
      // Reports whether the shell had accepted the icon; a record never accepted is removed all
      // the same.
      const bool added = icon->added;
      icon->tray->hide();
      delete icon->tray.data();
      icons_.erase(Key{data.hWnd, data.uID});
      return added ? win::TRUE : win::FALSE;
    }
    default:
      return win::FALSE;
  }
}

// The offscreen and minimal platforms have no display, so no tray host can turn up there.
bool QtShell::TrayCanAppear() {
  const QString name = QGuiApplication::platformName();
  return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}

void QtShell::Sleep(win::DWORD milliseconds) { QThread::msleep(milliseconds); }

win::BOOL QtShell::SetForegroundWindow(HWND window) {
  if (!window) return win::FALSE;
  // A hidden window is left as it is, and the call still returns TRUE.
  if (window->isVisible()) {
    window->raise();
    window->activateWindow();
  }
  return win::TRUE;
}

win::BOOL QtShell::GetCursorPos(POINT& point) {
  const QPoint at = QCursor::pos();
  point = POINT{at.x(), at.y()};
  return win::TRUE;
}

win::BOOL QtShell::PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window) return win::FALSE;
  // Posted, not sent: the window handles it from the event loop after this returns, and Qt takes
  // ownership of the event.
  QCoreApplication::postEvent(window, new WindowMessage(message, wParam, lParam));
  return win::TRUE;
}

Shell& SessionShell() {
  // One QtShell for the process, built on first use, with Qt's own answer on whether a tray host
  // is there.
  static QtShell shell;
  return shell;
}

// A null record fails with FALSE instead of reaching the shell; GetCursorPos treats a null point
// the same way.
win::BOOL Shell_NotifyIconW(win::DWORD message, NOTIFYICONDATAW* data) {
  return data ? Current().NotifyIcon(message, *data) : win::FALSE;
}
bool TrayCanAppear() { return Current().TrayCanAppear(); }
void Sleep(win::DWORD milliseconds) { Current().Sleep(milliseconds); }
win::BOOL SetForegroundWindow(HWND window) { return Current().SetForegroundWindow(window); }
win::BOOL GetCursorPos(POINT* point) { return point ? Current().GetCursorPos(*point) : win::FALSE; }
win::BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return Current().PostMessage(window, message, wParam, lParam);
}

}  // namespace shell
