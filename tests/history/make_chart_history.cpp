// Records the chart's known history (chart_history.h) into the file named,
// once for every test that reads it, as the suite's setup.
#include <cstdio>
#include <filesystem>

#include "tests/history/chart_history.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_chart_history FILE\n");
    return 2;
  }
  std::filesystem::remove(argv[1]);
  std::filesystem::remove(std::string(argv[1]) + "-journal");
  std::atomic<std::int64_t> now{history_test::kEnd};
  struct Clock : history::HistoryClock {
    explicit Clock(std::atomic<std::int64_t>& n) : now(n) {}
    std::int64_t NowUtc() const override { return now; }
    std::atomic<std::int64_t>& now;
  } clock(now);
  history::ScopedHistoryClock scoped(clock);
  const std::string failed = history_test::RecordChartHistory(argv[1], now);
  if (!failed.empty()) {
    std::fprintf(stderr, "make_chart_history: %s\n", failed.c_str());
    return 1;
  }
  return 0;
}
