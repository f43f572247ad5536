// The chart's view: what the wheel, the mouse and the keys ask of it, told
// as requests that HistoryChart carries out on the time axis. A drag zooms to
// the span dragged over (Qt Charts' rubber band); a drag with Shift or Ctrl,
// and the arrow keys, pan; the wheel and + / - zoom; Escape and Home go back
// to the range.
#pragma once

#include <QChartView>
#include <QPointF>

namespace corva_chart {

class ChartView : public QChartView {
  Q_OBJECT

 public:
  explicit ChartView(QChart* chart, QWidget* parent = nullptr);

 signals:
  // factor < 1 zooms in; at: the axis value (ms) that stays where it is.
  void zoomRequested(double factor, double at);
  // A share of the shown span, positive to later times.
  void panRequested(double fraction);
  void backRequested();
  // The chart's values under the pointer; pointerLeft when it leaves the plot.
  void pointerMoved(QPointF value);
  void pointerLeft();

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool panning_ = false;
  double panFrom_ = 0;  // x in the view, where the pan started or last moved
};

}  // namespace corva_chart
