// What the class library's forms do for their controls and plain Qt widgets do
// not: labels that size themselves to their text, push buttons that Enter
// presses, controls held in place by anchors when the form's client area
// changes size, a window shown normally once restored, and the desktop font.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

namespace shell {

// A label that can size itself to its text: with auto-size on, it takes the
// size of its text (keeping its left and top) whenever the text is set through
// SetText and whenever its font changes, the desktop's font included.
//
// A label laid out for one font may be shown in a larger one (the desktop's):
// with never-cut on, a label that keeps its own size still grows to its text
// where the text no longer fits that size, and goes back to it where it does.
class Label : public QLabel {
  Q_OBJECT
 public:
  Label(const QString& text, QWidget* parent);

  void SetAutoSize(bool on);
  bool AutoSize() const { return autoSize_; }
  // Takes the label's present size as the one it keeps.
  void SetNeverCut(bool on);
  void SetText(const QString& text);

 signals:
  // The label has just taken the size of its text.
  void Fitted();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void Fit();
  bool autoSize_ = false;
  bool neverCut_ = false;
  QSize own_;  // the size a never-cut label keeps where its text fits
};

// A push button that Return or Enter presses while it has the focus, as Space
// does. The class library's forms make the focused button the one these keys
// press; a QPushButton outside a dialog lets them pass on to its window.
class Button : public QPushButton {
  Q_OBJECT
 public:
  Button(const QString& text, QWidget* parent);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// Anchor edges of a control; left and top alone is the default place.
enum Anchor : unsigned { kAnchorLeft = 1, kAnchorTop = 2, kAnchorRight = 4, kAnchorBottom = 8 };

// Holds a form's anchored controls in place when its client area changes size.
// A control keeps the distance of each anchored edge to the same edge of the
// form; both edges of an axis stretch it; on an axis with neither edge its
// centre stays at the same fraction of the form's size. The rule is taken from
// the control's place and the form's size when it is set, and again whenever a
// Label among the controls sizes itself to its text.
class Anchors : public QObject {
  Q_OBJECT
 public:
  explicit Anchors(QWidget* form);

  void Set(QWidget* control, unsigned anchors);
  void Retake(QWidget* control);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Rule {
    QPointer<QWidget> control;
    unsigned anchors = 0;
    QRect place;     // where the control stood when the rule was taken
    QSize formSize;  // the form's client size at that moment
  };
  void Take(Rule& rule) const;
  void Apply(const Rule& rule) const;

  QWidget* form_;
  std::vector<Rule> rules_;
};

// Makes the windowing system map a hidden window as a normal one the next
// time it is shown, where it kept a minimised start for it (X11's WM_HINTS
// initial state). Qt writes that hint only when the program sets the window's
// state, not when the user restores the window through the window manager, so
// a window built minimised would come back minimised at every later show.
void ClearIconicStart(QWidget* window);

// The form takes the desktop's font from now on, following it when the desktop
// changes it: a form with no font of its own takes the application font, which
// the platform keeps equal to the desktop's. Copying that font onto the form
// instead would freeze it at today's value.
void UseDesktopFont(QWidget* form);

}  // namespace shell
