// What one Prometheus scrape's worth of drive data costs, measured where there
// are drives (the satavm guest, as root): a whole `corvadump --prometheus` run
// over the drives of CORVA_DRIVES (a process: start, one refresh, the text)
// against what a smartctl-based exporter runs per scrape, `smartctl -j -a` once
// per drive. Also the bare start and exit of corvadump (--help), where most of
// its run goes. Rounds alternate the two so that drift hits both alike; the
// figures are medians of the per-round means.
//
//   CORVA_DRIVES=/dev/sda:... prometheus_bench CORVADUMP SMARTCTL [ROUNDS [RUNS_PER_ROUND]]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/bench_timing.h"

namespace {

using corva_bench::Clock;
using corva_bench::Median;
using corva_bench::Microseconds;

// The drives read as SATA drives: one corva_drive_info sample each, source "sat".
bool ReadsEveryDrive(const std::string& corvadump, std::size_t drives) {
  FILE* out = popen(("'" + corvadump + "' --prometheus").c_str(), "r");
  if (!out) return false;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  if (pclose(out) != 0) return false;
  std::size_t sat = 0;
  for (std::size_t at = 0; (at = text.find("source=\"sat\"} 1\n", at)) != std::string::npos; ++at) ++sat;
  return sat == drives;
}

// Microseconds per run of `args`, over `runs` runs.
double PerRun(const std::vector<std::string>& args, int runs) {
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) corva_bench::RunQuietly(args);
  return Microseconds(Clock::now() - start) / runs;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> drives = corva_bench::Drives();
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
  const int runs = argc > 4 ? std::atoi(argv[4]) : 20;
  if (argc < 3 || drives.empty() || rounds < 1 || runs < 1) {
    std::fprintf(stderr,
                 "usage: CORVA_DRIVES=/dev/sda:... prometheus_bench CORVADUMP SMARTCTL [ROUNDS [RUNS_PER_ROUND]]\n");
    return 2;
  }
  const std::string corvadump = argv[1], smartctl = argv[2];
  if (!ReadsEveryDrive(corvadump, drives.size()) ||
      corva_bench::RunQuietly({smartctl, "-j", "-a", drives[0]}) & ~0x04 /* bit 2: a SMART command failed */) {
    std::fprintf(stderr, "prometheus_bench: the drives do not answer both programs (root? CORVA_DRIVES?)\n");
    return 1;
  }
  const double n = static_cast<double>(drives.size());
  std::vector<double> scrape, start, tool;
  for (int r = 0; r < rounds; ++r) {
    scrape.push_back(PerRun({corvadump, "--prometheus"}, runs));
    start.push_back(PerRun({corvadump, "--help"}, runs));
    tool.push_back(corva_bench::ToolPerDrive(smartctl, {"-j", "-a"}, drives) / n);
  }
  std::vector<double> scrapePerDrive;
  for (double s : scrape) scrapePerDrive.push_back(s / n);
  std::printf("drives %zu, rounds %d x %d runs\n", drives.size(), rounds, runs);
  corva_bench::Row("corvadump --prometheus", scrape, "us per run (all drives)");
  corva_bench::Row("  per drive", scrapePerDrive, "us");
  corva_bench::Row("corvadump --help", start, "us per run (process start and exit)");
  corva_bench::Row("smartctl -j -a", tool, "us per drive");
  std::printf("%-26s %9.1f\n", "smartctl / corvadump", Median(tool) / Median(scrapePerDrive));
  return 0;
}
