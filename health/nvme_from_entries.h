// An NVMe drive's health log where only the module's tables are at hand.
#pragma once

#include <cstdint>

#include "health/drive_reading.h"

namespace health {

// An NVMe drive's health log from the entries it was synthesized into (232:
// the spare as value and its threshold; 231: raw the percentage used; 187: raw
// the media errors), where the log itself is not at hand. The critical warning
// is in no entry: the caller gives it.
NvmeLog NvmeLogFromEntries(const DriveReading& synthesized, std::uint8_t criticalWarning);

}  // namespace health
