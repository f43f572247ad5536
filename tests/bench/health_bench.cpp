// The verdict of one drive, for real drives of each kind: it must stay
// negligible beside a refresh (well under a microsecond a drive).
#include <benchmark/benchmark.h>

#include <string>

#include "health/verdict.h"
#include "tests/health/smartctl_reading.h"

namespace {

void BM_Verdict(benchmark::State& state, const std::string& file) {
  const health::DriveReading drive =
      health_test::ReadingFromSmartctl(health_test::LoadJson(std::string(CORVA_SAMPLES_DIR) + "/" + file));
  for (auto _ : state) {
    health::Judgement j = health::Judge(drive);
    benchmark::DoNotOptimize(j);
  }
}
// 26 entries, nothing to say.
BENCHMARK_CAPTURE(BM_Verdict, AtaHealthy, std::string("toshiba-mg09aca16te_03lc279d7b74223len-tja3.json"));
// 30 entries, nothing to say.
BENCHMARK_CAPTURE(BM_Verdict, AtaHealthy30, std::string("intel-ssdsc2kb038tz-7cv10120.json"));
// 23 entries, three reasons.
BENCHMARK_CAPTURE(BM_Verdict, AtaWarning, std::string("hitachi-hts725050a9a364-pc4och0a.json"));
// 21 entries, two reasons (one from the temperature).
BENCHMARK_CAPTURE(BM_Verdict, AtaHot, std::string("seagate-st6000nm0024_1ht17z-sn05.json"));
// The health log: a critical warning and a worn drive.
BENCHMARK_CAPTURE(BM_Verdict, NvmeFailing, std::string("nvme/intel-ssdpekka512g8-007d.json"));

// Thresholds in another order than the entries: each found by its id.
void BM_VerdictThresholdsByID(benchmark::State& state) {
  health::DriveReading drive;
  for (int i = 0; i < 30; ++i) {
    drive.attributes.push_back({.id = static_cast<std::uint8_t>(i + 1), .flags = 0x0033, .value = 100, .worst = 100});
    drive.thresholds.insert(drive.thresholds.begin(), {.id = static_cast<std::uint8_t>(i + 1), .threshold = 10});
  }
  drive.temperature = 40;
  for (auto _ : state) {
    health::Judgement j = health::Judge(drive);
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(BM_VerdictThresholdsByID);

}  // namespace
