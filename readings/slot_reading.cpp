/*
 * Copies what smart_drv::ReadSmartData left in the module's per-slot tables into SlotReading
 * values. It adds what only the device layer knows through a DriveOrigins callback, keyed by map
 * number first + slot. ReadSlot is meaningful only after a refresh: it takes names, sizes, entries
 * and thresholds for the slot, then builds the health reading and judges it. ReadEveryDrive walks
 * the map in groups of kSlotCount and calls showFrom before each refresh, so that slot s of that
 * refresh is map drive first + s.
 */
#include "readings/slot_reading.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/little_endian.h"
#include "common/text.h"
#include "devices/linux_device_layer.h"
#include "health/attribute_names.h"
#include "health/rules.h"
#include "readings/drive_health.h"
#include "smart_drv/smart_drv.h"

namespace readings {

namespace {

// The record's texts are UTF-16; JSON, the terminal and Prometheus take UTF-8.
std::string Utf8(const std::u16string& text) { return common::Utf8FromUtf16(text); }

// The threshold of entry i: byte 1 of entry i of the threshold sector. The copy
// begins at sector byte 2, where entry 0 begins.
int Threshold(int slot, int i) {
  // Entries are 12 bytes apart and the copy starts at entry 0, so entry 2's threshold is at byte
  // 25; a place past the copy gives 0 instead of a read out of bounds.
  const std::size_t at = 12 * static_cast<std::size_t>(i) + 1;
  return at < smart_drv::kThresholdCopySize ? smart_drv::ThresholdCopies[slot][at] : 0;
}

}  // namespace

std::uint32_t LogicalSectorSize(const std::uint8_t* identifyCopy, std::size_t copySize) {
  constexpr std::uint32_t kDefault = 512;
  // Word w of the sector is at byte 2w - 2 of the copy.
  const auto at = [](std::size_t word) { return 2 * word - 2; };
  // Words up to 118 are needed: at(119) = 236 is the byte just past word 118, so a shorter copy
  // gives 512.
  if (copySize < at(119)) return kDefault;
  const auto word106 = static_cast<std::uint16_t>(common::ReadLe(identifyCopy + at(106), 2));
  // Word 106 counts only when bits 15-14 are 01 and bit 12 is set; any other value keeps 512.
  if ((word106 & 0xC000) != 0x4000 || (word106 & 0x1000) == 0) return kDefault;
  // Words 117-118 form one little-endian count of 16-bit words: 2048 words gives 4096 bytes.
  const auto words = static_cast<std::uint32_t>(common::ReadLe(identifyCopy + at(117), 4));
  // A size below 512 bytes is no size a drive means.
  return words >= kDefault / 2 ? 2 * words : kDefault;
}

DriveOrigins OriginsOf(const devices::LinuxDeviceLayer& drives) {
  // The function holds drives by reference, so the layer must outlive every call of it.
  return [&drives](unsigned number) {
    DriveOrigin origin{.source = kind::DriveKindName(drives.SourceOf(number)),
                       .device = drives.DeviceOf(number),
                       .asleep = drives.AsleepOf(number),
                       .facts = {}};
    const sectors::HealthFacts facts = drives.FactsOf(number);
    origin.facts.rotation = facts.rotation;
    // The critical warning and the warning temperature are taken only for an NVMe drive; otherwise
    // they stay 0.
    if (facts.nvme) {
      origin.facts.nvme = true;
      origin.facts.criticalWarning = facts.nvme->criticalWarning;
      origin.facts.warningTemperatureKelvin = facts.nvme->warningTemperatureKelvin;
    }
    return origin;
  };
}

SlotReading ReadSlot(int slot, const DriveOrigins& origins, unsigned first) {
  SlotReading r;
  r.slot = static_cast<int>(first) + slot;
  r.opened = smart_drv::DriveHandles[slot] != win::INVALID_HANDLE_VALUE;
  // An unopened slot keeps only slot and opened, and origins is never asked for it.
  if (!r.opened) return r;
  DriveOrigin origin = origins(first + static_cast<unsigned>(slot));
  r.source = std::move(origin.source);
  r.device = std::move(origin.device);
  r.asleep = origin.asleep;
  const smart_drv::THDDInfo& info = smart_drv::DriveInfo[slot];
  const smart_drv::TReplyArea& area = smart_drv::SmartReplies[slot];
  r.model = Utf8(info.Model);
  r.firmware = Utf8(info.Firmware);
  r.serial = Utf8(info.Serial);
  r.lbaMode = info.LBAMode;
  r.capacity = info.Capacity;
  r.sectorSize = LogicalSectorSize(smart_drv::IdentifyCopies[slot], smart_drv::kIdentifyCopySize);
  r.bufferSize = info.BufferSize;
  r.attributeCount = smart_drv::AttributeCounts[slot];
  r.temperature = smart_drv::Temperature(area);
  // The module's rule looks at every entry, not only the counted ones.
  r.hasTemperature = std::any_of(std::begin(area.Entries), std::end(area.Entries),
                                 [](const smart_drv::AttributeEntry& e) { return e.Id == smart_drv::kTemperatureId; });
  // The attribute names use the same NVMe test as the health reading, so the two agree.
  const bool nvme = IsNvme(r.source, origin.facts);
  r.nvme = nvme;
  r.rotation = origin.facts.rotation;
  // The loop is bounded by kEntryCount too, so a count from the module above the table's size
  // never reads past the entries.
  for (int i = 0; i < r.attributeCount && i < smart_drv::kEntryCount; ++i) {
    const smart_drv::AttributeEntry& e = area.Entries[i];
    r.attributes.push_back({.index = i,
                            .id = e.Id,
                            .flags = e.StatusFlags.get(),
                            .value = e.Value,
                            .worst = e.Worst,
                            .raw = common::ReadLe(e.Raw, 6),
                            .threshold = Threshold(slot, i),
                            .name = health::AttributeName(e.Id, nvme)});
  }
  // The health reading is built from r itself, so the temperature judged is the one reported.
  const health::DriveReading reading = HealthReadingOf(slot, r, origin.facts);
  r.health = health::Judge(reading);
  r.temperatureLimit = health::TemperatureLimit(reading);
  return r;
}

std::vector<SlotReading> ReadSlots(const DriveOrigins& origins, unsigned first) {
  std::vector<SlotReading> slots;
  for (int s = 0; s < smart_drv::kSlotCount; ++s) slots.push_back(ReadSlot(s, origins, first));
  return slots;
}

std::vector<SlotReading> ReadEveryDrive(std::size_t driveCount, const std::function<void(unsigned first)>& showFrom,
                                        const DriveOrigins& origins) {
  constexpr std::size_t kGroup = smart_drv::kSlotCount;
  // At least one group is read even for an empty map; with driveCount 6 and groups of 4, refreshes
  // at first 0 and 4 keep slots 0-3 and then 0-1.
  const std::size_t shown = std::max(driveCount, kGroup);
  std::vector<SlotReading> slots;
  slots.reserve(shown);
  for (std::size_t first = 0; first < shown; first += kGroup) {
    // This must come before the refresh, because it decides which drives the module's slots hold.
    showFrom(static_cast<unsigned>(first));
    smart_drv::ReadSmartData();
    for (std::size_t s = 0; s < kGroup && first + s < shown; ++s)
      slots.push_back(ReadSlot(static_cast<int>(s), origins, static_cast<unsigned>(first)));
  }
  return slots;
}

std::vector<SlotReading> ReadEveryDrive(devices::LinuxDeviceLayer& drives) {
  return ReadEveryDrive(
      drives.CurrentMap().size(), [&drives](unsigned first) { drives.ShowDrivesFrom(first); }, OriginsOf(drives));
}

}  // namespace readings
