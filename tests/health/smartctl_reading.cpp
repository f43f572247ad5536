/*
 * Turns smartctl's JSON output into a health::DriveReading for the tests. ReadingFromSmartctl
 * picks one of two paths by whether the NVMe health log key is present. ReadNvme copies that log's
 * counters into nvmeLog. ReadAta fills the attribute and threshold tables one entry at a time.
 * LoadJson parses a file and throws when the file cannot be opened.
 */
#include "tests/health/smartctl_reading.h"

#include <fstream>
#include <stdexcept>

#include "common/little_endian.h"

namespace health_test {

using nlohmann::json;

namespace {

void ReadAta(const json& doc, health::DriveReading& r) {
  // smartctl says 0 for a solid-state drive: IDENTIFY word 217's 1.
  if (doc.contains("rotation_rate")) {
    const int rpm = doc["rotation_rate"].get<int>();
    // A reported 0 is stored as 1, so the temperature rule treats the drive as non-rotating. Other
    // rates pass through unchanged, and a missing key leaves rotation unset.
    r.rotation = rpm == 0 ? 1 : rpm;
  }
  for (const json& e : doc["ata_smart_attributes"]["table"]) {
    health::Attribute a{.id = e["id"].get<std::uint8_t>(),
                        .flags = e["flags"]["value"].get<std::uint16_t>(),
                        .value = e["value"].get<std::uint8_t>(),
                        .worst = e["worst"].get<std::uint8_t>()};
    // The raw value is written little-endian into kRawSize bytes, so raw[0] holds its lowest byte.
    common::PutLe(a.raw.data(), e["raw"]["value"].get<std::uint64_t>(), health::kRawSize);
    r.attributes.push_back(a);
    r.thresholds.push_back({.id = a.id, .threshold = e["thresh"].get<std::uint8_t>()});
    // Only the first 194 entry sets the temperature, and a later one never overwrites it. For
    // example, raw 0x1E0028 gives raw[0] = 0x28, which is 40.
    if (a.id == 194 && !r.temperature) r.temperature = a.raw[0];
  }
}

void ReadNvme(const json& doc, health::DriveReading& r) {
  const json& log = doc["nvme_smart_health_information_log"];
  // A missing key reads as 0. The casts below keep only the low 8 bits, so a value of 256 would
  // become 0.
  const auto field = [&log](const char* key) { return log.contains(key) ? log[key].get<std::uint64_t>() : 0; };
  r.nvmeLog = health::NvmeLog{.criticalWarning = static_cast<std::uint8_t>(field("critical_warning")),
                              .availableSpare = static_cast<std::uint8_t>(field("available_spare")),
                              .spareThreshold = static_cast<std::uint8_t>(field("available_spare_threshold")),
                              .percentageUsed = static_cast<std::uint8_t>(field("percentage_used")),
                              .mediaErrors = field("media_errors")};
  // The temperature is left unset when the log has no such key.
  if (log.contains("temperature")) r.temperature = log["temperature"].get<int>();
}

}  // namespace

health::DriveReading ReadingFromSmartctl(const json& doc) {
  health::DriveReading r;
  r.model = doc.value("model_name", "");
  r.serial = doc.value("serial_number", "");
  // The log key alone decides NVMe, even when an ATA attribute table is also present.
  r.nvme = doc.contains("nvme_smart_health_information_log");
  if (r.nvme)
    ReadNvme(doc, r);
  else
    ReadAta(doc, r);
  return r;
}

json LoadJson(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  return json::parse(in);
}

}  // namespace health_test
