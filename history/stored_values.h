// Values as the file keeps them, read back the one way every reader reads
// them: a verdict out of range is unknown, an event's reasons in their order.
#pragma once

#include <cstdint>
#include <vector>

#include "health/verdict.h"

namespace history {

class Statement;

health::Verdict StoredVerdict(std::int64_t stored);

// The reasons of event `event`, through `reasons`: a statement that selects
// level, attribute and text of one event's reasons in their order (its one
// parameter the event's id).
std::vector<health::Reason> StoredReasons(Statement& reasons, std::int64_t event);

}  // namespace history
