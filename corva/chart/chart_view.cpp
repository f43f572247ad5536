/*
 * Turns wheel, key and mouse input on the chart into zoom, pan and back requests, and reports the
 * value under the pointer; the listener moves the axis itself. Only the rubber-band drag is left
 * to Qt Charts. The pan drag keeps panning_ and panFrom_ from press through move to release.
 */
#include "corva/chart/chart_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace corva_chart {
namespace {

constexpr double kZoomStep = 0.8;  // one wheel notch or key press: 80% of the span
constexpr double kPanStep = 0.1;   // one arrow key: a tenth of the span

bool PanModifier(Qt::KeyboardModifiers modifiers) { return modifiers & (Qt::ShiftModifier | Qt::ControlModifier); }

}  // namespace

ChartView::ChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
  setRubberBand(QChartView::HorizontalRubberBand);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setRenderHint(QPainter::Antialiasing);
}

void ChartView::wheelEvent(QWheelEvent* event) {
  // Only whole notches count: a delta under 120, as fine-grained wheels send, truncates to zero
  // and the event goes on unhandled.
  const int notches = event->angleDelta().y() / 120;
  if (notches == 0) {
    event->ignore();
    return;
  }
  const QPointF at = chart()->mapToValue(chart()->mapFromScene(mapToScene(event->position().toPoint())));
  double factor = 1;
  // Each notch multiplies the factor: two notches forward give 0.8 × 0.8 = 0.64, and one notch
  // back gives 1.25.
  for (int i = 0; i < std::abs(notches); ++i) factor *= notches > 0 ? kZoomStep : 1 / kZoomStep;
  emit zoomRequested(factor, at.x());
  event->accept();
}

void ChartView::keyPressEvent(QKeyEvent* event) {
  // Taken before the switch so that + and - zoom about the middle of the plot.
  const double centre = chart()->mapToValue(chart()->plotArea().center()).x();
  switch (event->key()) {
    case Qt::Key_Left:
      emit panRequested(-kPanStep);
      break;
    case Qt::Key_Right:
      emit panRequested(kPanStep);
      break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      emit zoomRequested(kZoomStep, centre);
      break;
    case Qt::Key_Minus:
      emit zoomRequested(1 / kZoomStep, centre);
      break;
    case Qt::Key_Escape:
    case Qt::Key_Home:
    case Qt::Key_0:
      emit backRequested();
      break;
    default:
      // Other keys go to the base view without being accepted here.
      QChartView::keyPressEvent(event);
      return;
  }
  event->accept();
}

void ChartView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && PanModifier(event->modifiers())) {
    panning_ = true;
    panFrom_ = event->position().x();
    setCursor(Qt::ClosedHandCursor);
    event->accept();
    return;
  }
  QChartView::mousePressEvent(event);
}

void ChartView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF inChart = chart()->mapFromScene(mapToScene(event->position().toPoint()));
  if (chart()->plotArea().contains(inChart))
    emit pointerMoved(chart()->mapToValue(inChart));
  else
    emit pointerLeft();
  if (panning_) {
    const double width = chart()->plotArea().width();
    // panFrom_ moves on with each event, so each request is only the step since the last one;
    // dragging 40 px right over an 800 px plot asks for -0.05, which means earlier times.
    const double dx = event->position().x() - panFrom_;
    panFrom_ = event->position().x();
    if (width > 0 && dx != 0) emit panRequested(-dx / width);
    event->accept();
    return;
  }
  QChartView::mouseMoveEvent(event);
}

void ChartView::mouseReleaseEvent(QMouseEvent* event) {
  if (panning_ && event->button() == Qt::LeftButton) {
    panning_ = false;
    unsetCursor();
    event->accept();
    return;
  }
  // A right click would zoom out by Qt Charts' own step, apart from the
  // range's way back: the same key as Home instead.
  if (event->button() == Qt::RightButton) {
    emit backRequested();
    event->accept();
    return;
  }
  QChartView::mouseReleaseEvent(event);
}

void ChartView::leaveEvent(QEvent* event) {
  // Leaving the widget sends no move event inside it, so the readout is cleared here.
  emit pointerLeft();
  QChartView::leaveEvent(event);
}

}  // namespace corva_chart
