// The refresh of drives read without privilege, over a sysfs tree laid out as
// the kernel's (FakeSysfs, in a scratch directory), against the bare reads of
// their temp1_input files: what the layer adds to the one file a refresh must
// read per drive, once it has learnt the rest. The guest's nvme_bench measures
// the same against the kernel's own sysfs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/linux_device_layer.h"
#include "smart_drv/smart_drv.h"
#include "tests/support/fake_sysfs.h"

namespace {

int RefuseOpen(const char*, int) {
  errno = EACCES;
  return -1;
}

// Four NVMe controllers with their hwmon entries; the temperature files.
struct FourDrives {
  corva_test::FakeSysfs tree;
  std::vector<std::string> temperatures;
  std::string map;
  FourDrives() {
    for (int n = 0; n < 4; ++n) {
      const std::string controller = tree.Nvme(n, "Bench NVMe", "S" + std::to_string(n), "1.0", 1000215216);
      tree.Hwmon(n, "nvme", controller, "41000");
      temperatures.push_back(tree.Path("class/hwmon/hwmon" + std::to_string(n) + "/temp1_input"));
      map += (n ? ":/dev/nvme" : "/dev/nvme") + std::to_string(n) + "n1";
    }
  }
};

void BM_HwmonRefreshFourDrives(benchmark::State& state) {
  FourDrives drives;
  setenv(devices::kDriveMapVariable, drives.map.c_str(), 1);
  // No probe to look for: only the sysfs path is measured.
  devices::LinuxDeviceLayer layer(
      {.sysRoot = drives.tree.Root(), .probe = drives.tree.Path("no-probe"), .open = RefuseOpen});
  win::ScopedDeviceLayer use(layer);
  smart_drv::ReadSmartData();
  if (layer.SourceOf(3) != kind::DriveKind::Hwmon || smart_drv::Temperature(smart_drv::SmartReplies[3]) != 41)
    state.SkipWithError("the drives are not read from hwmon");
  for (auto _ : state) {
    smart_drv::ReadSmartData();
    benchmark::DoNotOptimize(smart_drv::SmartReplies);
  }
  unsetenv(devices::kDriveMapVariable);
}
BENCHMARK(BM_HwmonRefreshFourDrives)->Unit(benchmark::kMicrosecond);

void BM_BareTemperatureReadsFourDrives(benchmark::State& state) {
  FourDrives drives;
  char text[32];
  for (auto _ : state) {
    for (const std::string& file : drives.temperatures) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      benchmark::DoNotOptimize(::read(fd, text, sizeof text));
      ::close(fd);
    }
  }
}
BENCHMARK(BM_BareTemperatureReadsFourDrives)->Unit(benchmark::kMicrosecond);

}  // namespace
