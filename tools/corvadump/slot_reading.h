// What one refresh left in the SMART module's tables for a drive slot, as plain
// values: the one reading the table, the JSON and the Prometheus text are all
// made from, so that they cannot disagree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/linux_device_layer.h"

namespace corvadump {

struct AttributeReading {
  int index = 0;  // the entry's place in the SMART data sector
  unsigned id = 0;
  unsigned flags = 0;
  unsigned value = 0;
  unsigned worst = 0;
  std::uint64_t raw = 0;  // the six raw bytes, little-endian
  int threshold = 0;      // the same entry of the threshold sector
};

struct SlotReading {
  int slot = 0;
  bool opened = false;
  // Only for an opened slot from here on.
  std::string source;  // "image", "sat", "nvme" or "hwmon"
  std::string device;  // the drive map's entry: a node or an image path
  // As the module keeps them (UTF-8): the model with one trailing blank, the
  // serial without leading blanks, the firmware as the drive sent it.
  std::string model;
  std::string firmware;
  std::string serial;
  int lbaMode = 0;
  std::int64_t capacity = 0;
  int bufferSize = 0;
  int attributeCount = 0;
  // The module's temperature rule: raw byte 0 of the first entry with id 194,
  // 0 when there is none; hasTemperature tells the two zeros apart.
  int temperature = 0;
  bool hasTemperature = false;
  std::vector<AttributeReading> attributes;  // the first attributeCount entries
};

// What read a drive and the drive map's entry it came from, which the module
// does not know: the layer that served the refresh tells, by physical drive
// number.
struct DriveOrigin {
  std::string source;
  std::string device;
};
using DriveOrigins = std::function<DriveOrigin(unsigned number)>;

// The origins as the Linux device layer `drives` knows them.
DriveOrigins OriginsOf(const platform::LinuxDeviceLayer& drives);

// Slot `slot` (0 to 3) after smart_drv::ReadSmartData().
SlotReading ReadSlot(int slot, const DriveOrigins& origins);

// Slots 0 to 3.
std::vector<SlotReading> ReadSlots(const DriveOrigins& origins);

}  // namespace corvadump
