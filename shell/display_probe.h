// Opening a display without Qt's abort when none can be opened.
#pragma once

#include <QByteArray>

namespace shell {

// Built before the application object. Where the user chose no platform
// (QT_QPA_PLATFORM unset or empty, no -platform or --platform argument), it
// has Qt try the session's display (Wayland where the session is one, else
// X11); where the user chose only windowing systems (xcb, wayland), it has Qt
// try those. Either way Qt falls back to the offscreen platform instead of
// aborting, and the windowing plugins' own complaints while they try are kept
// off stderr. Any other choice (offscreen, vnc, a list of the user's own
// with a fallback in it) is left to Qt entirely.
class DisplayProbe {
 public:
  DisplayProbe(int argc, char* argv[]);
  ~DisplayProbe();
  DisplayProbe(const DisplayProbe&) = delete;
  DisplayProbe& operator=(const DisplayProbe&) = delete;

  // Once the application object is built: true where the probe was at work
  // and no display could be opened. Ends the probe, so that Qt's later
  // messages and the programs started from here are as usual (the user's own
  // QT_QPA_PLATFORM put back).
  bool NoDisplay();

 private:
  void End();
  bool probing_ = false;
  bool setEnvironment_ = false;
  bool hadEnvironment_ = false;
  QByteArray userEnvironment_;
  QByteArray platforms_;  // the -platform argument's value while Qt reads it
};

// The platforms for Qt to try given the user's choice (QT_QPA_PLATFORM's or
// -platform's form: names with optional ":options", separated by ";"): the
// same list with offscreen last where every name is a windowing system;
// empty where the choice is left to Qt.
QByteArray WithOffscreenFallback(const QByteArray& chosen);

}  // namespace shell
