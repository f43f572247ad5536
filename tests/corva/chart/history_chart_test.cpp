// The history chart over the known history (tests/history/chart_history.h),
// read back from its QChart: per range the points drawn, gaps as separate
// pieces, the hourly band, the limit and the marks, zoom, pan and the way
// back, the text where there is no history, the palette and the keyboard.
#include "corva/chart/history_chart.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAbstractSeries>
#include <QAccessible>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QLineSeries>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "corva/chart/chart_series.h"
#include "tests/history/chart_history.h"
#include "tests/support/scratch_dir.h"

namespace {

using corva_chart::HistoryChart;
using corva_chart::Range;
using history_test::kDay;
using history_test::kEnd;
constexpr std::int64_t kHour = 3600;

class SettableClock : public history::HistoryClock {
 public:
  std::int64_t NowUtc() const override { return now; }
  std::atomic<std::int64_t> now{kEnd};
};

std::vector<QXYSeries*> Named(QChart* chart, const char* name) {
  std::vector<QXYSeries*> found;
  for (QAbstractSeries* s : chart->series())
    if (s->objectName() == QLatin1String(name)) found.push_back(qobject_cast<QXYSeries*>(s));
  return found;
}

std::vector<QAreaSeries*> Bands(QChart* chart) {
  std::vector<QAreaSeries*> found;
  for (QAbstractSeries* s : chart->series())
    if (s->objectName() == QLatin1String(corva_chart::kBandName)) found.push_back(qobject_cast<QAreaSeries*>(s));
  return found;
}

// The temperature lines: the minute samples' and the band's mean.
std::vector<QXYSeries*> Lines(QChart* chart) {
  std::vector<QXYSeries*> lines = Named(chart, corva_chart::kMinutesName);
  for (QXYSeries* mean : Named(chart, corva_chart::kMeanName)) lines.push_back(mean);
  return lines;
}

std::size_t LinePoints(QChart* chart) {
  std::size_t points = 0;
  for (QXYSeries* line : Lines(chart)) points += static_cast<std::size_t>(line->count());
  return points;
}

// The chart reads the store off the UI thread: until what it read is shown.
void Wait(HistoryChart& chart) {
  for (int i = 0; i < 2000 && chart.busy(); ++i) QTest::qWait(5);
  ASSERT_FALSE(chart.busy());
}

class Chart : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new corva_test::ScratchDir;
    file_ = new std::string(history_test::ChartHistoryFile(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete file_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_FALSE(file_->empty());
    chart.resize(900, 500);
    chart.show();
    chart.setStorePath(QString::fromStdString(*file_));
    chart.showDrive(history_test::ChartDriveKey("ZDH10001"), 50);
    Wait(chart);
  }

  static std::string* file_;
  static corva_test::ScratchDir* dir_;
  SettableClock clock;
  history::ScopedHistoryClock scopedClock{clock};
  HistoryChart chart;
};
std::string* Chart::file_ = nullptr;
corva_test::ScratchDir* Chart::dir_ = nullptr;

struct RangeCase {
  const char* name;
  Range range;
  int budget;
  std::size_t points;  // as the store's own tests work them out
  std::size_t lines;   // the pieces between gaps, and one more where the band gives way to minutes
  std::size_t bands;
};

const RangeCase kRanges[] = {
    {"hour", Range::kHour, 100, 60, 1, 0},  {"day", Range::kDay, 480, 422, 3, 0},
    {"week", Range::kWeek, 336, 332, 3, 0}, {"month", Range::kMonth, 480, 449, 2, 0},
    {"year", Range::kYear, 360, 332, 4, 2}, {"all", Range::kAll, 360, 332, 4, 2},
};

class ChartRanges : public Chart, public testing::WithParamInterface<RangeCase> {};

TEST_P(ChartRanges, DrawsTheStoresPointsInPiecesBetweenGaps) {
  const RangeCase& c = GetParam();
  chart.setPointBudget(c.budget);
  // From another range, so that the switch is what draws.
  chart.setRange(c.range == Range::kHour ? Range::kDay : Range::kHour);
  chart.setRange(c.range);
  Wait(chart);
  ASSERT_TRUE(chart.showsHistory()) << chart.message().toStdString();
  EXPECT_EQ(LinePoints(chart.chart()), c.points);
  EXPECT_EQ(Lines(chart.chart()).size(), c.lines);
  EXPECT_EQ(Bands(chart.chart()).size(), c.bands);
  // No line crosses a gap: within a line the readings are at most a bucket apart.
  const std::int64_t span = chart.shownUntil() - chart.shownSince();
  for (QXYSeries* line : Lines(chart.chart()))
    for (int i = 1; i < line->count(); ++i)
      EXPECT_LE(line->at(i).x() - line->at(i - 1).x(), 1000.0 * std::max<std::int64_t>(3 * span / c.budget, 3 * 3600));
}

INSTANTIATE_TEST_SUITE_P(Ranges, ChartRanges, testing::ValuesIn(kRanges),
                         [](const auto& info) { return std::string(info.param.name); });

// Beyond 30 days the hourly rows are a band from each hour's minimum to its
// maximum, its mean a line inside it.
TEST_F(Chart, TheBandBeyondThirtyDays) {
  chart.setPointBudget(360);
  chart.setRange(Range::kYear);
  Wait(chart);
  const auto bands = Bands(chart.chart());
  ASSERT_EQ(bands.size(), 2u);
  // The first piece lies wholly in the band's part (30 and 33 °C each hour).
  const QAreaSeries* band = bands[0];
  ASSERT_GT(band->upperSeries()->count(), 10);
  ASSERT_EQ(band->upperSeries()->count(), band->lowerSeries()->count());
  for (int i = 0; i < band->upperSeries()->count(); ++i) {
    EXPECT_EQ(band->upperSeries()->at(i).y(), 33);
    EXPECT_EQ(band->lowerSeries()->at(i).y(), 30);
  }
  const auto means = Named(chart.chart(), corva_chart::kMeanName);
  ASSERT_EQ(means.size(), 2u);
  // The first bucket starts with an hour of one reading; the next holds four whole hours.
  EXPECT_DOUBLE_EQ(means[0]->at(1).y(), 31.5);
}

// A gap of its own: half an hour, an hour off, half an hour; two pieces, and
// nothing drawn inside the hour.
TEST_F(Chart, AGapIsTwoPieces) {
  corva_test::ScratchDir dir;
  const std::string file = dir / "gap.sqlite";
  {
    auto store = history::Store::OpenForRecording(file, {.maxPages = 0, .durable = false}).store;
    ASSERT_TRUE(store);
    for (std::int64_t t = kEnd - 2 * kHour + 60; t <= kEnd; t += 60) {
      if (t > kEnd - 90 * 60 && t < kEnd - 30 * 60) continue;
      clock.now = t;
      ASSERT_TRUE(store->Record({history_test::ChartDrive("GAP1", 40, health::Verdict::kOk, 1, 0)}).ok);
    }
  }
  chart.setStorePath(QString::fromStdString(file));
  chart.showDrive(history_test::ChartDriveKey("GAP1"), 0);
  chart.setRange(Range::kDay);
  Wait(chart);
  const auto lines = Named(chart.chart(), corva_chart::kMinutesName);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]->count() + lines[1]->count(), 120 - 59);
  EXPECT_EQ(lines[0]->at(lines[0]->count() - 1).x(), 1000.0 * (kEnd - 90 * 60));
  EXPECT_EQ(lines[1]->at(0).x(), 1000.0 * (kEnd - 30 * 60));
}

// Where there is no history, the text that says how to turn recording on.
TEST_F(Chart, NoHistorySaysHowToRecord) {
  corva_test::ScratchDir dir;
  struct Case {
    std::string path;
    std::optional<history::DriveKey> drive;
  };
  const Case cases[] = {{dir / "none.sqlite", history_test::ChartDriveKey("ZDH10001")},
                        {"", std::nullopt},
                        {*file_, history_test::ChartDriveKey("NEVERSEEN")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    chart.setStorePath(QString::fromStdString(c.path));
    chart.showDrive(c.drive, 50);
    Wait(chart);
    EXPECT_FALSE(chart.showsHistory());
    EXPECT_EQ(chart.message(), corva_chart::NoHistoryText());
    EXPECT_TRUE(chart.message().contains("systemctl enable --now corva-record.timer"));
    EXPECT_TRUE(chart.message().contains("systemctl --user enable --now corva-record.timer"));
    // Reading never made the file.
    EXPECT_FALSE(std::filesystem::exists(dir / "none.sqlite"));
  }
  // And back to the history when there is one.
  chart.setStorePath(QString::fromStdString(*file_));
  chart.showDrive(history_test::ChartDriveKey("ZDH10001"), 50);
  Wait(chart);
  EXPECT_TRUE(chart.showsHistory());
}

// The limit as a line across the span; the day's marks: two verdict changes,
// one attribute change (the running counter marks nothing).
TEST_F(Chart, LimitAndMarks) {
  chart.setPointBudget(480);
  chart.setRange(Range::kDay);
  Wait(chart);
  const auto limit = Named(chart.chart(), corva_chart::kLimitName);
  ASSERT_EQ(limit.size(), 1u);
  ASSERT_EQ(limit[0]->count(), 2);
  EXPECT_EQ(limit[0]->at(0).y(), 50);
  EXPECT_EQ(limit[0]->at(1).y(), 50);
  const auto verdicts = Named(chart.chart(), corva_chart::kVerdictMarksName);
  ASSERT_EQ(verdicts.size(), 1u);
  ASSERT_EQ(verdicts[0]->count(), 2);
  EXPECT_EQ(verdicts[0]->at(0).x(), 1000.0 * (kEnd - 5 * kHour));
  EXPECT_EQ(verdicts[0]->at(1).x(), 1000.0 * (kEnd - 4 * kHour));
  const auto changes = Named(chart.chart(), corva_chart::kChangeMarksName);
  ASSERT_EQ(changes.size(), 1u);
  ASSERT_EQ(changes[0]->count(), 1);
  EXPECT_EQ(changes[0]->at(0).x(), 1000.0 * (kEnd - 6 * kHour));
  // On the line, at the temperature of that minute (41..44 °C).
  EXPECT_GE(changes[0]->at(0).y(), 41);
  EXPECT_LE(changes[0]->at(0).y(), 44);
  // Their texts, for the keyboard and a screen reader too.
  auto* view = chart.findChild<QChartView*>();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->accessibleDescription().count(QStringLiteral("verdict")), 2);
  EXPECT_TRUE(view->accessibleDescription().contains(QStringLiteral("attribute 5 ")));

  // No limit given: no line.
  chart.showDrive(history_test::ChartDriveKey("ZDH10001"), 0);
  Wait(chart);
  EXPECT_TRUE(Named(chart.chart(), corva_chart::kLimitName).empty());
}

// All drives: one set of series each, the legend on.
TEST_F(Chart, EveryDrive) {
  chart.showDrive(std::nullopt, 50);
  chart.setPointBudget(100);
  chart.setRange(Range::kHour);
  Wait(chart);
  EXPECT_EQ(LinePoints(chart.chart()), 120u);
  EXPECT_EQ(Lines(chart.chart()).size(), 2u);
  EXPECT_TRUE(chart.chart()->legend()->isVisible());
}

// Zoom reads the store again at the finer span; pan moves it; the way back
// (button, key) returns to the range.
TEST_F(Chart, ZoomPanAndBack) {
  chart.setPointBudget(480);
  chart.setRange(Range::kDay);
  Wait(chart);
  auto* back = chart.findChild<QToolButton*>();
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->isEnabled());

  chart.zoom(0.125, kEnd - 9 * kHour);  // three hours around the time off
  Wait(chart);
  EXPECT_TRUE(chart.zoomed());
  EXPECT_TRUE(back->isEnabled());
  EXPECT_NEAR(static_cast<double>(chart.shownUntil() - chart.shownSince()), kDay / 8.0, 2);
  // Three hours with two of them off: each minute as stored, in two pieces.
  EXPECT_EQ(Lines(chart.chart()).size(), 2u);
  EXPECT_LE(LinePoints(chart.chart()), 62u);
  EXPECT_GE(LinePoints(chart.chart()), 58u);

  const std::int64_t since = chart.shownSince();
  chart.pan(-0.5);
  Wait(chart);
  EXPECT_NEAR(static_cast<double>(chart.shownSince()), since - kDay / 16.0, 2);

  QTest::mouseClick(back, Qt::LeftButton);
  Wait(chart);
  EXPECT_FALSE(chart.zoomed());
  EXPECT_EQ(chart.shownUntil() - chart.shownSince(), kDay - 1);
  EXPECT_EQ(LinePoints(chart.chart()), 422u);

  // From the keyboard: + zooms in, the left arrow pans back in time, Home returns.
  auto* view = chart.findChild<QChartView*>();
  ASSERT_TRUE(view);
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Plus);
  EXPECT_TRUE(chart.zoomed());
  const std::int64_t zoomedSince = chart.shownSince();
  QTest::keyClick(view, Qt::Key_Left);
  EXPECT_LT(chart.shownSince(), zoomedSince);
  QTest::keyClick(view, Qt::Key_Home);
  EXPECT_FALSE(chart.zoomed());
  Wait(chart);
}

// The wheel zooms where the pointer is, and the pointer's time and value are shown.
TEST_F(Chart, WheelAndPointer) {
  chart.setPointBudget(480);
  chart.setRange(Range::kDay);
  Wait(chart);
  auto* view = chart.findChild<QChartView*>();
  ASSERT_TRUE(view);
  const QPointF centre = view->chart()->plotArea().center();
  const QPoint at = view->mapFromScene(view->chart()->mapToScene(centre));
  QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(view->viewport(), &wheel);
  EXPECT_TRUE(chart.zoomed());
  EXPECT_NEAR(static_cast<double>(chart.shownUntil() - chart.shownSince()), kDay * 0.8, 60);
  Wait(chart);

  QTest::mouseMove(view->viewport(), at);
  EXPECT_TRUE(chart.pointerText().contains(QStringLiteral("°C"))) << chart.pointerText().toStdString();
}

// A drag over the plot zooms to the span dragged over; with Shift it pans.
TEST_F(Chart, DragZoomsShiftDragPans) {
  chart.setPointBudget(480);
  chart.setRange(Range::kDay);
  Wait(chart);
  auto* view = chart.findChild<QChartView*>();
  ASSERT_TRUE(view);
  const QRectF plot = view->chart()->plotArea();
  auto at = [&](double share) {
    return view->mapFromScene(
        view->chart()->mapToScene(QPointF(plot.left() + share * plot.width(), plot.center().y())));
  };
  QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at(0.5));
  QTest::mouseMove(view->viewport(), at(0.6));
  QTest::mouseMove(view->viewport(), at(0.75));
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at(0.75));
  EXPECT_TRUE(chart.zoomed());
  EXPECT_NEAR(static_cast<double>(chart.shownUntil() - chart.shownSince()), kDay / 4.0, kDay / 50.0);
  Wait(chart);
  EXPECT_TRUE(chart.showsHistory());

  const std::int64_t since = chart.shownSince();
  const std::int64_t span = chart.shownUntil() - since;
  QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, at(0.5));
  QTest::mouseMove(view->viewport(), at(0.7));
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, at(0.7));
  // Dragged to later on the screen: the span moves to earlier times, its length kept.
  EXPECT_NEAR(static_cast<double>(chart.shownSince()), static_cast<double>(since) - 0.2 * span, span / 50.0);
  EXPECT_EQ(chart.shownUntil() - chart.shownSince(), span);
  Wait(chart);
}

// The range control: from the keyboard, told to the window, kept as a key.
TEST_F(Chart, RangeFromTheKeyboard) {
  chart.setRange(Range::kDay);
  QSignalSpy changed(&chart, &HistoryChart::rangeChanged);
  auto* box = chart.findChild<QComboBox*>();
  ASSERT_TRUE(box);
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Down);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(chart.range(), Range::kWeek);
  EXPECT_EQ(changed.at(0).at(0).value<Range>(), Range::kWeek);
  for (Range r : corva_chart::kRanges) EXPECT_EQ(corva_chart::RangeFromKey(corva_chart::RangeKey(r)), r);
  EXPECT_EQ(corva_chart::RangeFromKey("fortnight"), std::nullopt);
}

// Every control that takes focus has a name a screen reader says.
TEST_F(Chart, EveryControlHasAnAccessibleName) {
  int controls = 0;
  for (QWidget* w : chart.findChildren<QWidget*>()) {
    if (w->focusPolicy() == Qt::NoFocus || !w->isVisibleTo(&chart)) continue;
    // A scroll area's viewport hands its focus to the area, which is named.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget()); area && area->viewport() == w) continue;
    ++controls;
    EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
  }
  EXPECT_GE(controls, 3);
}

// The chart's theme and colours follow the palette, light or dark.
TEST_F(Chart, FollowsThePalette) {
  struct Case {
    QColor base;
    QChart::ChartTheme theme;
  };
  for (const Case& c :
       {Case{QColor(250, 250, 250), QChart::ChartThemeLight}, Case{QColor(30, 30, 30), QChart::ChartThemeDark}}) {
    QPalette palette = chart.palette();
    palette.setColor(QPalette::Base, c.base);
    palette.setColor(QPalette::Window, c.base);
    palette.setColor(QPalette::Text, c.base.lightness() < 128 ? Qt::white : Qt::black);
    chart.setPalette(palette);
    Wait(chart);
    EXPECT_EQ(chart.chart()->theme(), c.theme);
    EXPECT_EQ(chart.chart()->backgroundBrush().color(), c.base);
    EXPECT_TRUE(chart.showsHistory());
  }
}

}  // namespace
