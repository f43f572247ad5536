#include "history/history_files.h"

#include <sys/stat.h>

#include <cstdlib>

namespace history {

std::string DefaultHistory(bool root, const char* xdgStateHome, const char* home) {
  if (root) return kSystemHistory;
  // XDG: a relative value is to be ignored.
  if (xdgStateHome && xdgStateHome[0] == '/') return std::string(xdgStateHome) + "/corva/history.sqlite";
  if (home && home[0] == '/') return std::string(home) + "/.local/state/corva/history.sqlite";
  return {};
}

std::string HistoryToRead(const std::string& systemHistory, const std::string& userHistory) {
  struct stat st {};
  if (userHistory.empty() || ::stat(systemHistory.c_str(), &st) == 0) return systemHistory;
  return userHistory;
}

std::string HistoryToRead() {
  return HistoryToRead(kSystemHistory, DefaultHistory(false, std::getenv("XDG_STATE_HOME"), std::getenv("HOME")));
}

}  // namespace history
