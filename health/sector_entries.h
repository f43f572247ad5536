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

// The first `count` entries of READ DATA (fewer where the bytes end first).
std::vector<Attribute> AttributesFromSector(std::span<const std::uint8_t> entries, std::size_t count);

// Every entry of READ THRESHOLDS the bytes hold, empty ones included, so that
// entry i stays at index i.
std::vector<Threshold> ThresholdsFromSector(std::span<const std::uint8_t> entries);

}  // namespace health
