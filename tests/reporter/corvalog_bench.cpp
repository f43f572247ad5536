// Corvalog's report on four drive images (the sample drives through the
// system's device layer), on the offscreen platform or whatever display is
// set: the CPU time of one report, and the resident memory as reports pile up,
// driven one after another instead of once a minute (60 reports are an hour of
// the program's life). Run from a Release build:
// build/release/tests/reporter/corvalog_bench.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <string>

#include "devices/linux_device_layer.h"
#include "reporter/CorvalogForm.h"
#include "shell/app_title.h"

namespace {

TFormCorvalog* form = nullptr;

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void Report() {
  form->TimerRepeatTimer(form->TimerRepeat);
  QCoreApplication::processEvents();  // the label's and the tip's updates
}

// Resident memory after the first report, an hour and a day of reports.
void BM_DayOfReports(benchmark::State& state) {
  for (auto _ : state) {
    Report();
    state.counters["rss_KiB_after_1"] = static_cast<double>(ResidentKiB());
    for (int i = 1; i < 60; ++i) Report();
    state.counters["rss_KiB_after_60"] = static_cast<double>(ResidentKiB());
    for (int i = 60; i < 1440; ++i) Report();
    state.counters["rss_KiB_after_1440"] = static_cast<double>(ResidentKiB());
  }
}
BENCHMARK(BM_DayOfReports)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Report(benchmark::State& state) {
  for (auto _ : state) Report();
  state.counters["rss_KiB"] = static_cast<double>(ResidentKiB());
}
BENCHMARK(BM_Report)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  const QString samples = QStringLiteral(CORVA_SAMPLES_DIR) + u'/';
  qputenv("CORVA_DRIVES", (samples + "wdc-wd800bevt_22zwt0-04.01g04.json:" + samples +
                           "toshiba-mg09aca16te_03lc279d7b74223len-tja3.json:" + samples +
                           "seagate-st6000nm0024_1ht17z-sn05.json:" + samples + "intel-ssdsc2kb038tz-7cv10120.json")
                              .toLocal8Bit());
  QApplication application(argc, argv);
  QTemporaryDir work;  // the report file goes here
  if (!work.isValid() || !QDir::setCurrent(work.path())) return 1;
  Application.Title = shell::DefaultApplicationTitle(QString::fromLocal8Bit(argv[0]));
  Application.Arguments = {QString::fromLocal8Bit(argv[0]), QStringLiteral("-skip1")};

  devices::LinuxDeviceLayer layer;
  win::ScopedDeviceLayer use(layer);
  TFormCorvalog window;
  window.TimerRepeat->stop();  // the benchmark makes the reports
  form = &window;
  std::printf("resident before the first report: %ld KiB\n", ResidentKiB());

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
