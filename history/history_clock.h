// The time a recording is stamped with: UTC seconds. A seam, so that a test
// records a year in seconds and a clock may jump backwards on purpose.
#pragma once

#include <cstdint>
#include <string>

#include "common/scoped_override.h"

namespace history {

class HistoryClock {
 public:
  virtual ~HistoryClock() = default;
  virtual std::int64_t NowUtc() const = 0;  // seconds since 1970-01-01 00:00 UTC
};

using ScopedHistoryClock = common::ScopedOverride<HistoryClock>;

// The installed clock's time, or the system's.
std::int64_t NowUtc();

// "20261217T003800Z": a time fit for a file name.
std::string CompactUtc(std::int64_t seconds);

}  // namespace history
