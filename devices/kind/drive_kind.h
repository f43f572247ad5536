// The one enumeration of what a drive is to Corva: the backend that reads it
// (or read it), the privileged probe's record kind, and the source corvadump
// prints.
#pragma once

#include <cstdint>

namespace kind {

// Sat and Nvme keep their values: they are the probe record's kind byte.
enum class DriveKind : std::uint8_t {
  None = 0,   // no drive, or not one Corva reads
  Sat = 1,    // ATA commands through SG_IO (SATA, USB-SAT)
  Nvme = 2,   // NVMe admin commands
  Image = 3,  // a drive image file (.json, .bin)
  Hwmon = 4,  // what sysfs shows every user: identity and the hwmon temperature
};

// "sat", "nvme", "image", "hwmon"; "" for None. corvadump prints these.
const char* DriveKindName(DriveKind kind);

}  // namespace kind
