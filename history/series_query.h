// What a chart of the temperatures asks the store, and gets back: per drive no
// more points than it can draw, thinned in the query itself, so a year of
// minutes never leaves the database as rows. Gaps (no reading: the disk
// asleep, the machine off) are kept as gaps, marked on the point after them.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "history/drive_key.h"
#include "history/history_export.h"

namespace history {

struct SeriesQuery {
  // One drive, or every drive in the store.
  std::optional<DriveKey> drive;
  // UTC seconds, inclusive. A span reaching before the first row (as "all"
  // does) starts at the first row instead, so its buckets cover only what there is.
  std::int64_t since = std::numeric_limits<std::int64_t>::min();
  std::int64_t until = std::numeric_limits<std::int64_t>::max();
  // The most points per drive: about two per pixel of the chart's width.
  int buckets = 1000;
};

// Consecutive minute samples further apart than this (from the end of one to
// the start of the next) had readings missed between them: a gap, not a line.
inline constexpr std::int64_t kGapTolerance = 120;

struct ChartPoint {
  std::int64_t time = 0;  // a row's time, or the middle of a bucket's readings
  // From the hourly rows (beyond the minute samples kept); false: minute samples.
  bool hourly = false;
  // The rows it stands for: a minute sample or an hourly row alone, or a bucket of them.
  bool bucket = false;
  int minimum = 0;  // a minute sample: its temperature, all three alike
  double mean = 0;
  int maximum = 0;
  // No reading between the previous point and this one (or this is the first).
  bool gapBefore = false;
};

struct DriveSeries {
  DriveKey drive;
  std::vector<ChartPoint> points;  // ordered by time, at most SeriesQuery::buckets
  // The changes worth a mark: an attribute's value, worst or raw moving from
  // what was stored before (never its first row, never a running counter).
  std::vector<AttributeChange> changes;
  std::vector<VerdictEvent> events;
};

struct SeriesResult {
  bool ok = true;
  std::string message;     // why not, when not ok
  std::int64_t since = 0;  // the span the buckets cover, after clamping to the rows
  std::int64_t until = 0;
  // Every drive the query names that the store knows, even one with no point
  // in the span; none: the store has nothing of it.
  std::vector<DriveSeries> drives;
};

}  // namespace history
