// A name for each attribute id: the conventional identifier where the id means
// the same on every drive, a neutral one where vendors disagree; on an NVMe
// drive, what the entry synthesized from its health log carries.
#pragma once

#include <string_view>

namespace health {

inline constexpr std::string_view kNeutralName = "Vendor_Specific";

// The entries an NVMe drive's health log is synthesized into that its rules name.
inline constexpr unsigned kNvmeMediaErrorsId = 187;
inline constexpr unsigned kNvmeLifeId = 231;
inline constexpr unsigned kNvmeSpareId = 232;

std::string_view AttributeName(unsigned id, bool nvme);

}  // namespace health
