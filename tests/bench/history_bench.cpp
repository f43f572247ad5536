// The history store: what recording one refresh of four drives adds (the
// rollup included), a year of minute recordings of four drives (its file
// size), and exporting that year, also as corvadump --history prints it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "history/history_clock.h"
#include "history/store.h"
#include "tools/corvadump/history_text.h"

namespace {

struct SteppedClock : history::HistoryClock {
  std::int64_t NowUtc() const override { return now; }
  std::int64_t now = 1'797'000'000;
};

std::string ScratchFile(const char* name) {
  const std::string file = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove(file);
  std::filesystem::remove(file + "-journal");
  return file;
}

// Four drives as a minute's refresh gives them: the temperature moves, the
// hours counter once an hour, the bytes written every minute.
std::vector<history::DriveRecord> Refresh(std::int64_t minute) {
  std::vector<history::DriveRecord> drives;
  for (int d = 0; d < 4; ++d) {
    history::DriveRecord r;
    r.identity = {.model = "ST4000VN008-2DR166", .serial = "ZDH1000" + std::to_string(d), .mapEntry = ""};
    r.temperature = static_cast<int>(30 + d + (minute / 7) % 12);
    r.judgement.verdict = health::Verdict::kOk;
    for (unsigned id : {1u, 3u, 4u, 5u, 7u, 10u, 12u, 187u, 188u, 190u, 192u, 193u, 197u, 198u, 199u})
      r.attributes.push_back({.id = id, .value = 100, .worst = 99, .raw = 0});
    r.attributes.push_back({.id = 9, .value = 98, .worst = 98, .raw = static_cast<std::uint64_t>(minute / 60)});
    r.attributes.push_back({.id = 194, .value = 100, .worst = 99, .raw = static_cast<std::uint64_t>(*r.temperature)});
    r.attributes.push_back({.id = 241, .value = 100, .worst = 100, .raw = static_cast<std::uint64_t>(minute) * 2048});
    drives.push_back(std::move(r));
  }
  return drives;
}

// One recording into a file already holding 31 days, so that each recording
// also rolls the hour that passes the line. Arg: 1 with each commit's fsync
// (the recorder's way), 0 without (the work alone).
void BM_RecordFourDrives(benchmark::State& state) {
  const bool durable = state.range(0) != 0;
  const std::string file = ScratchFile("corva-history-bench.sqlite");
  SteppedClock clock;
  history::ScopedHistoryClock scoped(clock);
  auto store = history::Store::OpenForRecording(file, {.maxPages = 0, .durable = false}).store;
  std::int64_t minute = 0;
  for (; minute < 31 * 1440; ++minute, clock.now += 60) store->Record(Refresh(minute));
  store = history::Store::OpenForRecording(file, {.maxPages = 0, .durable = durable}).store;
  for (auto _ : state) {
    const history::Outcome outcome = store->Record(Refresh(minute));
    if (!outcome.ok) state.SkipWithError(outcome.message.c_str());
    ++minute;
    clock.now += 60;
  }
  store.reset();
  std::filesystem::remove(file);
}
BENCHMARK(BM_RecordFourDrives)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A year at the real minute cadence (525,600 recordings of four drives, no
// fsync), then the whole year exported: the file's size and the export's time.
void BM_YearOfMinutes(benchmark::State& state) {
  for (auto _ : state) {
    const std::string file = ScratchFile("corva-history-year.sqlite");
    SteppedClock clock;
    history::ScopedHistoryClock scoped(clock);
    {
      auto store = history::Store::OpenForRecording(file, {.maxPages = 0, .durable = false}).store;
      for (std::int64_t minute = 0; minute < 365 * 1440; ++minute, clock.now += 60) store->Record(Refresh(minute));
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
    auto reader = history::Store::OpenForReading(file).store;
    // The best of five, so that a busy machine does not count.
    double best = 1e9;
    std::size_t rows = 0;
    for (int round = 0; round < 5; ++round) {
      const auto start = std::chrono::steady_clock::now();
      const auto drives = reader->Export({}).drives;
      best =
          std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      rows = 0;
      for (const auto& d : drives) rows += d.samples.size() + d.changes.size();
    }
    state.counters["export_ms"] = best;
    state.counters["rows"] = static_cast<double>(rows);
    // What corvadump --history adds: the year as JSON, CSV and the table,
    // best of three, in this process's CPU time (a shared machine's wall
    // clock says more about the other builds).
    const auto drives = reader->Export({}).drives;
    using Format = std::function<std::string(const std::vector<history::DriveHistory>&)>;
    const std::pair<const char*, Format> formats[] = {
        {"json_cpu_ms", [](const auto& d) { return corvadump::HistoryJson(d); }},
        {"csv_cpu_ms", [](const auto& d) { return corvadump::HistoryCsv(d); }},
        {"table_cpu_ms", [](const auto& d) { return corvadump::HistoryTable(d); }},
    };
    for (const auto& [name, format] : formats) {
      double fastest = 1e9;
      for (int round = 0; round < 3; ++round) {
        const std::clock_t start = std::clock();
        benchmark::DoNotOptimize(format(drives).size());
        fastest = std::min(fastest, 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
      }
      state.counters[name] = fastest;
    }
    {
      double fastest = 1e9;
      for (int round = 0; round < 3; ++round) {
        const std::clock_t start = std::clock();
        benchmark::DoNotOptimize(reader->Export({}).drives.size());
        fastest = std::min(fastest, 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
      }
      state.counters["export_cpu_ms"] = fastest;
    }
    reader.reset();
    std::filesystem::remove(file);
  }
}
BENCHMARK(BM_YearOfMinutes)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
