// Attributes whose value or raw moves with use or with the temperature, every
// few minutes on many drives (error rates, hours, temperatures, bytes
// written). The recorder keeps their rows at most once a day, or their rows
// alone would outgrow the file; a chart marks none of them, or a year would be
// covered in daily marks that say nothing.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace history {

inline constexpr std::array<unsigned, 12> kRunningAttributes = {1, 7, 9, 190, 194, 195, 240, 241, 242, 246, 247, 248};

inline bool IsRunningAttribute(unsigned id) {
  return std::find(kRunningAttributes.begin(), kRunningAttributes.end(), id) != kRunningAttributes.end();
}

inline constexpr std::int64_t kRunningAttributeStep = 86400;

}  // namespace history
