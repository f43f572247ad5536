// corvadump's formats, all made from the same readings: the readable table,
// one JSON object, the Prometheus metrics and the monitoring check's line. A
// field that every format shows for a drive is added to SlotReading and to the
// renderings here, side by side in render.cpp.
#pragma once

#include <string>
#include <vector>

#include "readings/slot_reading.h"
#include "tools/corvadump/prometheus_text.h"

namespace corvadump {

enum class Format { Table, Json, Prometheus, Check };

// The whole output for `slots`, in their order, as it is printed or saved.
//
// Table: per slot "Slot N: not opened", or the identity texts quoted with
// control characters shown as \xNN (texts as the drive sent them, blanks
// kept), the verdict and its reasons ("health: WARNING: 8 reallocated sectors
// (5)", each reason's attribute id in brackets), a line of sizes and the
// temperature, and one line per attribute with its name.
// JSON: {"slots":[...]}, an unopened slot {"slot":N,"opened":false}; an opened
// one has "health": {"verdict", "reasons": [{"level", "id" where an attribute
// is the cause, "text"}]} and a "name" in each attribute.
// Prometheus: the families DriveMetrics gives, in text format 0.0.4.
// Check: CheckLine's line (check.h).
std::string Render(Format format, const std::vector<readings::SlotReading>& slots);

// Per opened slot:
//   corva_drive_info{slot,device,model,serial,firmware,source} 1
//   corva_drive_temperature_celsius{slot} where the drive has attribute 194
//     (the JSON's "temperature"; a drive without it, which the JSON shows as
//     0, has no sample: no reading is not 0 °C)
//   corva_drive_health{slot,verdict} as a state set: for each of ok, warning,
//     failing and unknown, 1 for the drive's verdict, else 0
//   corva_smart_attribute_{value,worst,threshold,raw}{slot,id,name} per attribute
//     entry; an empty entry (id 0) is left out, and of two entries with the
//     same id the first, as the module's temperature rule takes the first 194
//     (a series may appear only once in a scrape)
// Identity texts lose the blanks that pad the drive's fields.
std::vector<PrometheusFamily> DriveMetrics(const std::vector<readings::SlotReading>& slots);

}  // namespace corvadump
