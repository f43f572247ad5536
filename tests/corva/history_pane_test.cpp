// The chart's place in the window: it follows the drive the window selects,
// shows every drive when asked, and the range chosen is the one the window
// remembers.
#include "corva/history_pane.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QSignalSpy>
#include <QTest>
#include <QtCharts/QChart>
#include <QtCharts/QXYSeries>
#include <atomic>
#include <string>
#include <vector>

#include "corva/chart/chart_series.h"
#include "corva/chart/history_chart.h"
#include "corva/window/main_window.h"
#include "history/history_clock.h"
#include "readings/slot_reading.h"
#include "tests/history/chart_history.h"
#include "tests/support/scratch_dir.h"

namespace {

// Pins the clock to the end of the known history, so the hour range covers that history's last
// hour whatever the real time is.
class AtTheHistorysEnd : public history::HistoryClock {
 public:
  std::int64_t NowUtc() const override { return history_test::kEnd; }
};

// Slot 0 becomes /dev/sda and slot 1 /dev/sdb; the two drives differ only in slot, device and
// serial, so the serial tells their histories apart.
readings::SlotReading Drive(int slot, const std::string& serial) {
  readings::SlotReading r;
  r.slot = slot;
  r.opened = true;
  r.source = "image";
  r.device = "/dev/sd" + std::string(1, static_cast<char>('a' + slot));
  r.model = "ST4000VN008-2DR166 ";
  r.serial = serial;
  r.temperature = 41;
  r.hasTemperature = true;
  r.temperatureLimit = 55;
  return r;
}

// Waits at most 2000 × 5 ms for the chart's read off the UI thread. It counts only the
// minute-sample lines, not mean lines or bands.
std::size_t PointsDrawn(corva_chart::HistoryChart& chart) {
  for (int i = 0; i < 2000 && chart.busy(); ++i) QTest::qWait(5);
  std::size_t points = 0;
  for (QAbstractSeries* s : chart.chart()->series())
    if (s->objectName() == QLatin1String(corva_chart::kMinutesName))
      points += static_cast<std::size_t>(qobject_cast<QXYSeries*>(s)->count());
  return points;
}

TEST(HistoryPane, FollowsTheSelectedDriveOrEveryDriveAndKeepsTheRange) {
  corva_test::ScratchDir dir;
  const std::string file = history_test::ChartHistoryFile(dir.path());
  ASSERT_FALSE(file.empty());
  AtTheHistorysEnd clock;
  history::ScopedHistoryClock scopedClock(clock);

  // Only ZDH10001 has samples beyond the last hour; ZDH10002 only within it.
  window::MainWindow window([] {
    return std::vector<readings::SlotReading>{Drive(0, "ZDH10001"), Drive(1, "ZDH10002")};
  });
  corva::AddHistoryPane(window, file.c_str());
  auto* chart = window.findChild<corva_chart::HistoryChart*>();
  ASSERT_NE(chart, nullptr);
  window.show();
  QSignalSpy refreshed(&window, &window::MainWindow::refreshed);
  // The first refresh may take up to 20 s; until then the window has no selected drive for the
  // chart to follow.
  ASSERT_TRUE(refreshed.count() > 0 || refreshed.wait(20000));

  chart->setRange(corva_chart::Range::kHour);
  // The range set on the chart reaches the window as the key it stores.
  EXPECT_EQ(window.savedChartRange(), QStringLiteral("hour"));
  const std::size_t first = PointsDrawn(*chart);
  EXPECT_GT(first, 0u);

  QCheckBox* box = nullptr;
  for (QCheckBox* b : window.findChildren<QCheckBox*>())
    if (b->text().contains(QStringLiteral("every drive"))) box = b;
  ASSERT_NE(box, nullptr);
  box->setChecked(true);
  const std::size_t both = PointsDrawn(*chart);
  // ZDH10002 has samples only within the last hour, so adding every drive must draw more points.
  EXPECT_GT(both, first);  // the second drive's hour is drawn too
  box->setChecked(false);
  // Unchecking must give exactly the earlier count: the chart is back on the selected drive alone.
  EXPECT_EQ(PointsDrawn(*chart), first);
}

}  // namespace
