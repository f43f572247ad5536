// What a drive tells about itself, whatever told it (smartctl's JSON, an NVMe
// controller's Identify and health log, sysfs), and the one place that turns
// it into the three sectors an ATA drive answers: IDENTIFY DEVICE, SMART READ
// DATA and SMART READ THRESHOLDS, each with a correct checksum.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "devices/sectors/drive_sectors.h"
#include "devices/sectors/health_facts.h"

namespace sectors {

// One SMART attribute as the two sectors hold it.
struct AttributeFact {
  std::uint8_t id = 0;
  std::uint16_t flags = 0;
  std::uint8_t value = 0;
  std::uint8_t worst = 0;
  std::uint64_t raw = 0;  // 48 bits
  std::uint8_t threshold = 0;
  std::uint8_t reserved = 0;  // the entry's last byte
};

// The status bytes of the READ DATA sector, where the source has them.
struct SmartStatusFacts {
  std::optional<std::uint8_t> offlineStatus;          // byte 362
  std::optional<std::uint8_t> selfTestStatus;         // byte 363
  std::optional<std::uint16_t> offlineSeconds;        // bytes 364-365
  std::optional<std::uint8_t> offlineCapability;      // byte 367
  std::optional<std::uint16_t> smartCapability;       // bytes 368-369
  std::optional<bool> errorLogging;                   // byte 370
  std::optional<std::uint8_t> shortPollMinutes;       // byte 372
  std::optional<std::uint16_t> extendedPollMinutes;   // byte 373, and 375-376 from 255 on
  std::optional<std::uint8_t> conveyancePollMinutes;  // byte 374
};

struct DriveFacts {
  // The identity as the bytes of its ATA text fields (Latin-1), at most 40,
  // 20 and 8 of them; blank-padded into the sector.
  std::string model, serial, firmware;
  std::uint64_t sectors = 0;  // capacity in 512-byte sectors, at most 48 bits
  // A drive's own IDENTIFY sector where the source has one (SATA's ATA
  // Information VPD page): used as it is, the fields above ignored.
  std::optional<std::array<std::uint8_t, win::kSectorSize>> identify;
  std::uint16_t rotation = 0;             // IDENTIFY word 217 (kRotationRateWord)
  std::uint16_t revision = 1;             // of the attribute table
  std::vector<AttributeFact> attributes;  // in sector order, at most kAttributeSlots
  SmartStatusFacts status;
  std::optional<NvmeWarnings> nvme;  // passed on with the sectors
};

// The three sectors; a fact the sectors cannot hold (a text too long, more
// than kAttributeSlots attributes, a capacity beyond 48 bits) is the fault.
SectorsReading SynthesizeSectors(const DriveFacts& facts);

// The NVMe SMART / Health Information log (512 bytes) as attribute entries,
// in ascending id:
//   9 power-on hours, 12 power cycles, 187 media errors, 192 unsafe shutdowns,
//   194 composite temperature (raw byte 0: K - 273 clamped to 0..255; none
//   when the log says 0 K), 231 life left (100 - percentage used), 232
//   available spare (threshold: the spare threshold), 241/242 data units
//   written/read x 1000 (in 512-byte sectors). Raw values saturate at 2^48 - 1.
std::vector<AttributeFact> NvmeHealthAttributes(std::span<const std::uint8_t, 512> log);

// Where the NVMe SMART / Health Information log keeps what the table reads.
namespace nvme_health {
inline constexpr std::size_t kLogSize = 512;
inline constexpr std::size_t kCriticalWarning = 0;       // bit flags
inline constexpr std::size_t kCompositeTemperature = 1;  // 2 bytes, kelvin; 0 is no reading
inline constexpr std::size_t kAvailableSpare = 3;        // percent
inline constexpr std::size_t kSpareThreshold = 4;        // percent
inline constexpr std::size_t kPercentageUsed = 5;        // percent, may pass 100
// The counters, 16 bytes little-endian each.
inline constexpr std::size_t kCounterSize = 16;
inline constexpr std::size_t kDataUnitsRead = 32;  // units of 1000 512-byte sectors
inline constexpr std::size_t kDataUnitsWritten = 48;
inline constexpr std::size_t kPowerCycles = 112;
inline constexpr std::size_t kPowerOnHours = 128;
inline constexpr std::size_t kUnsafeShutdowns = 144;
inline constexpr std::size_t kMediaErrors = 160;
}  // namespace nvme_health

}  // namespace sectors
