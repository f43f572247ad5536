// The cost of reading real drives, measured where there are some (the satavm
// guest, or a machine with SATA disks, as root):
//   refresh  one ReadSmartData over the drives of CORVA_DRIVES
//   bare     the same system calls written out by hand: per drive open, ENABLE,
//            IDENTIFY, READ THRESHOLDS; then READ DATA of each; then the closes
//   smartctl `smartctl -A` once per drive (a process each), if smartctl is given
// Rounds alternate refresh and bare so that drift hits both alike; the figures
// are medians of the per-round means.
//
//   sgio_bench [ROUNDS [REFRESHES_PER_ROUND [SMARTCTL]]]
#include <fcntl.h>
#include <scsi/sg.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "devices/linux_device_layer.h"
#include "devices/sgio/sg_io.h"
#include "smart_drv/smart_drv.h"
#include "tests/support/bench_timing.h"

namespace {

using corva_bench::Clock;
using corva_bench::Drives;
using corva_bench::Median;
using corva_bench::Microseconds;

Clock::duration bareIoctlTime{};

// One ATA PASS-THROUGH(16) as the SG_IO drive sends it.
bool Ata(int fd, unsigned char feature, unsigned char command, bool dataIn, unsigned char* data) {
  const unsigned char lbaMid = command == 0xB0 ? 0x4F : 0, lbaHigh = command == 0xB0 ? 0xC2 : 0;
  unsigned char cdb[16] = {0x85,
                           static_cast<unsigned char>(dataIn ? 0x08 : 0x06),
                           static_cast<unsigned char>(dataIn ? 0x0E : 0x20),
                           0,
                           feature,
                           0,
                           1,
                           0,
                           1,
                           0,
                           lbaMid,
                           0,
                           lbaHigh,
                           0xA0,
                           command,
                           0};
  unsigned char sense[32];
  sg_io_hdr_t h{};
  h.interface_id = 'S';
  h.cmdp = cdb;
  h.cmd_len = 16;
  h.sbp = sense;
  h.mx_sb_len = sizeof sense;
  h.timeout = 10000;
  h.dxfer_direction = dataIn ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
  h.dxferp = dataIn ? data : nullptr;
  h.dxfer_len = dataIn ? 512 : 0;
  const auto start = Clock::now();
  const bool ok = ioctl(fd, SG_IO, &h) == 0 && h.host_status == 0;
  bareIoctlTime += Clock::now() - start;
  return ok;
}

bool BareRefresh(const std::vector<std::string>& drives) {
  static unsigned char sector[512];
  int fds[8];
  bool ok = true;
  const std::size_t n = std::min<std::size_t>(drives.size(), 4);
  for (std::size_t i = 0; i < n; ++i) {
    fds[i] = open(drives[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fds[i] < 0) return false;
    ok &= Ata(fds[i], 0xD8, 0xB0, false, nullptr);
    ok &= Ata(fds[i], 0x00, 0xEC, true, sector);
    ok &= Ata(fds[i], 0xD1, 0xB0, true, sector);
  }
  for (std::size_t i = 0; i < n; ++i) ok &= Ata(fds[i], 0xD0, 0xB0, true, sector);
  for (std::size_t i = 0; i < n; ++i) close(fds[i]);
  return ok;
}

// Where the time of a refresh goes: the same refresh with the kernel's SG_IO
// answered in memory (the layers' own work plus open/fstat/close), and the
// bare system calls apart.
class StubKernel : public sgio::SgTransport {
 public:
  int Submit(int, sg_io_hdr_t& h) override {
    if (h.dxferp) std::memset(h.dxferp, 0, h.dxfer_len);
    h.status = h.host_status = h.driver_status = 0;
    h.sb_len_wr = 0;
    h.resid = 0;
    return 0;
  }
  std::optional<int> PeripheralType(int) override { return 0; }
};

// The kernel's SG_IO, timed from the caller's side of the call.
class TimedKernel : public sgio::SgTransport {
 public:
  explicit TimedKernel(sgio::SgTransport& kernel) : kernel_(kernel) {}
  int Submit(int fd, sg_io_hdr_t& h) override {
    const auto start = Clock::now();
    const int result = kernel_.Submit(fd, h);
    inside += Clock::now() - start;
    return result;
  }
  std::optional<int> PeripheralType(int fd) override { return kernel_.PeripheralType(fd); }
  Clock::duration inside{};

 private:
  sgio::SgTransport& kernel_;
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

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  const int perRound = argc > 2 ? std::atoi(argv[2]) : 300;
  const std::string smartctl = argc > 3 ? argv[3] : "";
  const std::vector<std::string> drives = Drives();
  if (drives.empty() || rounds < 1 || perRound < 1) {
    std::fprintf(stderr, "usage: CORVA_DRIVES=/dev/sda:... sgio_bench [ROUNDS [PER_ROUND [SMARTCTL]]]\n");
    return 2;
  }
  devices::LinuxDeviceLayer layer;
  win::ScopedDeviceLayer use(layer);
  smart_drv::ReadSmartData();
  if (!BareRefresh(drives) || smart_drv::AttributeCounts[0] == 0) {
    std::fprintf(stderr, "sgio_bench: the drives do not answer (root? CORVA_DRIVES?)\n");
    return 1;
  }
  std::vector<double> refresh, bare, tool, stubbed, openClose, inside, bareInside;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    for (int i = 0; i < perRound; ++i) smart_drv::ReadSmartData();
    refresh.push_back(Microseconds(Clock::now() - start) / perRound);
    start = Clock::now();
    for (int i = 0; i < perRound; ++i) BareRefresh(drives);
    bare.push_back(Microseconds(Clock::now() - start) / perRound);
    {
      TimedKernel timed(sgio::CurrentSgTransport());
      sgio::ScopedSgTransport guard(timed);
      for (int i = 0; i < perRound; ++i) smart_drv::ReadSmartData();
      inside.push_back(Microseconds(timed.inside) / perRound);
    }
    bareInside.push_back(Microseconds(bareIoctlTime) / perRound);
    bareIoctlTime = {};
    {
      StubKernel stub;
      sgio::ScopedSgTransport guard(stub);
      start = Clock::now();
      for (int i = 0; i < perRound; ++i) smart_drv::ReadSmartData();
      stubbed.push_back(Microseconds(Clock::now() - start) / perRound);
    }
    start = Clock::now();
    for (int i = 0; i < perRound; ++i) OpenCloseOnly(drives);
    openClose.push_back(Microseconds(Clock::now() - start) / perRound);
    if (!smartctl.empty()) tool.push_back(corva_bench::ToolPerDrive(smartctl, {"-A"}, drives));
  }
  std::printf("drives %zu, rounds %d x %d refreshes\n", drives.size(), rounds, perRound);
  std::printf("ReadSmartData        %9.1f us per refresh (rounds %.1f .. %.1f)\n", Median(refresh),
              *std::min_element(refresh.begin(), refresh.end()), *std::max_element(refresh.begin(), refresh.end()));
  std::printf("bare SG_IO loop      %9.1f us per refresh (rounds %.1f .. %.1f)\n", Median(bare),
              *std::min_element(bare.begin(), bare.end()), *std::max_element(bare.begin(), bare.end()));
  std::printf("ratio                %9.3f\n", Median(refresh) / Median(bare));
  std::printf("where it goes: ReadSmartData with SG_IO stubbed %.1f us; open+fstat+close of the drives %.1f us\n",
              Median(stubbed), Median(openClose));
  std::printf("inside the 12 SG_IO calls: %.1f us of a refresh, %.1f us of a bare loop\n", Median(inside),
              Median(bareInside));
  if (!tool.empty()) {
    std::printf("smartctl -A x%zu      %9.1f us (rounds %.1f .. %.1f)\n", drives.size(), Median(tool),
                *std::min_element(tool.begin(), tool.end()), *std::max_element(tool.begin(), tool.end()));
    std::printf("smartctl / refresh   %9.1f\n", Median(tool) / Median(refresh));
  }
  return 0;
}
