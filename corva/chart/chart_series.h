// One drive's points as Qt Charts series: minute samples as lines, the hourly
// rows as a minimum-maximum band (QAreaSeries) with its mean as a line, each
// cut at every gap into pieces of its own, so no line ever crosses a gap.
#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include "history/series_query.h"

QT_BEGIN_NAMESPACE
class QAbstractSeries;
class QChart;
QT_END_NAMESPACE

namespace corva_chart {

// What each series is, in its objectName, for the legend and the tests.
inline constexpr char kMinutesName[] = "minutes";
inline constexpr char kBandName[] = "band";
inline constexpr char kMeanName[] = "mean";
inline constexpr char kLimitName[] = "limit";
inline constexpr char kVerdictMarksName[] = "verdicts";
inline constexpr char kChangeMarksName[] = "changes";

// The series added to `chart` for the drive, in order; the first one named
// `name` (the legend's entry), the others without a legend entry.
QList<QAbstractSeries*> AddDriveSeries(QChart& chart, const std::vector<history::ChartPoint>& points,
                                       const QString& name, const QColor& color);

// Milliseconds since 1970 for Qt's time axis.
inline qreal AxisTime(std::int64_t seconds) { return static_cast<qreal>(seconds) * 1000.0; }

}  // namespace corva_chart
