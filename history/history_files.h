// Where the history is kept: the system's file, written by the package's
// recorder as root, and a user's own, for a machine without the package. The
// recorder, the export, the window's chart and the watcher all find it here.
#pragma once

#include <string>

namespace history {

inline constexpr const char* kSystemHistory = "/var/lib/corva/history.sqlite";

// The file a recorder writes when none is named: root's is the system's
// (kSystemHistory); a user's is under $XDG_STATE_HOME (an absolute path), else
// under HOME's .local/state: corva/history.sqlite. Empty when neither is known.
std::string DefaultHistory(bool root, const char* xdgStateHome, const char* home);

// The file a reader reads when none is named: the system's where it exists,
// else the user's.
std::string HistoryToRead(const std::string& systemHistory, const std::string& userHistory);

// HistoryToRead for this process's user, from its environment.
std::string HistoryToRead();

}  // namespace history
