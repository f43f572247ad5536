// One drive's reading as plain values: what the verdict is made from. It is
// filled from whatever read the drive (the module's tables, an image, the
// NVMe health log) and knows nothing of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace health {

inline constexpr std::size_t kRawSize = 6;

// One entry of the SMART READ DATA sector, byte for byte.
struct Attribute {
  std::uint8_t id = 0;  // 0: an empty entry, never judged
  std::uint16_t flags = 0;
  std::uint8_t value = 0;
  std::uint8_t worst = 0;
  std::array<std::uint8_t, kRawSize> raw{};  // little-endian, raw[0] the low byte
};

// One entry of the SMART READ THRESHOLDS sector.
struct Threshold {
  std::uint8_t id = 0;
  std::uint8_t threshold = 0;
};

// What an NVMe drive's SMART / Health Information log says of its health.
struct NvmeLog {
  std::uint8_t criticalWarning = 0;
  std::uint8_t availableSpare = 0;  // percent
  std::uint8_t spareThreshold = 0;  // percent
  std::uint8_t percentageUsed = 0;  // percent, passes 100 on a worn drive
  std::uint64_t mediaErrors = 0;    // saturated where the log's 128 bits do not fit
};

struct DriveReading {
  std::string model;
  std::string serial;
  bool nvme = false;
  // Read from sysfs alone: its entries are Corva's stand-ins (a temperature),
  // not the drive's SMART data.
  bool sysfsOnly = false;
  // IDENTIFY word 217, the nominal media rotation rate: 1 for a non-rotating
  // drive, an rpm otherwise; absent where the source does not tell.
  std::optional<std::uint16_t> rotation;
  std::vector<Attribute> attributes;  // in the data sector's order
  std::vector<Threshold> thresholds;  // in the threshold sector's order
  std::optional<int> temperature;     // degrees Celsius
  // NVMe only: the health log, and the warning composite temperature threshold
  // (Identify Controller bytes 266-267, kelvin; 0 where the drive has none).
  std::optional<NvmeLog> nvmeLog;
  std::uint16_t warningTemperatureKelvin = 0;
};

// The raw value as a number, raw[0] the low byte.
std::uint64_t RawValue(const Attribute& attribute);

}  // namespace health
