// --history --drive SLOT|SERIAL: which drives of the history to print.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "history/history_export.h"

namespace corvadump {

// The drives whose serial is `which`; failing that, where `which` is a whole
// number, the drive at that place in the history's order (the order the
// history lists its drives in, the numbers --history's table shows: the
// drive map's slots can be told only by asking the drives). Their places in
// `drives`, in order; nothing when no drive is meant.
std::optional<std::vector<std::size_t>> ChooseDrive(const std::vector<history::DriveHistory>& drives,
                                                    std::string_view which);

}  // namespace corvadump
