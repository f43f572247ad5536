/*
 * Shows drives' temperature history over a chosen range, with a range box, a way back from zoom, a
 * readout under the pointer and a message page when there is nothing to draw. Each reload reads
 * the store on a pool thread under a fresh number, and only the newest read is shown. Show puts up
 * a message or calls Draw, which builds the drive series, the limit line and the marks. Zoom and
 * pan move the axis at once and reload when the settle timer runs out. drawing_ is set around
 * changes the code makes itself, so the axis handler treats only the user's rubber band as a zoom.
 */
#include "corva/chart/history_chart.h"

#include <QAreaSeries>
#include <QChart>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QEvent>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QPen>
#include <QScatterSeries>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QtConcurrent>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "corva/chart/chart_series.h"
#include "corva/chart/chart_view.h"
#include "health/attribute_names.h"
#include "history/history_clock.h"
#include "history/store.h"

namespace corva_chart {
namespace {

// Used in zoom as the floor of the wanted span; pan and the rubber band do not apply it.
constexpr std::int64_t kShortestSpan = 10 * 60;  // zoom stops at ten minutes
constexpr int kSettleMs = 150;                   // after the last step of a drag or a wheel burst

QDateTime AxisDateTime(std::int64_t seconds) { return QDateTime::fromSecsSinceEpoch(seconds); }

QString TimeText(std::int64_t seconds) {
  return QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds), QLocale::ShortFormat);
}

// Whole values drop the decimals: 45.0 shows as "45 °C", 45.5 as "45.5 °C".
QString Celsius(double value) {
  return QCoreApplication::translate("HistoryChart", "%1 °C")
      .arg(QLocale().toString(value, 'f', value == std::floor(value) ? 0 : 1));
}

// The point nearest `t` of one drive's, where one is near enough to stand
// for that time (within its bucket, or a few minutes); none in a gap.
const history::ChartPoint* Nearest(const std::vector<history::ChartPoint>& points, std::int64_t t, std::int64_t near) {
  // points must be sorted by time. The first point at or after t is weighed against the one before
  // it, and a tie goes to the later one: with points at 100 and 160 and t = 130, both are 30 away
  // and 160 wins.
  auto after = std::lower_bound(points.begin(), points.end(), t,
                                [](const history::ChartPoint& p, std::int64_t time) { return p.time < time; });
  const history::ChartPoint* best = nullptr;
  if (after != points.end()) best = &*after;
  if (after != points.begin() && (!best || t - std::prev(after)->time < best->time - t)) best = &*std::prev(after);
  // A point farther than near from t, as in a gap, counts as no reading.
  if (!best || std::llabs(best->time - t) > near) return nullptr;
  return best;
}

QString PointText(const history::ChartPoint& p) {
  // A point whose minimum and maximum agree has a single value to show; otherwise the spread is
  // shown, with the mean rounded to a tenth.
  if (p.minimum == p.maximum) return Celsius(p.mean);
  return QCoreApplication::translate("HistoryChart", "%1 to %2 (mean %3)")
      .arg(Celsius(p.minimum), Celsius(p.maximum), Celsius(std::round(p.mean * 10) / 10));
}

QString VerdictText(health::Verdict verdict) {
  switch (verdict) {
    case health::Verdict::kOk:
      return QCoreApplication::translate("HistoryChart", "OK");
    case health::Verdict::kWarning:
      return QCoreApplication::translate("HistoryChart", "Warning");
    case health::Verdict::kFailing:
      return QCoreApplication::translate("HistoryChart", "Failing");
    case health::Verdict::kUnknown:
      break;
  }
  return QCoreApplication::translate("HistoryChart", "Unknown");
}

// What a read of the store found: no history, a line to show, or the series.
struct Loaded {
  // The default kind is kNoHistory, so a bare {} returned from Load means there is nothing to
  // show.
  enum Kind { kNoHistory, kMessage, kSeries } kind = kNoHistory;
  QString message;
  history::SeriesResult result;
};

// Runs on a pool thread: its own connection, its own copies.
Loaded Load(const std::string& path, const history::SeriesQuery& query) {
  std::error_code error;
  // No path, or no file yet, gives the no-history text rather than an error; the error_code
  // overload keeps exists from throwing.
  if (path.empty() || !std::filesystem::exists(path, error)) return {};
  history::OpenedStore opened = history::Store::OpenForReading(path);
  if (!opened.store) return {Loaded::kMessage, QString::fromStdString(opened.message), {}};
  history::SeriesResult result = opened.store->Series(query);
  if (!result.ok) return {Loaded::kMessage, QString::fromStdString(result.message), {}};
  // A read that succeeds with no drives in it also counts as no history.
  if (result.drives.empty()) return {};
  return {Loaded::kSeries, {}, std::move(result)};
}

}  // namespace

// Shown when there is no store file, when a read finds no drives, and before the first read is
// shown.
QString NoHistoryText() {
  return QCoreApplication::translate("HistoryChart",
                                     "No history recorded yet. Turn recording on with: systemctl enable --now "
                                     "corva-record.timer (or, without the package, systemctl --user enable --now "
                                     "corva-record.timer)");
}

HistoryChart::HistoryChart(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  auto* controls = new QHBoxLayout;
  layout->addLayout(controls);

  auto* rangeLabel = new QLabel(tr("&Range:"), this);
  rangeBox_ = new QComboBox(this);
  for (Range range : kRanges) rangeBox_->addItem(RangeLabel(range), static_cast<int>(range));
  // Items were added in kRanges order, which is the enum's order, so the enum value is the index.
  rangeBox_->setCurrentIndex(static_cast<int>(range_));
  rangeBox_->setAccessibleName(tr("History range"));
  rangeLabel->setBuddy(rangeBox_);
  backButton_ = new QToolButton(this);
  backButton_->setText(tr("&Back to range"));
  backButton_->setAccessibleName(tr("Back to the whole range"));
  backButton_->setToolTip(tr("Show the whole range again after zooming or panning (Home)"));
  // Enabled only once a zoom or pan leaves the range.
  backButton_->setEnabled(false);
  pointer_ = new QLabel(this);
  pointer_->setAccessibleName(tr("Time and temperature under the pointer"));
  pointer_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  controls->addWidget(rangeLabel);
  controls->addWidget(rangeBox_);
  controls->addWidget(backButton_);
  controls->addStretch(1);
  controls->addWidget(pointer_);

  // Handed to the view below, which takes it over.
  chart_ = new QChart;
  chart_->legend()->setVisible(false);
  timeAxis_ = new QDateTimeAxis(chart_);
  timeAxis_->setTickCount(6);
  valueAxis_ = new QValueAxis(chart_);
  valueAxis_->setLabelFormat(QStringLiteral("%d"));
  valueAxis_->setTitleText(tr("°C"));
  chart_->addAxis(timeAxis_, Qt::AlignBottom);
  chart_->addAxis(valueAxis_, Qt::AlignLeft);
  view_ = new ChartView(chart_, this);
  view_->setAccessibleName(tr("Temperature history"));
  view_->setToolTip(tr("Wheel or drag: zoom. Shift+drag or arrow keys: pan. Home: back to the range."));

  message_ = new QLabel(this);
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignCenter);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  message_->setFocusPolicy(Qt::StrongFocus);
  message_->setAccessibleName(tr("Temperature history"));

  // The view and the message page take turns; showsHistory is true only while the view is on top.
  pages_ = new QStackedWidget(this);
  pages_->addWidget(view_);
  pages_->addWidget(message_);
  layout->addWidget(pages_, 1);
  setTabOrder(rangeBox_, backButton_);
  setTabOrder(backButton_, view_);

  settle_ = new QTimer(this);
  settle_->setSingleShot(true);
  settle_->setInterval(kSettleMs);
  // Every settle_->start() restarts the 150 ms wait, so a burst of steps ends in one reload.
  connect(settle_, &QTimer::timeout, this, &HistoryChart::reload);

  // activated fires only for the user's choice, so when setRange sets the box itself the signal
  // does not come back here.
  connect(rangeBox_, &QComboBox::activated, this,
          [this](int index) { setRange(static_cast<Range>(rangeBox_->itemData(index).toInt())); });
  connect(backButton_, &QToolButton::clicked, this, &HistoryChart::backToRange);
  // A rubber-band drag zooms the axis itself: read again at its resolution once it settles.
  connect(timeAxis_, &QDateTimeAxis::rangeChanged, this, [this](const QDateTime& min, const QDateTime& max) {
    // Range changes made while drawing_ is set (SetSpan, Draw, ShowMessage, ApplyPalette) are not
    // the user's zoom.
    if (drawing_) return;
    zoomed_ = true;
    backButton_->setEnabled(true);
    since_ = min.toSecsSinceEpoch();
    // until_ stays at least one second past since_, so even a zero-width drag leaves a span for
    // zoom and pan to scale.
    until_ = std::max<std::int64_t>(max.toSecsSinceEpoch(), since_ + 1);
    settle_->start();
  });
  connect(view_, &ChartView::zoomRequested, this,
          [this](double factor, double at) { zoom(factor, static_cast<std::int64_t>(at / 1000)); });
  connect(view_, &ChartView::panRequested, this, [this](double fraction) { pan(fraction); });
  connect(view_, &ChartView::backRequested, this, &HistoryChart::backToRange);
  connect(view_, &ChartView::pointerMoved, this, &HistoryChart::ShowPointer);
  // Leaving the plot clears the readout instead of keeping the last values.
  connect(view_, &ChartView::pointerLeft, pointer_, &QLabel::clear);

  ApplyPalette();
  // The message page stays up until the first read is shown.
  ShowMessage(NoHistoryText());
}

HistoryChart::~HistoryChart() = default;

void HistoryChart::setStorePath(const QString& path) {
  storePath_ = path;
  reload();
}

void HistoryChart::showDrive(std::optional<history::DriveKey> drive, int limitCelsius) {
  // A new drive or limit drops any zoom and reads the whole range again.
  drive_ = std::move(drive);
  limit_ = limitCelsius;
  zoomed_ = false;
  reload();
}

void HistoryChart::setRange(Range range) {
  // rangeChanged is emitted only for a different range, but the range is read again either way,
  // which drops any zoom.
  const bool changed = range != range_;
  range_ = range;
  zoomed_ = false;
  rangeBox_->setCurrentIndex(rangeBox_->findData(static_cast<int>(range)));
  reload();
  if (changed) emit rangeChanged(range);
}

void HistoryChart::backToRange() {
  zoomed_ = false;
  reload();
}

void HistoryChart::zoom(double factor, std::int64_t around) {
  const double span = static_cast<double>(until_ - since_);
  if (span <= 0 || factor <= 0) return;
  // The new span keeps around at the same share of it: with 0 to 3600, factor 0.8 and around 1800,
  // wanted is 2880 and the span becomes 360 to 3240. It never goes below kShortestSpan.
  const double wanted = std::max(span * factor, static_cast<double>(kShortestSpan));
  // A wheel point outside the shown span is pulled to its nearest edge.
  around = std::clamp(around, since_, until_);
  const auto since = around - static_cast<std::int64_t>((static_cast<double>(around - since_)) * wanted / span);
  SetSpan(since, since + static_cast<std::int64_t>(wanted));
}

void HistoryChart::pan(double fraction) {
  // The step is truncated to whole seconds: a tenth of a day pans 8640 s, and a step that
  // truncates to zero does nothing.
  const auto step = static_cast<std::int64_t>(static_cast<double>(until_ - since_) * fraction);
  if (step != 0) SetSpan(since_ + step, until_ + step);
}

// Zoom and pan move the axis at once and read the store once they settle, so
// a drag or a wheel burst reads it once.
void HistoryChart::SetSpan(std::int64_t since, std::int64_t until) {
  // Even a zoom that lands exactly on the range counts as zoomed until backToRange or a range
  // choice.
  zoomed_ = true;
  backButton_->setEnabled(true);
  since_ = since;
  until_ = until;
  // Setting drawing_ around setRange keeps the axis's rangeChanged from coming back as a
  // rubber-band zoom.
  drawing_ = true;
  timeAxis_->setRange(AxisDateTime(since_), AxisDateTime(until_));
  drawing_ = false;
  settle_->start();
}

bool HistoryChart::showsHistory() const { return pages_->currentWidget() == view_; }

QString HistoryChart::message() const { return showsHistory() ? QString() : message_->text(); }

QString HistoryChart::pointerText() const { return pointer_->text(); }

int HistoryChart::Buckets() const {
  // A positive budget_ fixes the bucket count outright.
  if (budget_ > 0) return budget_;
  qreal width = chart_->plotArea().width();
  // Before layout the plot area is tiny or empty, so the view's width stands in: a 300 px view
  // gives 400 - 80 = 320, then 640 buckets. Otherwise there are two buckets a pixel, at least 100.
  if (width < 50) width = std::max(view_->width(), 400) - 80;
  return std::max(100, static_cast<int>(2 * width));
}

void HistoryChart::ShowMessage(const QString& text) {
  drawing_ = true;
  chart_->removeAllSeries();
  drawing_ = false;
  // shown_ is emptied too, so the pointer readout finds no drives.
  shown_ = {};
  markTexts_.clear();
  message_->setText(text);
  pages_->setCurrentWidget(message_);
}

void HistoryChart::reload() {
  // Any pending settle is dropped, since this read already takes the newest span.
  settle_->stop();
  const std::int64_t now = history::NowUtc();
  if (!zoomed_) {
    const std::optional<std::int64_t> length = RangeSeconds(range_);
    // When not zoomed, the span ends now and covers the range's length inclusive: a day runs from
    // now - 86399 to now. For "all", since_ starts at the lowest int64, and Show narrows it once
    // the store answers.
    since_ = length ? now - *length + 1 : std::numeric_limits<std::int64_t>::min();
    until_ = now;
  }
  backButton_->setEnabled(zoomed_);
  // Each read takes the next number, which is checked again when it finishes.
  const std::uint64_t read = ++requested_;
  auto* watcher = new QFutureWatcher<Loaded>(this);
  connect(watcher, &QFutureWatcher<Loaded>::finished, this, [this, watcher, read, now] {
    // The watcher is parented to this and deleted later whichever way the handler leaves.
    watcher->deleteLater();
    // A newer read is under way (another range, a zoom): this one is stale.
    if (read != requested_) return;
    const Loaded loaded = watcher->result();
    Show(loaded.kind, loaded.message, loaded.result, now);
    shownRead_ = read;
    emit this->loaded();
  });
  // Load gets the path as a std::string and the query by value, so the pool thread holds nothing
  // of the widget's.
  watcher->setFuture(
      QtConcurrent::run(Load, storePath_.toStdString(),
                        history::SeriesQuery{.drive = drive_, .since = since_, .until = until_, .buckets = Buckets()}));
}

// Both a pending settle and an outstanding read count as busy, so after the last zoom step busy
// stays true until that step is drawn.
bool HistoryChart::busy() const { return settle_->isActive() || shownRead_ != requested_; }

void HistoryChart::Show(int kind, const QString& text, const history::SeriesResult& result, std::int64_t now) {
  if (kind == Loaded::kNoHistory) return ShowMessage(NoHistoryText());
  if (kind == Loaded::kMessage) return ShowMessage(text);
  // For "all", since_ becomes the store's first time; a result.since still at the lowest int64
  // falls back to a day before now.
  if (!zoomed_ && !RangeSeconds(range_))
    since_ = result.since <= std::numeric_limits<std::int64_t>::min() ? now - 86400 : result.since;
  Draw(result);
}

void HistoryChart::Draw(const history::SeriesResult& result) {
  drawing_ = true;
  // Each change to a shown legend lays the whole chart out again, every
  // series' points with it: off while the series are made (several times
  // faster for four drives).
  chart_->legend()->setVisible(false);
  chart_->removeAllSeries();
  markTexts_.clear();
  shown_ = result;

  // Seeded so that any point lowers low and raises high; afterwards low <= high only if some drive
  // had a point.
  double low = std::numeric_limits<double>::max();
  double high = std::numeric_limits<double>::lowest();
  for (const auto& drive : shown_.drives)
    for (const auto& p : drive.points) {
      low = std::min(low, static_cast<double>(p.minimum));
      high = std::max(high, static_cast<double>(p.maximum));
    }
  const bool any = low <= high;
  // A positive limit is kept in view even when it is above every reading.
  if (limit_ > 0) {
    low = std::min(low, static_cast<double>(limit_));
    high = std::max(high, static_cast<double>(limit_));
  }
  // With no points and no limit, the axis is a plain 20 to 60 °C.
  if (low > high) {
    low = 20;
    high = 60;
  }
  // The axis is rounded out to multiples of 5 with 2 °C to spare: readings from 31 to 47 give an
  // axis from 28 to 52.
  valueAxis_->setRange(std::floor(low / 5) * 5 - 2, std::ceil(high / 5) * 5 + 2);

  for (std::size_t i = 0; i < shown_.drives.size(); ++i)
    for (QAbstractSeries* s :
         AddDriveSeries(*chart_, shown_.drives[i].points, DriveName(shown_.drives[i].drive), DriveColor(i))) {
      s->attachAxis(timeAxis_);
      s->attachAxis(valueAxis_);
    }
  AddLimit();
  AddMarks();

  const std::int64_t span = until_ - since_;
  // Labels depend on the span: up to two days shows clock times, up to 90 days shows day and
  // month, and beyond that month and year.
  timeAxis_->setFormat(span <= 2 * 86400    ? QStringLiteral("HH:mm")
                       : span <= 90 * 86400 ? QStringLiteral("d MMM")
                                            : QStringLiteral("MMM yyyy"));
  // Set last, after the series and still under drawing_, so the handler does not see it as a zoom.
  timeAxis_->setRange(AxisDateTime(since_), AxisDateTime(until_));
  // The legend shows only with two or more drives, each drive having one visible entry.
  chart_->legend()->setVisible(shown_.drives.size() > 1);
  chart_->setTitle(any ? QString() : tr("No readings in this span"));
  std::size_t points = 0;
  for (const auto& drive : shown_.drives) points += drive.points.size();
  // The marks' texts too: a tooltip is the pointer's alone, a screen reader
  // reads them here.
  QStringList description{
      tr("%n point(s) from %1 to %2", nullptr, static_cast<int>(points)).arg(TimeText(since_), TimeText(until_))};
  for (const auto& [time, text] : markTexts_) description << text;
  view_->setAccessibleDescription(description.join(QLatin1Char('\n')));
  drawing_ = false;
  pages_->setCurrentWidget(view_);
}

void HistoryChart::AddLimit() {
  // A limit of zero or below draws no line.
  if (limit_ <= 0) return;
  auto* line = new QLineSeries;
  line->setObjectName(kLimitName);
  line->setName(tr("Limit %1").arg(Celsius(limit_)));
  // Two points across the shown span, dashed in the palette's text colour.
  line->append(AxisTime(since_), limit_);
  line->append(AxisTime(until_), limit_);
  QPen pen(palette().color(QPalette::Text), 1, Qt::DashLine);
  line->setPen(pen);
  chart_->addSeries(line);
  line->attachAxis(timeAxis_);
  line->attachAxis(valueAxis_);
}

// Verdict changes and attribute changes, each a point on the drive's line at
// that time (or at the foot of the chart in a gap), its text in a tooltip.
void HistoryChart::AddMarks() {
  auto* verdicts = new QScatterSeries;
  verdicts->setObjectName(kVerdictMarksName);
  verdicts->setName(tr("Verdict changes"));
  verdicts->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
  verdicts->setMarkerSize(11);
  auto* changes = new QScatterSeries;
  changes->setObjectName(kChangeMarksName);
  changes->setName(tr("Attribute changes"));
  changes->setMarkerShape(QScatterSeries::MarkerShapeCircle);
  changes->setMarkerSize(9);

  // Sets how far a mark's time may be from a point and still sit on the line: two buckets' width,
  // at least 600 s. A week over 1200 buckets gives 504 × 2 = 1008 s.
  const std::int64_t near = std::max<std::int64_t>(600, (until_ - since_) / Buckets() * 2);
  auto heightAt = [&](const history::DriveSeries& drive, std::int64_t t) {
    const history::ChartPoint* p = Nearest(drive.points, t, near);
    // In a gap, the mark rests one degree above the foot of the axis.
    return p ? p->mean : valueAxis_->min() + 1;
  };
  auto addText = [this](qreal x, const QString& text) {
    // Texts are keyed by the mark's x in whole milliseconds. Marks at the same time share a key
    // and their texts join line by line, and hover finds them by the same key.
    QString& all = markTexts_[static_cast<qint64>(x)];
    all += (all.isEmpty() ? QString() : QStringLiteral("\n")) + text;
  };
  const bool several = shown_.drives.size() > 1;
  for (const auto& drive : shown_.drives) {
    const QString who = several ? DriveName(drive.drive) + QStringLiteral(": ") : QString();
    for (const auto& event : drive.events) {
      // Events outside the shown span are skipped, since they would land off the axis.
      if (event.time < since_ || event.time > until_) continue;
      QStringList reasons;
      for (const auto& r : event.reasons) reasons << QString::fromStdString(r.text);
      verdicts->append(AxisTime(event.time), heightAt(drive, event.time));
      addText(AxisTime(event.time), who + tr("%1: verdict %2").arg(TimeText(event.time), VerdictText(event.verdict)) +
                                        (reasons.isEmpty() ? QString()
                                                           : QStringLiteral(" (") + reasons.join(QStringLiteral("; ")) +
                                                                 QStringLiteral(")")));
    }
    // Only consecutive changes with the same time share a mark, so the grouping follows the order
    // the changes come in.
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    for (const auto& change : drive.changes) {
      if (change.time < since_ || change.time > until_) continue;
      // Attributes that changed in one recording share one mark.
      if (change.time != last) changes->append(AxisTime(change.time), heightAt(drive, change.time));
      last = change.time;
      const auto& v = change.values;
      addText(AxisTime(change.time),
              who + tr("%1: attribute %2 %3 now %4 (value %5, worst %6)")
                        .arg(TimeText(change.time))
                        .arg(v.id)
                        .arg(QString::fromUtf8(health::AttributeName(v.id, false).data(),
                                               static_cast<qsizetype>(health::AttributeName(v.id, false).size())))
                        .arg(v.raw)
                        .arg(v.value)
                        .arg(v.worst));
    }
  }
  const QColor text = palette().color(QPalette::Text);
  for (QScatterSeries* marks : {verdicts, changes}) {
    // Verdict marks are filled with the highlight colour and change marks with the base colour,
    // both outlined in the text colour.
    marks->setColor(marks == verdicts ? palette().color(QPalette::Highlight) : palette().color(QPalette::Base));
    marks->setBorderColor(text);
    chart_->addSeries(marks);
    marks->attachAxis(timeAxis_);
    marks->attachAxis(valueAxis_);
    // Marks are kept off the legend, like the drives' extra pieces.
    for (QLegendMarker* marker : chart_->legend()->markers(marks)) marker->setVisible(false);
    connect(marks, &QScatterSeries::hovered, this, [this](const QPointF& point, bool state) {
      // Leaving a mark hides the tooltip; hovering over one shows the texts stored under its x.
      if (!state) return QToolTip::hideText();
      const auto found = markTexts_.find(static_cast<qint64>(point.x()));
      if (found != markTexts_.end()) QToolTip::showText(QCursor::pos(), found->second, view_);
    });
  }
}

void HistoryChart::ShowPointer(QPointF value) {
  const auto t = static_cast<std::int64_t>(value.x() / 1000);
  // Uses a tighter floor than the marks' (180 s), so the readout says no reading sooner near a
  // gap.
  const std::int64_t near = std::max<std::int64_t>(180, (until_ - since_) / Buckets() * 2);
  QStringList values;
  const bool several = shown_.drives.size() > 1;
  for (const auto& drive : shown_.drives) {
    const history::ChartPoint* p = Nearest(drive.points, t, near);
    const QString reading = p ? PointText(*p) : tr("no reading");
    // With several drives, each reading is prefixed by the drive's name.
    values << (several ? DriveName(drive.drive) + QStringLiteral(" ") + reading : reading);
  }
  pointer_->setText(TimeText(t) + QStringLiteral("  ") + values.join(QStringLiteral(", ")));
}

QString HistoryChart::DriveName(const history::DriveKey& key) const {
  // Gives the model, then a space and the serial; with no serial, the map entry follows the model
  // with no space between.
  return QString::fromStdString(key.model + (key.serial.empty() ? key.mapEntry : " " + key.serial));
}

// The first drive in the palette's own highlight; the others at hues well
// apart, light on a dark palette and dark on a light one.
QColor HistoryChart::DriveColor(std::size_t index) const {
  const QColor first = palette().color(QPalette::Highlight);
  if (index == 0) return first;
  const bool dark = palette().color(QPalette::Base).lightnessF() < 0.5;
  // Hues step 97 degrees around the wheel from the highlight's hue; an achromatic highlight, whose
  // hue is -1, starts at 0. A highlight at 210 gives 307 for index 1 and 44 for index 2.
  const int hue = (std::max(first.hsvHue(), 0) + static_cast<int>(index) * 97) % 360;
  return QColor::fromHsv(hue, 200, dark ? 240 : 170);
}

void HistoryChart::ApplyPalette() {
  const QPalette& p = palette();
  const bool dark = p.color(QPalette::Base).lightnessF() < 0.5;
  drawing_ = true;
  // The theme is set first; the palette colours set after it are the ones that show.
  chart_->setTheme(dark ? QChart::ChartThemeDark : QChart::ChartThemeLight);
  chart_->setBackgroundBrush(p.color(QPalette::Base));
  chart_->setTitleBrush(p.color(QPalette::Text));
  chart_->legend()->setLabelColor(p.color(QPalette::Text));
  for (QAbstractAxis* axis : {static_cast<QAbstractAxis*>(timeAxis_), static_cast<QAbstractAxis*>(valueAxis_)}) {
    axis->setLabelsColor(p.color(QPalette::Text));
    axis->setTitleBrush(p.color(QPalette::Text));
    axis->setLinePenColor(p.color(QPalette::Mid));
    axis->setGridLineColor(p.color(QPalette::Midlight));
  }
  drawing_ = false;
}

void HistoryChart::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) {
    ApplyPalette();
    // The series, the limit and the marks took their colours from the old palette when drawn, so a
    // shown chart is read and drawn again.
    if (showsHistory()) reload();
  }
}

void HistoryChart::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Another width, another number of points to draw.
  if (showsHistory()) settle_->start();
}

}  // namespace corva_chart
