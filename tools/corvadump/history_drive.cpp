#include "tools/corvadump/history_drive.h"

#include <charconv>

namespace corvadump {

std::optional<std::vector<history::DriveHistory>> ChooseDrive(std::vector<history::DriveHistory> drives,
                                                              std::string_view which) {
  std::vector<history::DriveHistory> chosen;
  for (history::DriveHistory& d : drives)
    if (d.drive.serial == which) chosen.push_back(std::move(d));
  if (!chosen.empty()) return chosen;
  std::size_t place = 0;
  const auto [end, error] = std::from_chars(which.data(), which.data() + which.size(), place);
  if (which.empty() || error != std::errc() || end != which.data() + which.size() || place >= drives.size())
    return std::nullopt;
  chosen.push_back(std::move(drives[place]));
  return chosen;
}

}  // namespace corvadump
