/*
 * Turns a slot's reading and the layer's facts into the health::DriveReading that the verdict
 * judges. Identity and kind come from the reading. Attributes and thresholds are parsed from the
 * module's reply and threshold tables for the same slot. An NVMe health log is rebuilt from the
 * entries when there are any.
 */
#include "readings/drive_health.h"

#include <cstdint>
#include <span>

#include "health/nvme_from_entries.h"
#include "health/sector_entries.h"
#include "smart_drv/smart_drv.h"

namespace readings {

bool IsNvme(const std::string& source, const DriveOrigin::HealthFacts& facts) { return source == "nvme" || facts.nvme; }

health::DriveReading HealthReadingOf(int slot, const SlotReading& reading, const DriveOrigin::HealthFacts& facts) {
  health::DriveReading d;
  d.model = reading.model;
  d.serial = reading.serial;
  d.nvme = IsNvme(reading.source, facts);
  // A drive whose source is "hwmon" is marked as read from sysfs only.
  d.sysfsOnly = reading.source == "hwmon";
  d.rotation = facts.rotation;
  d.warningTemperatureKelvin = facts.warningTemperatureKelvin;
  const smart_drv::TReplyArea& area = smart_drv::SmartReplies[slot];
  // The whole entry array is passed as bytes, counted entries or not, with reading.attributeCount
  // telling the parser how many count.
  const auto* entries = reinterpret_cast<const std::uint8_t*>(area.Entries);
  d.attributes = health::AttributesFromSector(std::span(entries, sizeof area.Entries), reading.attributeCount);
  d.thresholds =
      health::ThresholdsFromSector(std::span(smart_drv::ThresholdCopies[slot], smart_drv::kThresholdCopySize));
  if (reading.hasTemperature) d.temperature = reading.temperature;
  // Without entries there is no log to rebuild: nothing is known of its health.
  if (d.nvme && !d.attributes.empty()) d.nvmeLog = health::NvmeLogFromEntries(d, facts.criticalWarning);
  return d;
}

}  // namespace readings
