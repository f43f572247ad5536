// A known history for the chart's tests and the series query's: two months of
// one drive recorded through the clock seam, with the cadences and gaps a
// chart must show, ending at kEnd (a day boundary; E below):
//   (E-60d, E-31d]  every 30 minutes, rolled into hourly rows by the end, 30
//                   and 33 °C within each hour; off (E-50d, E-47d)
//   (E-31d, E-1d]   every 30 minutes at 40 °C; off (E-12d, E-10d)
//   (E-1d, E]       every minute at 41..44 °C; off (E-10h, E-8h), asleep
//                   [E-20h, E-19h) (recorded, no temperature)
// A verdict change to warning at E-5h and back to ok at E-4h; the reallocated
// sector count (5) moves from 0 to 8 at E-6h; the power-on hours (9) move
// every recording (a running counter, never marked). A second drive is
// recorded in the last hour only.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "history/history_clock.h"
#include "history/store.h"

namespace history_test {

inline constexpr std::int64_t kDay = 86400;
inline constexpr std::int64_t kEnd = 1'797'033'600;  // 2026-12-12 00:00 UTC
static_assert(kEnd % kDay == 0);

inline history::DriveRecord ChartDrive(const std::string& serial, std::optional<int> temperature,
                                       health::Verdict verdict, std::uint64_t hours, std::uint64_t reallocated) {
  history::DriveRecord d;
  d.identity = {.model = "ST4000VN008-2DR166", .serial = serial, .mapEntry = "/dev/sda"};
  d.temperature = temperature;
  d.asleep = !temperature;
  d.judgement.verdict = verdict;
  if (temperature)
    d.attributes = {{.id = 5, .value = 100, .worst = 100, .raw = reallocated},
                    {.id = 9, .value = 99, .worst = 99, .raw = hours}};
  return d;
}

inline history::DriveKey ChartDriveKey(const std::string& serial) {
  return {.model = "ST4000VN008-2DR166", .serial = serial, .mapEntry = ""};
}

// Records the history into `file` through the clock seam, leaving `now` at
// kEnd; the line that says why not, or empty.
inline std::string RecordChartHistory(const std::string& file, std::atomic<std::int64_t>& now) {
  constexpr std::int64_t E = kEnd;
  auto opened = history::Store::OpenForRecording(file, {.maxPages = 0, .durable = false});
  if (!opened.store) return opened.message;
  history::Store& store = *opened.store;
  std::uint64_t hours = 0;
  std::string failed;
  auto record = [&](std::int64_t t, std::optional<int> temperature, bool second) {
    now = t;
    const health::Verdict verdict =
        t >= E - 5 * 3600 && t < E - 4 * 3600 ? health::Verdict::kWarning : health::Verdict::kOk;
    std::vector<history::DriveRecord> drives = {
        ChartDrive("ZDH10001", temperature, verdict, ++hours, t >= E - 6 * 3600 ? 8 : 0)};
    if (second) drives.push_back(ChartDrive("ZDH10002", 35, health::Verdict::kOk, hours, 0));
    const history::Outcome outcome = store.Record(drives);
    if (!outcome.ok && failed.empty()) failed = outcome.message;
  };
  for (std::int64_t t = E - 60 * kDay + 1800; t <= E - 31 * kDay; t += 1800)
    if (t <= E - 50 * kDay || t >= E - 47 * kDay) record(t, static_cast<int>(30 + (t % 3600) / 600), false);
  for (std::int64_t t = E - 31 * kDay + 1800; t <= E - kDay; t += 1800)
    if (t <= E - 12 * kDay || t >= E - 10 * kDay) record(t, 40, false);
  for (std::int64_t t = E - kDay + 60; t <= E; t += 60) {
    if (t > E - 10 * 3600 && t < E - 8 * 3600) continue;
    const bool asleep = t >= E - 20 * 3600 && t < E - 19 * 3600;
    record(t, asleep ? std::nullopt : std::optional<int>(static_cast<int>(41 + (t / 60) % 4)), t > E - 3600);
  }
  return failed;
}

// The history's file: the one the suite's setup made (CORVA_CHART_HISTORY,
// see CMakeLists.txt), or one recorded now into `dir` when run alone.
inline std::string ChartHistoryFile(const std::string& dir) {
  if (const char* made = std::getenv("CORVA_CHART_HISTORY"); made && std::filesystem::exists(made)) return made;
  const std::string file = dir + "/chart-history.sqlite";
  std::atomic<std::int64_t> now{kEnd};
  {
    struct Clock : history::HistoryClock {
      explicit Clock(std::atomic<std::int64_t>& n) : now(n) {}
      std::int64_t NowUtc() const override { return now; }
      std::atomic<std::int64_t>& now;
    } clock(now);
    history::ScopedHistoryClock scoped(clock);
    const std::string failed = RecordChartHistory(file, now);
    if (!failed.empty()) return {};
  }
  return file;
}

}  // namespace history_test
