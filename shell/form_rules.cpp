#include "shell/form_rules.h"

#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace shell {

Label::Label(const QString& text, QWidget* parent) : QLabel(text, parent) {
  // The class library's labels draw from their top-left corner; a stretched
  // label must not move its text to the middle.
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void Label::SetAutoSize(bool on) {
  autoSize_ = on;
  if (on) Fit();
}

void Label::SetNeverCut(bool on) {
  neverCut_ = on;
  own_ = size();
  if (on) Fit();
}

void Label::SetText(const QString& text) {
  setText(text);
  if (autoSize_ || neverCut_) Fit();
}

void Label::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);  // drops the size hint measured in the old font first
  if ((autoSize_ || neverCut_) && event->type() == QEvent::FontChange) Fit();
}

void Label::Fit() {
  if (autoSize_)
    adjustSize();
  else
    resize(own_.expandedTo(sizeHint()));
  emit Fitted();
}

Button::Button(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void Button::keyPressEvent(QKeyEvent* event) {
  // Only the bare key: with Shift, Ctrl or Alt held, the key is left to the
  // window (the keypad's Enter carries the keypad flag, which is no shift state).
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    click();
    event->accept();
    return;
  }
  QPushButton::keyPressEvent(event);
}

Anchors::Anchors(QWidget* form) : QObject(form), form_(form) { form->installEventFilter(this); }

void Anchors::Set(QWidget* control, unsigned anchors) {
  auto it = std::find_if(rules_.begin(), rules_.end(), [control](const Rule& r) { return r.control == control; });
  if (it == rules_.end()) {
    rules_.push_back(Rule{control, anchors, {}, {}});
    it = rules_.end() - 1;
    if (auto* label = qobject_cast<Label*>(control))
      connect(label, &Label::Fitted, this, [this, label] { Retake(label); });
  }
  it->anchors = anchors;
  Take(*it);
}

void Anchors::Retake(QWidget* control) {
  for (Rule& rule : rules_)
    if (rule.control == control) Take(rule);
}

bool Anchors::eventFilter(QObject* watched, QEvent* event) {
  if (watched == form_ && event->type() == QEvent::Resize)
    for (const Rule& rule : rules_) Apply(rule);
  return false;
}

void Anchors::Take(Rule& rule) const {
  rule.place = rule.control->geometry();
  rule.formSize = form_->size();
}

namespace {

// a * b / c rounded to the nearest whole number, as the class library scales.
int MulDiv(int a, int b, int c) {
  if (c == 0) return a;
  const long long product = static_cast<long long>(a) * b;
  const long long half = (product >= 0) == (c > 0) ? c / 2 : -c / 2;
  return static_cast<int>((product + half) / c);
}

// One axis of the rule: the control's start and length for the form's new
// length, from its start and length when the rule was taken.
void PlaceOnAxis(bool nearEdge, bool farEdge, int start, int length, int oldForm, int newForm, int& newStart,
                 int& newLength) {
  newStart = start;
  newLength = length;
  const int growth = newForm - oldForm;
  if (nearEdge && farEdge) {
    newLength = std::max(0, length + growth);
  } else if (farEdge) {
    newStart = start + growth;
  } else if (!nearEdge) {
    newStart = MulDiv(start + length / 2, newForm, oldForm) - length / 2;
  }
}

}  // namespace

void Anchors::Apply(const Rule& rule) const {
  if (!rule.control) return;
  const QSize size = form_->size();
  int left, width, top, height;
  PlaceOnAxis(rule.anchors & kAnchorLeft, rule.anchors & kAnchorRight, rule.place.left(), rule.place.width(),
              rule.formSize.width(), size.width(), left, width);
  PlaceOnAxis(rule.anchors & kAnchorTop, rule.anchors & kAnchorBottom, rule.place.top(), rule.place.height(),
              rule.formSize.height(), size.height(), top, height);
  rule.control->setGeometry(left, top, width, height);
}

void ClearIconicStart(QWidget* window) {
#if QT_CONFIG(xcb)
  // Only on the xcb platform: the offscreen one answers for X11 too, without a connection.
  if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  // A window not created yet takes its hints from its present state when it is.
  if (!x11 || !x11->connection() || !window->testAttribute(Qt::WA_WState_Created)) return;
  xcb_connection_t* const connection = x11->connection();
  const auto id = static_cast<xcb_window_t>(window->winId());

  // WM_HINTS (ICCCM 4.1.2.4): flags, input, initial_state, icon pixmap, icon
  // window, icon x and y, icon mask, window group. The other fields stay.
  constexpr std::uint32_t kStateHint = 1u << 1;
  constexpr std::uint32_t kNormalState = 1;
  std::uint32_t hints[9] = {};
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr);
  if (reply && reply->format == 32 && reply->type == XCB_ATOM_WM_HINTS) {
    const int count = std::min(xcb_get_property_value_length(reply) / 4, 9);
    std::copy_n(static_cast<const std::uint32_t*>(xcb_get_property_value(reply)), count, hints);
  }
  std::free(reply);
  if ((hints[0] & kStateHint) && hints[2] == kNormalState) return;
  hints[0] |= kStateHint;
  hints[2] = kNormalState;
  // On Qt's own connection, so the change reaches the server before Qt's map request.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
  xcb_flush(connection);
#else
  (void)window;
#endif
}

void UseDesktopFont(QWidget* form) { form->setFont(QFont()); }

}  // namespace shell
