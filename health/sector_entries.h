// A reading's entries from the SMART sectors as the module keeps them: 12-byte
// entries one after another, from the sector's byte 2 on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "health/drive_reading.h"

namespace health {

inline constexpr std::size_t kEntrySize = 12;
// A 512-byte sector holds 30 entries; bytes past them are not thresholds (the
// module's copy of the threshold sector runs on past its end).
inline constexpr std::size_t kSectorEntries = 30;

// The first `count` entries of READ DATA (fewer where the bytes end first).
std::vector<Attribute> AttributesFromSector(std::span<const std::uint8_t> entries, std::size_t count);

// The entries of READ THRESHOLDS the bytes hold, at most kSectorEntries, empty
// ones included, so that entry i stays at index i.
std::vector<Threshold> ThresholdsFromSector(std::span<const std::uint8_t> entries);

}  // namespace health
