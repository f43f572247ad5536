#include "corva/chart/chart_series.h"

#include <QAreaSeries>
#include <QChart>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPen>

namespace corva_chart {
namespace {

// A run of points with no gap, all minute samples or all hourly rows.
struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool hourly = false;
};

std::vector<Piece> Pieces(const std::vector<history::ChartPoint>& points) {
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (pieces.empty() || points[i].gapBefore || points[i].hourly != pieces.back().hourly)
      pieces.push_back({.begin = i, .end = i, .hourly = points[i].hourly});
    pieces.back().end = i + 1;
  }
  return pieces;
}

QLineSeries* Line(const std::vector<history::ChartPoint>& points, const Piece& piece,
                  double (*value)(const history::ChartPoint&)) {
  auto* line = new QLineSeries;
  QList<QPointF> xy;
  xy.reserve(static_cast<qsizetype>(piece.end - piece.begin));
  for (std::size_t i = piece.begin; i < piece.end; ++i) xy.append({AxisTime(points[i].time), value(points[i])});
  line->replace(xy);
  // A piece of one point is a dot, or it would not show at all.
  line->setPointsVisible(piece.end - piece.begin == 1);
  return line;
}

double Mean(const history::ChartPoint& p) { return p.mean; }
double Minimum(const history::ChartPoint& p) { return p.minimum; }
double Maximum(const history::ChartPoint& p) { return p.maximum; }

}  // namespace

QList<QAbstractSeries*> AddDriveSeries(QChart& chart, const std::vector<history::ChartPoint>& points,
                                       const QString& name, const QColor& color) {
  QList<QAbstractSeries*> added;
  QColor bandColor = color;
  bandColor.setAlphaF(0.3f);
  for (const Piece& piece : Pieces(points)) {
    if (piece.hourly) {
      // The band's edges are the area's, not series of the chart.
      QLineSeries* upper = Line(points, piece, Maximum);
      QLineSeries* lower = Line(points, piece, Minimum);
      auto* band = new QAreaSeries(upper, lower);
      // The area does not own its edges: they go with it.
      upper->setParent(band);
      lower->setParent(band);
      band->setObjectName(kBandName);
      band->setColor(bandColor);
      band->setBorderColor(bandColor);
      band->setName(name);
      chart.addSeries(band);
      added.append(band);
    }
    QLineSeries* line = Line(points, piece, Mean);
    line->setObjectName(piece.hourly ? kMeanName : kMinutesName);
    // A cosmetic pen of one pixel: a wider one is stroked as a path, several
    // times dearer for thousands of points.
    QPen pen(color, 1);
    pen.setCosmetic(true);
    line->setPen(pen);
    line->setColor(color);
    line->setName(name);
    chart.addSeries(line);
    added.append(line);
  }
  // One legend entry a drive, however many pieces its gaps cut it into.
  for (int i = 1; i < added.size(); ++i)
    for (QLegendMarker* marker : chart.legend()->markers(added[i])) marker->setVisible(false);
  return added;
}

}  // namespace corva_chart
