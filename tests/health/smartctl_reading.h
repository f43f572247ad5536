// A drive's reading from smartctl's JSON (`smartctl -j -a`), the way the
// `.json` image reader fills the module's tables: IDENTIFY word 217 from
// rotation_rate, the temperature by the module's rule (raw byte 0 of the first
// 194), the NVMe health log's facts.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "health/drive_reading.h"

namespace health_test {

health::DriveReading ReadingFromSmartctl(const nlohmann::json& doc);
nlohmann::json LoadJson(const std::string& path);

}  // namespace health_test
