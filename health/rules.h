// The three sets of rules a verdict is made of; each adds its reasons in order.
#pragma once

#include <vector>

#include "health/drive_reading.h"
#include "health/verdict.h"

namespace health {

// Over the attribute entries and their thresholds (an ATA drive).
void AtaReasons(const DriveReading& drive, std::vector<Reason>& reasons);

// Over the health log (an NVMe drive).
void NvmeReasons(const NvmeLog& log, std::vector<Reason>& reasons);

// The temperature against the drive's limit (every drive with a temperature).
void TemperatureReasons(const DriveReading& drive, std::vector<Reason>& reasons);

// The drive's temperature limit in degrees Celsius: the NVMe warning composite
// temperature threshold where the drive has one; else 70 for NVMe and
// non-rotating ATA drives, 60 for other ATA drives.
int TemperatureLimit(const DriveReading& drive);

}  // namespace health
