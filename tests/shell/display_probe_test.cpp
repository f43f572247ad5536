// Which platform choices the display probe covers with an offscreen fallback,
// and which it leaves to Qt.
#include "shell/display_probe.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace {

struct ChoiceCase {
  const char* chosen;    // as QT_QPA_PLATFORM or -platform give it
  const char* expected;  // what Qt is to try; empty: left to Qt
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << '"' << c.chosen << '"'; }

class PlatformChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(PlatformChoice, WindowingSystemsAloneGetOffscreenLast) {
  EXPECT_EQ(shell::WithOffscreenFallback(GetParam().chosen), QByteArray(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Choices, PlatformChoice,
    ::testing::Values(ChoiceCase{"xcb", "xcb;offscreen"}, ChoiceCase{"wayland", "wayland;offscreen"},
                      ChoiceCase{"wayland-egl", "wayland-egl;offscreen"},
                      ChoiceCase{"wayland;xcb", "wayland;xcb;offscreen"},
                      ChoiceCase{"xcb;", "xcb;offscreen"},               // Qt skips the empty entry too
                      ChoiceCase{"xcb:nograb", "xcb:nograb;offscreen"},  // a plugin's options stay its own
                      ChoiceCase{"XCB", "XCB;offscreen"},                // Qt finds plugins in any case
                      ChoiceCase{"offscreen", ""}, ChoiceCase{"vnc", ""}, ChoiceCase{"minimal", ""},
                      ChoiceCase{"xcb;vnc", ""},        // the user's own fallback
                      ChoiceCase{"xcb;offscreen", ""},  // the same, already there
                      ChoiceCase{"xcbx", ""}, ChoiceCase{"waylandish", ""}, ChoiceCase{"", ""}, ChoiceCase{";", ""}));

}  // namespace
