// The refresh over drive images, and the temperature rule at its slowest.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "devices/drive_map.h"
#include "devices/linux_device_layer.h"
#include "devices/probe/probe_record.h"
#include "devices/probe/probe_run.h"
#include "smart_drv/smart_drv.h"

namespace {

// One ReadSmartData over four .json image drives on the system layer: four
// opens, twenty exchanges, four closes. The images are parsed at the first
// refresh only; every later one finds them by file identity.
void BM_RefreshFourImageDrives(benchmark::State& state) {
  const std::string dir = CORVA_SAMPLES_DIR;
  const std::string drives = dir + "/wdc-wd800bevt_22zwt0-04.01g04.json:" + dir +
                             "/toshiba-mg09aca16te_03lc279d7b74223len-tja3.json:" + dir +
                             "/seagate-st6000nm0024_1ht17z-sn05.json:" + dir + "/intel-ssdsc2kb038tz-7cv10120.json";
  setenv(devices::kDriveMapVariable, drives.c_str(), 1);
  devices::LinuxDeviceLayer layer;
  win::ScopedDeviceLayer use(layer);
  smart_drv::ReadSmartData();
  for (int s = 0; s < smart_drv::kSlotCount; ++s)
    if (smart_drv::DriveHandles[s] == win::INVALID_HANDLE_VALUE) state.SkipWithError("a sample drive did not open");
  for (auto _ : state) {
    smart_drv::ReadSmartData();
    benchmark::DoNotOptimize(smart_drv::SmartReplies);
  }
}
BENCHMARK(BM_RefreshFourImageDrives);

// The rule looks at all 256 entries when none has id 194.
void BM_TemperatureRule(benchmark::State& state) {
  smart_drv::TReplyArea area{};
  for (int i = 0; i < smart_drv::kEntryCount; ++i) {
    area.Entries[i].Id = static_cast<win::BYTE>(i % 193 + 1);  // 1 to 193: never 194, never 0
    area.Entries[i].Raw[0] = static_cast<win::BYTE>(i);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(&area);
    benchmark::DoNotOptimize(smart_drv::Temperature(area));
  }
}
BENCHMARK(BM_TemperatureRule);

// What the privileged probe costs a refresh of N drives: one whole process
// start, run and exit for all of them. By default it is given N names of
// disks that are not there (sdzza, sdzzb, ...): it checks each, finds it
// unlisted in /sys/block after one look, and writes N records (the start and
// the per-name work without commands); CORVA_BENCH_PROBE_DRIVES="sda sdb ..."
// names drives to read instead (as root, or with the probe's capabilities;
// a size with more drives than named is skipped); CORVA_BENCH_PROBE=/bin/true
// times another program in its place, for a floor.
void BM_ProbeRun(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const char* drives = std::getenv("CORVA_BENCH_PROBE_DRIVES");
  const char* program = std::getenv("CORVA_BENCH_PROBE");
  std::vector<std::string> names;
  if (drives) {
    std::istringstream words(drives);
    for (std::string name; names.size() < count && words >> name;) names.push_back(name);
    if (names.size() < count) {
      state.SkipWithError("fewer drives named in CORVA_BENCH_PROBE_DRIVES");
      return;
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) names.push_back(std::string("sdzz") + static_cast<char>('a' + i));
  }
  // The probe's refusals go to the shared stderr: not into the report.
  const int saved = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDERR_FILENO);
  for (auto _ : state) {
    // As the layer runs it: the layer's bound on its time.
    probe::ProbeRun run = probe::RunProbe(program ? program : CORVA_PROBE_PATH, names,
                                          devices::LinuxDeviceOptions{}.probeTimeout, 1 << 20);
    if (!program && run.output.size() != count * sizeof(probe::Record)) {
      state.SkipWithError(("no records: " + run.fault).c_str());
      break;
    }
    benchmark::DoNotOptimize(run);
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(null);
  state.counters["drives"] = static_cast<double>(count);
}
BENCHMARK(BM_ProbeRun)->Arg(1)->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond);

// The same N names as N runs of one name each, one after another: what a
// refresh cost when the probe took one drive a run, measured beside the one
// run so that both see the same machine.
void BM_ProbeRunPerDrive(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const char* program = std::getenv("CORVA_BENCH_PROBE");
  const int saved = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDERR_FILENO);
  for (auto _ : state) {
    for (std::size_t i = 0; i < count; ++i) {
      probe::ProbeRun run =
          probe::RunProbe(program ? program : CORVA_PROBE_PATH, {std::string("sdzz") + static_cast<char>('a' + i)},
                          devices::LinuxDeviceOptions{}.probeTimeout, 1 << 20);
      benchmark::DoNotOptimize(run);
    }
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(null);
  state.counters["drives"] = static_cast<double>(count);
}
BENCHMARK(BM_ProbeRunPerDrive)->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
