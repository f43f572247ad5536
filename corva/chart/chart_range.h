// The spans the chart offers, and how the window keeps the chosen one.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace corva_chart {

enum class Range { kHour, kDay, kWeek, kMonth, kYear, kAll };

inline constexpr std::array<Range, 6> kRanges = {Range::kHour,  Range::kDay,  Range::kWeek,
                                                 Range::kMonth, Range::kYear, Range::kAll};

// The range's length in seconds; none for "all", which is what the store holds.
std::optional<std::int64_t> RangeSeconds(Range range);
// "Hour", "Day", ... as the range control shows them (translated).
QString RangeLabel(Range range);
// "hour", "day", ...: a stable key for QSettings; and back (none: not a range).
QString RangeKey(Range range);
std::optional<Range> RangeFromKey(const QString& key);

}  // namespace corva_chart
