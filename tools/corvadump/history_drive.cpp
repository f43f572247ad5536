/*
 * Maps a --drive word to places in the history's drive list: every drive with that exact serial,
 * else the one drive at that numbered place.
 */
#include "tools/corvadump/history_drive.h"

#include <charconv>

namespace corvadump {

std::optional<std::vector<std::size_t>> ChooseDrive(const std::vector<history::DriveHistory>& drives,
                                                    std::string_view which) {
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < drives.size(); ++i)
    if (drives[i].drive.serial == which) chosen.push_back(i);
  if (!chosen.empty()) return chosen;
  std::size_t place = 0;
  const auto [end, error] = std::from_chars(which.data(), which.data() + which.size(), place);
  // "2x", "-1", an empty word or a place past the list's end give nothing.
  if (which.empty() || error != std::errc() || end != which.data() + which.size() || place >= drives.size())
    return std::nullopt;
  return std::vector<std::size_t>{place};
}

}  // namespace corvadump
