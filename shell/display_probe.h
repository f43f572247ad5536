// Opening a display where the user chose no Qt platform, without Qt's abort
// when none can be opened.
#pragma once

namespace platform {

// Built before the application object: where the user chose no platform
// (QT_QPA_PLATFORM unset or empty, no -platform or --platform argument), it
// has Qt try the session's display (Wayland where the session is one, else
// X11) and fall back to the offscreen platform instead of aborting; the
// windowing plugins' own complaints while they try are kept off stderr.
// A platform the user chose is left to Qt entirely.
class DisplayProbe {
 public:
  DisplayProbe(int argc, char* argv[]);
  ~DisplayProbe();
  DisplayProbe(const DisplayProbe&) = delete;
  DisplayProbe& operator=(const DisplayProbe&) = delete;

  // Once the application object is built: true where the user chose no
  // platform and no display could be opened. Ends the probe, so that Qt's
  // later messages and the programs started from here are as usual.
  bool NoDisplay();

 private:
  void End();
  bool probing_ = false;
};

}  // namespace platform
