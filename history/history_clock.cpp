/*
 * Reads the time from an installed test clock when one is set, else from the system clock, and
 * formats seconds as UTC text.
 */
#include "history/history_clock.h"

#include <chrono>
#include <ctime>

namespace history {

std::int64_t NowUtc() {
  if (const HistoryClock* clock = ScopedHistoryClock::Installed()) return clock->NowUtc();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string CompactUtc(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

}  // namespace history
