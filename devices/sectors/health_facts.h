// What a drive's health verdict needs that the module's copies of its sectors
// do not keep: the IDENTIFY word past the module's last one that says whether
// the drive spins, and an NVMe drive's critical warning and temperature limit.
// The layer tells them per physical drive after a refresh.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "win/smart_ioctl.h"

namespace sectors {

// IDENTIFY word 217, the nominal media rotation rate: 0 not reported, 1 a
// non-rotating drive, 0401h to FFFEh the rpm.
inline constexpr std::size_t kRotationRateWord = 217;
std::uint16_t RotationRate(std::span<const win::BYTE, win::kSectorSize> identify);

// Byte 0 of the NVMe SMART / Health Information log (512 bytes).
std::uint8_t CriticalWarning(std::span<const std::uint8_t, 512> log);

struct NvmeWarnings {
  std::uint8_t criticalWarning = 0;  // health log byte 0, as the drive set its bits
  // The warning composite temperature threshold (WCTEMP, Identify Controller
  // bytes 266-267), kelvin; 0 where the drive reports none.
  std::uint16_t warningTemperatureKelvin = 0;
  friend bool operator==(const NvmeWarnings&, const NvmeWarnings&) = default;
};

// The spare, its threshold, the percentage used and the media errors are not
// here: the health log's attribute entries (232, 231, 187) carry them exactly.
struct HealthFacts {
  // Word 217 of the IDENTIFY sector the drive answered; none when no IDENTIFY
  // got through.
  std::optional<std::uint16_t> rotation;
  // An NVMe drive whose health log was read.
  std::optional<NvmeWarnings> nvme;
  friend bool operator==(const HealthFacts&, const HealthFacts&) = default;
};

}  // namespace sectors
