// A slot's reading as the verdict takes it, from the module's tables and the
// facts only the layer knows.
#pragma once

#include <string>

#include "health/drive_reading.h"
#include "readings/slot_reading.h"

namespace readings {

// Judged and named as an NVMe drive: read by the NVMe backend, or one the
// layer says is NVMe.
bool IsNvme(const std::string& source, const DriveOrigin::HealthFacts& facts);

// Module slot `slot` after a refresh, read as `reading` (its source, its
// temperature) with the layer's `facts`: the attributes and the thresholds
// from the sectors as the module keeps them (a threshold is found by its id,
// never by its place alone), an NVMe drive's health log from the entries it
// was synthesized into, a drive read from sysfs taken as having no SMART data.
health::DriveReading HealthReadingOf(int slot, const SlotReading& reading, const DriveOrigin::HealthFacts& facts);

}  // namespace readings
