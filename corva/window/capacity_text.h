// A drive's capacity as its maker prints it on the label and the box: decimal
// units ("512 GB", "16 TB", "1.92 TB"), never the binary ones a file manager
// uses.
#pragma once

#include <cstdint>
#include <string>

#include "readings/slot_reading.h"

namespace window {

// `bytes` in the largest decimal unit that leaves at least 1 (MB to TB, PB
// beyond): whole numbers below 1 TB, at most two decimals from 1 TB on, trailing
// zeros dropped; rounded to the nearest. A drive holds a little more than its
// nominal size (IDEMA's LBA count), so this is the number on its label. "" for
// no capacity.
std::string CapacityText(std::uint64_t bytes);

// The drive's capacity in bytes: its count of logical sectors times their size.
inline std::uint64_t CapacityBytes(const readings::SlotReading& drive) {
  return drive.capacity > 0 ? static_cast<std::uint64_t>(drive.capacity) * drive.sectorSize : 0;
}

}  // namespace window
