// The cost of reading NVMe drives, measured where there are some (the satavm
// guest with --nvme, or a machine with NVMe drives):
//   refresh  one ReadSmartData over the drives of CORVA_DRIVES (namespaces)
//   bare     the same system calls written out by hand: per drive open,
//            Identify Controller and the SMART / Health log through
//            NVME_IOCTL_ADMIN_CMD, then the closes
//   smartctl `smartctl -a` once per drive (a process each), if smartctl is given
//   hwmon    a refresh served from sysfs, per drive, against a bare open, read
//            and close of the drive's hwmon temp1_input
// As root all four are measured, the hwmon one through the layer with every
// node refused (EACCES), as for a user who may not open them; as any other
// user only the hwmon one, through the layer as it is.
// Rounds alternate the layer and the bare loop so that drift hits both alike;
// the figures are medians of the per-round means.
//
//   nvme_bench [ROUNDS [REFRESHES_PER_ROUND [SMARTCTL]]]
#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/linux_device_layer.h"
#include "devices/nvme/nvme_io.h"
#include "smart_drv/smart_drv.h"
#include "tests/support/bench_timing.h"

namespace {

using corva_bench::Clock;
using corva_bench::Drives;
using corva_bench::Median;
using corva_bench::Microseconds;
using corva_bench::Row;
namespace fs = std::filesystem;

Clock::duration bareIoctlTime{};

// One admin command as the NVMe drive sends it.
bool Admin(int fd, bool identify, std::uint8_t* data) {
  nvme_admin_cmd c;
  std::memset(&c, 0, sizeof c);
  c.addr = reinterpret_cast<std::uintptr_t>(data);
  c.timeout_ms = 10000;
  if (identify) {
    c.opcode = 0x06;
    c.cdw10 = 1;
    c.data_len = 4096;
  } else {
    c.opcode = 0x02;
    c.nsid = 0xFFFFFFFF;
    c.cdw10 = 0x02 | (512 / 4 - 1) << 16;
    c.data_len = 512;
  }
  const auto start = Clock::now();
  const bool ok = ioctl(fd, NVME_IOCTL_ADMIN_CMD, &c) == 0;
  bareIoctlTime += Clock::now() - start;
  return ok;
}

// `straddling`: each buffer crosses a page boundary, as a buffer on the stack or
// the heap may, so the kernel maps two pages for it instead of one.
bool BareRefresh(const std::vector<std::string>& drives, bool straddling = false) {
  alignas(4096) static std::uint8_t pages[3 * 4096];
  std::uint8_t* const identify = pages + (straddling ? 0x800 : 0);
  std::uint8_t* const log = pages + (straddling ? 2 * 4096 - 0x100 : 2 * 4096);
  int fds[4];
  bool ok = true;
  const std::size_t n = std::min<std::size_t>(drives.size(), 4);
  for (std::size_t i = 0; i < n; ++i) {
    fds[i] = open(drives[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fds[i] < 0) {
      while (i-- > 0) close(fds[i]);
      return false;
    }
    ok &= Admin(fds[i], true, identify);
    ok &= Admin(fds[i], false, log);
  }
  for (std::size_t i = 0; i < n; ++i) close(fds[i]);
  return ok;
}

// What the layer asked sysfs per drive and refresh before it kept the answers
// between refreshes, written out: which device the node is (its /sys/dev link)
// and the namespace's size. Now asked once per node, not per refresh.
bool SysfsLookups(const std::vector<std::string>& drives) {
  bool ok = true;
  for (const std::string& drive : drives) {
    struct stat st;
    if (stat(drive.c_str(), &st) != 0) return false;
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_rdev), minor(st.st_rdev));
    ok &= readlink(link, target, sizeof target) > 0;
    const std::string name = fs::path(drive).filename().string();
    std::ifstream size("/sys/class/block/" + name + "/size");
    std::uint64_t sectors = 0;
    ok &= static_cast<bool>(size >> sectors);
  }
  return ok;
}

// Where the time of a refresh goes: the same refresh with the kernel's admin
// ioctl answered in memory (the layers' own work plus open, the sysfs look-ups
// and close), and the ioctls apart.
class StubKernel : public nvme::NvmeTransport {
 public:
  int SubmitAdmin(int, nvme_admin_cmd& c) override {
    std::memset(reinterpret_cast<void*>(static_cast<std::uintptr_t>(c.addr)), 0, c.data_len);
    return 0;
  }
};

class TimedKernel : public nvme::NvmeTransport {
 public:
  explicit TimedKernel(nvme::NvmeTransport& kernel) : kernel_(kernel) {}
  int SubmitAdmin(int fd, nvme_admin_cmd& c) override {
    const auto start = Clock::now();
    const int result = kernel_.SubmitAdmin(fd, c);
    inside += Clock::now() - start;
    ++calls;
    return result;
  }
  Clock::duration inside{};
  long calls = 0;

 private:
  nvme::NvmeTransport& kernel_;
};

bool OpenCloseOnly(const std::vector<std::string>& drives) {
  for (std::size_t i = 0; i < std::min<std::size_t>(drives.size(), 4); ++i) {
    const int fd = open(drives[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    fstat(fd, &st);
    close(fd);
  }
  return true;
}

// The controller of a namespace node (/dev/nvme0n1 -> nvme0, /dev/nvme0 as it
// is) and its hwmon temperature file, found by the hwmon entry's device link;
// "" when there is none.
std::string HwmonTemperatureFile(const std::string& node) {
  std::string name = fs::path(node).filename().string();
  if (const auto n = name.find('n', 4); n != std::string::npos) name.resize(n);
  std::error_code error;
  const fs::path controller = fs::canonical("/sys/class/nvme/" + name, error);
  if (error) return {};
  for (const auto& entry : fs::directory_iterator("/sys/class/hwmon", error)) {
    std::ifstream nameFile(entry.path() / "name");
    std::string hwmonName;
    std::getline(nameFile, hwmonName);
    if (hwmonName != "nvme") continue;
    const fs::path device = fs::canonical(entry.path() / "device", error);
    if (!error && device == controller) return (entry.path() / "temp1_input").string();
  }
  return {};
}

bool BareHwmon(const std::vector<std::string>& files) {
  char text[32];
  bool ok = true;
  for (const std::string& file : files) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ok &= read(fd, text, sizeof text) > 0;
    close(fd);
  }
  return ok;
}

int RefusedOpen(const char*, int) {
  errno = EACCES;
  return -1;
}

// The refresh served from sysfs, per drive, against the bare temperature reads.
int HwmonBench(const std::vector<std::string>& drives, int rounds, int perRound, bool refuseNodes) {
  std::vector<std::string> files;
  for (const std::string& drive : drives) {
    files.push_back(HwmonTemperatureFile(drive));
    if (files.back().empty()) {
      std::fprintf(stderr, "nvme_bench: %s has no nvme hwmon entry\n", drive.c_str());
      return 1;
    }
  }
  devices::LinuxDeviceOptions options;
  if (refuseNodes) options.open = RefusedOpen;
  devices::LinuxDeviceLayer layer(options);
  win::ScopedDeviceLayer use(layer);
  smart_drv::ReadSmartData();
  if (layer.SourceOf(0) != kind::DriveKind::Hwmon || !BareHwmon(files)) {
    std::fprintf(stderr, "nvme_bench: the drives are not read from hwmon\n");
    return 1;
  }
  const double n = static_cast<double>(drives.size());
  std::vector<double> refresh, bare;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    for (int i = 0; i < perRound; ++i) smart_drv::ReadSmartData();
    refresh.push_back(Microseconds(Clock::now() - start) / perRound / n);
    start = Clock::now();
    for (int i = 0; i < perRound; ++i) BareHwmon(files);
    bare.push_back(Microseconds(Clock::now() - start) / perRound / n);
  }
  std::printf("hwmon, %s, drives %zu, rounds %d x %d refreshes\n",
              refuseNodes ? "nodes refused by the layer's open" : "as this user", drives.size(), rounds, perRound);
  Row("ReadSmartData from hwmon", refresh, "us per drive");
  Row("bare temp1_input read", bare, "us per drive");
  std::printf("%-26s %9.3f\n", "ratio", Median(refresh) / Median(bare));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  const int perRound = argc > 2 ? std::atoi(argv[2]) : 300;
  const std::string smartctl = argc > 3 ? argv[3] : "";
  const std::vector<std::string> drives = Drives();
  if (drives.empty() || drives.size() > 4 || rounds < 1 || perRound < 1) {
    std::fprintf(stderr, "usage: CORVA_DRIVES=/dev/nvme0n1:... nvme_bench [ROUNDS [PER_ROUND [SMARTCTL]]]\n");
    return 2;
  }
  if (geteuid() != 0) return HwmonBench(drives, rounds, perRound, false);

  {
    devices::LinuxDeviceLayer layer;
    win::ScopedDeviceLayer use(layer);
    smart_drv::ReadSmartData();
    if (!BareRefresh(drives) || layer.SourceOf(0) != kind::DriveKind::Nvme || smart_drv::AttributeCounts[0] == 0) {
      std::fprintf(stderr, "nvme_bench: the drives do not answer (NVMe namespaces in CORVA_DRIVES?)\n");
      return 1;
    }
    std::vector<double> refresh, bare, straddling, tool, stubbed, openClose, sysfs, inside, bareInside;
    long calls = 0;
    for (int r = 0; r < rounds; ++r) {
      auto start = Clock::now();
      for (int i = 0; i < perRound; ++i) smart_drv::ReadSmartData();
      refresh.push_back(Microseconds(Clock::now() - start) / perRound);
      bareIoctlTime = {};
      start = Clock::now();
      for (int i = 0; i < perRound; ++i) BareRefresh(drives);
      bare.push_back(Microseconds(Clock::now() - start) / perRound);
      bareInside.push_back(Microseconds(bareIoctlTime) / perRound);
      start = Clock::now();
      for (int i = 0; i < perRound; ++i) BareRefresh(drives, true);
      straddling.push_back(Microseconds(Clock::now() - start) / perRound);
      {
        TimedKernel timed(nvme::CurrentNvmeTransport());
        nvme::ScopedNvmeTransport guard(timed);
        for (int i = 0; i < perRound; ++i) smart_drv::ReadSmartData();
        inside.push_back(Microseconds(timed.inside) / perRound);
        calls = timed.calls / perRound;
      }
      {
        StubKernel stub;
        nvme::ScopedNvmeTransport guard(stub);
        start = Clock::now();
        for (int i = 0; i < perRound; ++i) smart_drv::ReadSmartData();
        stubbed.push_back(Microseconds(Clock::now() - start) / perRound);
      }
      start = Clock::now();
      for (int i = 0; i < perRound; ++i) OpenCloseOnly(drives);
      openClose.push_back(Microseconds(Clock::now() - start) / perRound);
      start = Clock::now();
      for (int i = 0; i < perRound; ++i) SysfsLookups(drives);
      sysfs.push_back(Microseconds(Clock::now() - start) / perRound);
      if (!smartctl.empty()) tool.push_back(corva_bench::ToolPerDrive(smartctl, {"-a"}, drives));
    }
    std::printf("NVMe, drives %zu, rounds %d x %d refreshes\n", drives.size(), rounds, perRound);
    Row("ReadSmartData", refresh, "us per refresh");
    Row("bare admin ioctl loop", bare, "us per refresh");
    std::printf("%-26s %9.3f\n", "ratio", Median(refresh) / Median(bare));
    Row("bare, buffers on 2 pages", straddling, "us per refresh");
    std::printf(
        "where it goes: ReadSmartData with the admin ioctl stubbed %.1f us; of it open+fstat+close %.1f us\n"
        "  (the sysfs look-ups a refresh no longer makes: stat, /sys/dev link, size %.1f us)\n",
        Median(stubbed), Median(openClose), Median(sysfs));
    std::printf("inside the admin ioctls (%ld a refresh): %.1f us of a refresh, %.1f us of a bare loop\n", calls,
                Median(inside), Median(bareInside));
    std::printf("%-26s %9.3f\n", "refresh / bare ioctls", Median(refresh) / Median(bareInside));
    if (!tool.empty()) {
      const std::string label = "smartctl -a x" + std::to_string(drives.size());
      Row(label.c_str(), tool, "us");
      std::printf("%-26s %9.1f\n", "smartctl / refresh", Median(tool) / Median(refresh));
    }
  }
  return HwmonBench(drives, rounds, perRound, true);
}
