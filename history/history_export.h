// What a reader gets back: plain values, per drive, ordered by time, for
// corvadump to print as CSV or JSON.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "health/verdict.h"
#include "history/drive_key.h"
#include "history/recording.h"

namespace history {

struct ExportQuery {
  std::int64_t since = std::numeric_limits<std::int64_t>::min();  // UTC seconds, inclusive
  std::int64_t until = std::numeric_limits<std::int64_t>::max();  // inclusive
  // Only the drives whose serial is this, where given.
  std::optional<std::string> serial;
};

// A minute sample, or an hour rolled up (hourly: minimum, mean and maximum of
// the temperatures read in that hour, the time its start).
struct SeriesPoint {
  std::int64_t time = 0;
  bool hourly = false;
  std::optional<int> temperature;                       // a minute sample's
  health::Verdict verdict = health::Verdict::kUnknown;  // a minute sample's
  bool asleep = false;                                  // a minute sample's
  std::optional<int> minimum;
  std::optional<double> mean;
  std::optional<int> maximum;
  int samples = 0;  // the minute samples it stands for: an hour's, or 1
};

struct AttributeChange {
  std::int64_t time = 0;
  AttributeValues values;
};

struct VerdictEvent {
  std::int64_t time = 0;
  health::Verdict verdict = health::Verdict::kUnknown;
  std::vector<health::Reason> reasons;
};

struct DriveHistory {
  DriveKey drive;
  std::vector<SeriesPoint> samples;
  std::vector<AttributeChange> changes;
  std::vector<VerdictEvent> events;
};

struct Exported {
  bool ok = true;
  std::string message;  // why not, when not ok
  std::vector<DriveHistory> drives;
};

}  // namespace history
