// Where one ATA attribute stands against its threshold: what smartctl marks as
// failing now or in the past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "health/drive_reading.h"

namespace health {

enum class AttributeState {
  kNotJudged,       // no threshold, or a threshold or value outside 1 to 253
  kAbove,           // value and worst above the threshold
  kAtThreshold,     // value at or below the threshold
  kWasAtThreshold,  // worst at or below the threshold, value above it
};

// Normalised values and thresholds mean something only from 1 to 253: 0, 254
// and 255 are what drives put where they keep no such number. A threshold of 0
// is "always passing".
constexpr bool TakesPart(std::uint8_t n) { return n >= 1 && n <= 253; }

// The threshold of the entry at `index`: normally the threshold entry in the
// same place, else the first one with the same id; none where the id is missing.
std::optional<std::uint8_t> ThresholdOf(const DriveReading& drive, std::size_t index);

AttributeState StateOf(const Attribute& attribute, std::optional<std::uint8_t> threshold);

}  // namespace health
