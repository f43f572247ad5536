/*
 * Converts slot readings into six Prometheus gauge families: one info sample per opened drive with
 * its identity labels, a temperature sample where the drive reported one, and four samples per
 * SMART attribute, all keyed by slot number. Slots that were not opened add nothing, but every
 * family is returned even when it holds no samples.
 */
#include "tools/corvadump/drive_metrics.h"

#include <set>

namespace corvadump {

std::string TrimBlanks(std::string_view text) {
  // Only spaces are trimmed, at both ends, so "  WD  " becomes "WD"; an all-space or empty field
  // gives an empty label value.
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

std::vector<PrometheusFamily> DriveMetrics(const std::vector<SlotReading>& slots) {
  PrometheusFamily info{"corva_drive_info",
                        "The drive read in a slot (always 1): device is the drive map's entry, source what read it "
                        "(image, sat, nvme, hwmon).",
                        "gauge",
                        {}};
  PrometheusFamily temperature{"corva_drive_temperature_celsius",
                               "Drive temperature in degrees Celsius: raw byte 0 of SMART attribute 194.",
                               "gauge",
                               {}};
  PrometheusFamily value{"corva_smart_attribute_value", "SMART attribute's normalised value.", "gauge", {}};
  PrometheusFamily worst{"corva_smart_attribute_worst", "SMART attribute's worst normalised value.", "gauge", {}};
  PrometheusFamily threshold{"corva_smart_attribute_threshold",
                             "SMART attribute's failure threshold, from the drive's threshold sector.",
                             "gauge",
                             {}};
  PrometheusFamily raw{
      "corva_smart_attribute_raw", "SMART attribute's raw value: six bytes, little-endian.", "gauge", {}};

  for (const SlotReading& s : slots) {
    if (!s.opened) continue;
    const std::string slot = std::to_string(s.slot);
    info.samples.push_back({{{"slot", slot},
                             {"device", s.device},
                             {"model", TrimBlanks(s.model)},
                             {"serial", TrimBlanks(s.serial)},
                             {"firmware", TrimBlanks(s.firmware)},
                             {"source", s.source}},
                            "1"});
    if (s.hasTemperature) temperature.samples.push_back({{{"slot", slot}}, std::to_string(s.temperature)});
    // Per slot, id 0 is skipped and only the first attribute with a given id is kept, so no two
    // samples in a family share the same slot and id labels.
    std::set<unsigned> seen;
    for (const AttributeReading& a : s.attributes) {
      if (a.id == 0 || !seen.insert(a.id).second) continue;
      const std::vector<std::pair<std::string, std::string>> labels = {{"slot", slot}, {"id", std::to_string(a.id)}};
      value.samples.push_back({labels, std::to_string(a.value)});
      worst.samples.push_back({labels, std::to_string(a.worst)});
      threshold.samples.push_back({labels, std::to_string(a.threshold)});
      raw.samples.push_back({labels, std::to_string(a.raw)});
    }
  }
  // Temperature comes first, ahead of the info family; within each family the samples stay in slot
  // order.
  return {temperature, info, value, worst, threshold, raw};
}

}  // namespace corvadump
