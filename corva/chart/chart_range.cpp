/*
 * Maps each chart range to its length in seconds, its translated label and a settings key, and
 * maps a key back to its range. Every switch lets kAll fall out at its end, so "all" gets no
 * length, the label "All" and the key "all".
 */
#include "corva/chart/chart_range.h"

#include <QCoreApplication>

namespace corva_chart {

std::optional<std::int64_t> RangeSeconds(Range range) {
  constexpr std::int64_t kDay = 86400;
  switch (range) {
    case Range::kHour:
      return 3600;
    case Range::kDay:
      return kDay;
    case Range::kWeek:
      return 7 * kDay;
    case Range::kMonth:
      // A month counts as 30 days (2,592,000 s) and the year below as 365 days, whatever the
      // calendar says.
      return 30 * kDay;
    case Range::kYear:
      return 365 * kDay;
    case Range::kAll:
      break;
  }
  return std::nullopt;
}

QString RangeLabel(Range range) {
  switch (range) {
    case Range::kHour:
      return QCoreApplication::translate("HistoryChart", "Hour");
    case Range::kDay:
      return QCoreApplication::translate("HistoryChart", "Day");
    case Range::kWeek:
      return QCoreApplication::translate("HistoryChart", "Week");
    case Range::kMonth:
      return QCoreApplication::translate("HistoryChart", "Month");
    case Range::kYear:
      return QCoreApplication::translate("HistoryChart", "Year");
    case Range::kAll:
      break;
  }
  return QCoreApplication::translate("HistoryChart", "All");
}

QString RangeKey(Range range) {
  switch (range) {
    case Range::kHour:
      return QStringLiteral("hour");
    case Range::kDay:
      return QStringLiteral("day");
    case Range::kWeek:
      return QStringLiteral("week");
    case Range::kMonth:
      return QStringLiteral("month");
    case Range::kYear:
      return QStringLiteral("year");
    case Range::kAll:
      break;
  }
  return QStringLiteral("all");
}

std::optional<Range> RangeFromKey(const QString& key) {
  // Keys must match exactly, case included; an unknown or old key gives none rather than a range.
  for (Range range : kRanges)
    if (RangeKey(range) == key) return range;
  return std::nullopt;
}

}  // namespace corva_chart
