// The history chart: switching range over a year of four drives, the store's
// thinned query and the drawing (the window's aim: under 50 ms a switch), and
// the query alone. The year is recorded through the clock seam: the 335 days
// beyond the minute samples' 30 at a quarter hour (they end as the same hourly
// rows either way), the last 30 days each minute.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QChart>
#include <QEventLoop>
#include <QTimer>
#include <QXYSeries>
#include <filesystem>
#include <string>
#include <vector>

#include "corva/chart/history_chart.h"
#include "history/history_clock.h"
#include "history/store.h"

namespace {

struct SteppedClock : history::HistoryClock {
  std::int64_t NowUtc() const override { return now; }
  std::int64_t now = 1'797'033'600 - 365 * 86400;
};

SteppedClock& Clock() {
  static SteppedClock clock;
  return clock;
}

history::DriveKey Key(int d) {
  return {.model = "ST4000VN008-2DR166", .serial = "ZDH1000" + std::to_string(d), .mapEntry = ""};
}

// The year's file, made once for every benchmark of the run.
const std::string& YearFile() {
  static const std::string file = [] {
    const std::string path = std::filesystem::temp_directory_path() / "corva-chart-bench.sqlite";
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-journal");
    SteppedClock& clock = Clock();
    history::ScopedHistoryClock scoped(clock);
    auto store = history::Store::OpenForRecording(path, {.maxPages = 0, .durable = false}).store;
    const std::int64_t end = clock.now + 365 * 86400;
    for (std::int64_t minute = 0; clock.now <= end; ++minute) {
      std::vector<history::DriveRecord> drives;
      for (int d = 0; d < 4; ++d) {
        history::DriveRecord r;
        r.identity = {.model = Key(d).model, .serial = Key(d).serial, .mapEntry = "/dev/sda"};
        r.temperature = static_cast<int>(30 + d + (clock.now / 420) % 12);
        r.judgement.verdict = health::Verdict::kOk;
        r.attributes = {
            {.id = 5, .value = 100, .worst = 100, .raw = static_cast<std::uint64_t>(clock.now / (40 * 86400))}};
        drives.push_back(std::move(r));
      }
      store->Record(drives);
      clock.now += end - clock.now > 30 * 86400 + 3600 ? 900 : 60;
    }
    clock.now = end;
    return path;
  }();
  return file;
}

// Until the newest read is shown, the UI thread asleep in its event loop
// meanwhile (a loop of processEvents would spin, and take the core the read needs).
void Settle(corva_chart::HistoryChart& chart) {
  while (chart.busy()) {
    QEventLoop loop;
    QObject::connect(&chart, &corva_chart::HistoryChart::loaded, &loop, &QEventLoop::quit);
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

// Arg 0: the range (hour .. all); arg 1: 0 one drive, 1 all four. Each
// iteration switches to the range from the one before it and paints.
void BM_ChartRangeSwitch(benchmark::State& state) {
  const std::string& file = YearFile();
  history::ScopedHistoryClock scoped(Clock());
  const auto range = static_cast<corva_chart::Range>(state.range(0));
  const auto other = range == corva_chart::Range::kDay ? corva_chart::Range::kWeek : corva_chart::Range::kDay;
  corva_chart::HistoryChart chart;
  chart.resize(1000, 600);
  chart.show();
  chart.setStorePath(QString::fromStdString(file));
  chart.showDrive(state.range(1) ? std::nullopt : std::optional(Key(0)), 55);
  Settle(chart);
  std::size_t points = 0;
  for (auto _ : state) {
    state.PauseTiming();
    chart.setRange(other);
    Settle(chart);
    state.ResumeTiming();
    // From the switch to the new picture: the read off the UI thread, the
    // series made, one paint.
    chart.setRange(range);
    Settle(chart);
    chart.grab();
    state.PauseTiming();
    points = 0;
    for (QAbstractSeries* s : chart.chart()->series())
      if (auto* xy = qobject_cast<QXYSeries*>(s)) points += static_cast<std::size_t>(xy->count());
    state.ResumeTiming();
  }
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_ChartRangeSwitch)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->ArgNames({"range", "all"})
    ->Unit(benchmark::kMillisecond);

// One paint of the chart as a range left it (the share of painting in a switch).
void BM_ChartPaint(benchmark::State& state) {
  const std::string& file = YearFile();
  history::ScopedHistoryClock scoped(Clock());
  corva_chart::HistoryChart chart;
  chart.resize(1000, 600);
  chart.show();
  chart.setStorePath(QString::fromStdString(file));
  chart.showDrive(state.range(1) ? std::nullopt : std::optional(Key(0)), 55);
  chart.setRange(static_cast<corva_chart::Range>(state.range(0)));
  Settle(chart);
  for (auto _ : state) chart.grab();
}
BENCHMARK(BM_ChartPaint)->ArgsProduct({{0, 3}, {0, 1}})->ArgNames({"range", "all"})->Unit(benchmark::kMillisecond);

// The store's thinned query alone, for 2000 buckets (a plot 1000 pixels wide).
void BM_SeriesQuery(benchmark::State& state) {
  const std::string& file = YearFile();
  auto reader = history::Store::OpenForReading(file).store;
  const std::int64_t spans[] = {3600, 86400, 7 * 86400, 30 * 86400, 365 * 86400};
  const std::int64_t end = Clock().now;
  const std::int64_t span = spans[state.range(0)];
  std::size_t points = 0;
  for (auto _ : state) {
    const auto result = reader->Series({.drive = state.range(1) ? std::nullopt : std::optional(Key(0)),
                                        .since = end - span + 1,
                                        .until = end,
                                        .buckets = 2000});
    points = 0;
    for (const auto& d : result.drives) points += d.points.size();
  }
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_SeriesQuery)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->ArgNames({"span", "all"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(std::filesystem::temp_directory_path() / "corva-chart-bench.sqlite");
  return 0;
}
