// What one recording hands the store: each drive as the refresh saw it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "health/verdict.h"
#include "history/drive_key.h"

namespace history {

struct AttributeValues {
  unsigned id = 0;
  unsigned value = 0;
  unsigned worst = 0;
  std::uint64_t raw = 0;  // the six raw bytes as a number
  friend bool operator==(const AttributeValues&, const AttributeValues&) = default;
};

struct DriveRecord {
  DriveIdentity identity;
  std::optional<int> temperature;  // none: not read (asleep, or no sensor)
  health::Judgement judgement;
  // In standby and left there: no verdict or attributes were read, so none is
  // compared with the last ones.
  bool asleep = false;
  std::vector<AttributeValues> attributes;
};

}  // namespace history
