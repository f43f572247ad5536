// corvadump's own work over a map of many image drives: one refresh per group
// of four, every drive judged, the JSON made. It should grow with the drive
// count alone (Complexity reports the fit).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <string>
#include <vector>

#include "devices/drive_map.h"
#include "devices/linux_device_layer.h"
#include "readings/slot_reading.h"
#include "tools/corvadump/render.h"

namespace {

// Every drive read and judged; with `render`, the JSON made from them too.
void CorvadumpImageDrives(benchmark::State& state, bool render) {
  const std::string dir = CORVA_SAMPLES_DIR;
  const std::array<std::string, 4> samples = {
      dir + "/wdc-wd800bevt_22zwt0-04.01g04.json", dir + "/toshiba-mg09aca16te_03lc279d7b74223len-tja3.json",
      dir + "/seagate-st6000nm0024_1ht17z-sn05.json", dir + "/intel-ssdsc2kb038tz-7cv10120.bin"};
  const auto count = static_cast<std::size_t>(state.range(0));
  std::string drives;
  for (std::size_t i = 0; i < count; ++i) drives += (i ? ":" : "") + samples[i % samples.size()];
  setenv(devices::kDriveMapVariable, drives.c_str(), 1);
  devices::LinuxDeviceLayer layer;
  win::ScopedDeviceLayer use(layer);
  const auto showFrom = [&layer](unsigned first) { layer.ShowDrivesFrom(first); };
  const readings::DriveOrigins origins = readings::OriginsOf(layer);
  // The images are parsed at the first run only, as in a long-lived layer;
  // each run of corvadump parses its four sample files once too.
  for (const readings::SlotReading& r : readings::ReadEveryDrive(count, showFrom, origins))
    if (!r.opened) state.SkipWithError("a sample drive did not open");
  for (auto _ : state) {
    const std::vector<readings::SlotReading> slots = readings::ReadEveryDrive(count, showFrom, origins);
    if (render) {
      const std::string text = corvadump::Render(corvadump::Format::Json, slots);
      benchmark::DoNotOptimize(text.data());
    }
    benchmark::DoNotOptimize(slots.data());
  }
  state.SetComplexityN(state.range(0));
  unsetenv(devices::kDriveMapVariable);
}
void BM_CorvadumpReadImageDrives(benchmark::State& state) { CorvadumpImageDrives(state, false); }
void BM_CorvadumpJsonOfImageDrives(benchmark::State& state) { CorvadumpImageDrives(state, true); }
BENCHMARK(BM_CorvadumpReadImageDrives)->Arg(4)->Arg(16)->Arg(64)->Complexity(benchmark::oN);
BENCHMARK(BM_CorvadumpJsonOfImageDrives)->Arg(4)->Arg(16)->Arg(64)->Complexity(benchmark::oN);

}  // namespace
