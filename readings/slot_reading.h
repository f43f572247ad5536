// What one refresh left in the SMART module's tables for a drive slot, as plain
// values: the one reading the table, the JSON and the Prometheus text are all
// made from, so that they cannot disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "health/verdict.h"

// The programs' main() hands its layer to OriginsOf; what shows a reading
// (the window) never sees the device code.
namespace devices {
class LinuxDeviceLayer;
}  // namespace devices

namespace readings {

struct AttributeReading {
  int index = 0;  // the entry's place in the SMART data sector
  unsigned id = 0;
  unsigned flags = 0;
  unsigned value = 0;
  unsigned worst = 0;
  std::uint64_t raw = 0;  // the six raw bytes, little-endian
  int threshold = 0;      // the same entry of the threshold sector
  std::string_view name;  // health::AttributeName's, for the drive's kind
};

struct SlotReading {
  int slot = 0;
  bool opened = false;
  // Only for an opened slot from here on.
  std::string source;  // "image", "sat", "nvme" or "hwmon"
  std::string device;  // the drive map's entry: a node or an image path
  // In standby and left asleep (CORVA_STANDBY=skip): nothing was read, the
  // identity neither; its temperature is none, not 0.
  bool asleep = false;
  // As the module keeps them (UTF-8): the model with one trailing blank, the
  // serial without leading blanks, the firmware as the drive sent it.
  std::string model;
  std::string firmware;
  std::string serial;
  int lbaMode = 0;
  std::int64_t capacity = 0;  // in logical sectors
  // Bytes per logical sector: IDENTIFY words 117-118 where word 106 says the
  // drive has sectors longer than 512 bytes (4Kn drives), else 512.
  std::uint32_t sectorSize = 512;
  int bufferSize = 0;
  int attributeCount = 0;
  // The module's temperature rule: raw byte 0 of the first entry with id 194,
  // 0 when there is none; hasTemperature tells the two zeros apart.
  int temperature = 0;
  bool hasTemperature = false;
  std::vector<AttributeReading> attributes;  // the first attributeCount entries
  // Is the drive OK? Judged from the module's tables and the drive's facts
  // (DriveOrigin::facts); temperatureLimit is the limit it was judged against.
  health::Judgement health;
  int temperatureLimit = 0;
  // What kind of drive it is, for a window's icon: judged as an NVMe drive (the
  // NVMe backend, or an NVMe image), and IDENTIFY word 217 (1: solid state, an
  // rpm otherwise; none where the drive did not say).
  bool nvme = false;
  std::optional<std::uint16_t> rotation;
};

// What read a drive and the drive map's entry it came from, which the module
// does not know: the layer that served the refresh tells, by physical drive
// number.
struct DriveOrigin {
  std::string source;
  std::string device;
  bool asleep = false;  // found in standby and left so: none of its commands reached it
  // What the verdict needs that the module's tables do not hold, as the layer
  // learnt it from the drive: the one place those facts enter. Absent or 0
  // where the layer does not tell: then an ATA drive is judged against the
  // rotating drives' temperature limit, and an NVMe drive with no critical
  // warning against the solid-state limit.
  struct HealthFacts {
    bool nvme = false;                           // an NVMe drive whatever served it (an NVMe .json image)
    std::optional<std::uint16_t> rotation;       // IDENTIFY word 217
    std::uint8_t criticalWarning = 0;            // NVMe health log byte 0
    std::uint16_t warningTemperatureKelvin = 0;  // NVMe Identify Controller bytes 266-267
  } facts;
};
using DriveOrigins = std::function<DriveOrigin(unsigned number)>;

// The origins as the Linux device layer `drives` knows them.
DriveOrigins OriginsOf(const devices::LinuxDeviceLayer& drives);

// Bytes per logical sector from the module's copy of an IDENTIFY sector (which
// begins at the sector's byte 2): words 117-118 where word 106 is valid (bits
// 15-14 01) and says so (bit 12); 512 otherwise.
std::uint32_t LogicalSectorSize(const std::uint8_t* identifyCopy, std::size_t copySize);

// The module's slot `slot` (0 to 3) after smart_drv::ReadSmartData(), where
// its physical drive 0 was drive `first` of the map: the reading's slot and the
// number origins is asked for are `first` + `slot`.
SlotReading ReadSlot(int slot, const DriveOrigins& origins, unsigned first = 0);

// The module's four slots, drives `first` to `first` + 3 of the map.
std::vector<SlotReading> ReadSlots(const DriveOrigins& origins, unsigned first = 0);

// Every drive of a map of `driveCount` drives, and at least the module's four
// slots, as the programs with four slots show them: one refresh per group of
// four, showFrom(first) making drive `first` of the map the module's physical
// drive 0 before it. In the map's order; a slot's number is its index there.
std::vector<SlotReading> ReadEveryDrive(std::size_t driveCount, const std::function<void(unsigned first)>& showFrom,
                                        const DriveOrigins& origins);

// Every drive of the map `drives` (the layer a program's main() made and
// installed): ReadEveryDrive over its map, its groups and its origins.
std::vector<SlotReading> ReadEveryDrive(devices::LinuxDeviceLayer& drives);

}  // namespace readings
