// The drives of one refresh as Prometheus metrics: what `corvadump
// --prometheus` prints, for node_exporter's textfile collector.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/corvadump/prometheus_text.h"
#include "tools/corvadump/slot_reading.h"

namespace corvadump {

// Per opened slot:
//   corva_drive_info{slot,device,model,serial,firmware,source} 1
//   corva_drive_temperature_celsius{slot} where the drive has attribute 194
//     (the --json output's "temperature"; a drive without it, which --json
//     shows as 0, has no sample: no reading is not 0 °C)
//   corva_smart_attribute_{value,worst,threshold,raw}{slot,id} per attribute
//     entry; an empty entry (id 0) is left out, and of two entries with the
//     same id the first, as the module's temperature rule takes the first 194
//     (a series may appear only once in a scrape)
// Identity texts lose the blanks that pad the drive's fields.
std::vector<PrometheusFamily> DriveMetrics(const std::vector<SlotReading>& slots);

// `text` without leading and trailing blanks.
std::string TrimBlanks(std::string_view text);

}  // namespace corvadump
