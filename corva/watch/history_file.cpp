/*
 * Picks the watcher's history file: the system one when present, else a per-user path.
 */
#include "corva/watch/history_file.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace corva_watch {

std::string DefaultHistoryFile() {
  std::error_code error;
  // With an error_code, an unreadable path counts as absent rather than throwing.
  if (std::filesystem::exists(kSystemHistoryFile, error)) return kSystemHistoryFile;
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/corva/history.sqlite";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/state/corva/history.sqlite";
}

}  // namespace corva_watch
