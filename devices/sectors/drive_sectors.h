// The three sectors an ATA drive answers the SMART module with (IDENTIFY
// DEVICE, SMART READ DATA, SMART READ THRESHOLDS), as every backend that does
// not talk ATA to a drive hands them over, and the limits of what they hold.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "devices/sectors/health_facts.h"
#include "win/smart_ioctl.h"

namespace sectors {

using SectorBytes = std::array<win::BYTE, win::kSectorSize>;

struct DriveSectors {
  SectorBytes identify{};
  SectorBytes data{};        // SMART READ DATA
  SectorBytes thresholds{};  // SMART READ THRESHOLDS
  // An NVMe drive's facts that none of the three sectors holds.
  std::optional<NvmeWarnings> nvme;
};

// A reader's verdict: the sectors, or why there are none (one line, no file name).
struct SectorsReading {
  std::optional<DriveSectors> image;
  std::string fault;
};

// Limits of what the sectors can hold.
inline constexpr std::size_t kAttributeSlots = 30;
inline constexpr std::size_t kModelLength = 40;
inline constexpr std::size_t kSerialLength = 20;
inline constexpr std::size_t kFirmwareLength = 8;
inline constexpr std::uint64_t kLargestRaw = (std::uint64_t{1} << 48) - 1;
inline constexpr std::uint64_t kLargest28BitCount = 0x0FFFFFFF;

}  // namespace sectors
