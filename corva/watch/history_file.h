// Which recording the watcher reads: the system's, where the package's
// recorder keeps one, else the user's own.
#pragma once

#include <string>

namespace corva_watch {

inline constexpr const char* kSystemHistoryFile = "/var/lib/corva/history.sqlite";

// kSystemHistoryFile when it exists, else $XDG_STATE_HOME/corva/history.sqlite
// ($XDG_STATE_HOME: an absolute path, else ~/.local/state, as XDG says).
std::string DefaultHistoryFile();

}  // namespace corva_watch
