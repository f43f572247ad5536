// NVMe drives in the drive map, seen through the module's own calls: sysfs, not
// the path in the map, decides that a node is one; a whole refresh sends
// exactly one Identify and one health log per drive and nothing through SG_IO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "devices/linux_device_layer.h"
#include "devices/nvme/nvme_io.h"
#include "devices/sgio/sg_io.h"
#include "smart_drv/smart_drv.h"
#include "tests/devices/health_facts_print.h"
#include "tests/devices/nvme/fake_nvme_transport.h"
#include "tests/devices/nvme/nvme_replies.h"
#include "tests/devices/sgio/fake_sg_transport.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/recorded_faults.h"
#include "tests/support/scoped_variable.h"

namespace {

using corva_test::AdminAnswer;
using corva_test::FakeNvmeTransport;
using corva_test::FakeSgTransport;
using corva_test::FakeSysfs;
using corva_test::HealthLogReply;
using corva_test::IdentifyControllerReply;
using corva_test::kOpcodeGetLogPage;
using corva_test::kOpcodeIdentify;
using corva_test::RecordedFaults;
using corva_test::ScopedDriveMap;

// The map names links, as /dev/disk/by-id does; each opens a character device
// anyone may open, which the fake sysfs tree then calls an NVMe controller or
// leaves a plain node.
const std::map<std::string, std::string> kNodes = {
    {"/links/nvme-first", "/dev/null"},
    {"/links/nvme-second", "/dev/zero"},
    {"/links/ata-disk", "/dev/full"},
};

int OpenThroughLinks(const char* path, int flags) {
  const auto found = kNodes.find(path);
  if (found == kNodes.end()) {
    errno = ENOENT;
    return -1;
  }
  return ::open(found->second.c_str(), flags);
}

dev_t NumbersOf(const char* node) {
  struct stat st {};
  EXPECT_EQ(::stat(node, &st), 0) << node;
  return st.st_rdev;
}
unsigned MajorOf(const char* node) { return major(NumbersOf(node)); }
unsigned MinorOf(const char* node) { return minor(NumbersOf(node)); }

class NvmeLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys.Link("char", MajorOf("/dev/null"), MinorOf("/dev/null"), "../../devices/pci0000:00/0000:00:04.0/nvme/nvme0");
    sys.Link("char", MajorOf("/dev/zero"), MinorOf("/dev/zero"), "../../devices/pci0000:00/0000:00:05.0/nvme/nvme1");
    sys.Size("nvme0n1", "2097152\n");
    sys.Size("nvme1n1", "2097152\n");
  }

  devices::LinuxDeviceOptions Options() {
    devices::LinuxDeviceOptions options;
    options.sysRoot = sys.Root();
    options.open = OpenThroughLinks;
    return options;
  }

  FakeSysfs sys;
  FakeNvmeTransport nvme;
  nvme::ScopedNvmeTransport nvmeGuard{nvme};
  FakeSgTransport sg;
  sgio::ScopedSgTransport sgGuard{sg};
  RecordedFaults faults;
};

TEST_F(NvmeLayerTest, ARefreshSendsOneIdentifyAndOneLogPerNvmeDrive) {
  ScopedDriveMap map("/links/nvme-first:/links/ata-disk:/links/nvme-second");
  constexpr std::uint16_t kKelvin[] = {318, 0, 331};  // by slot; slot 1 is the SATA disk
  nvme.respond = [&](const nvme_admin_cmd& c) {
    if (c.opcode == kOpcodeIdentify) return AdminAnswer{IdentifyControllerReply("NVMe Test", "SN", "FW"), 0};
    // Which drive asks tells by the order of first contact: slot 0's node opens first.
    return AdminAnswer{HealthLogReply(nvme.seen.back().fd == nvme.seen.front().fd ? kKelvin[0] : kKelvin[2]), 0};
  };
  devices::LinuxDeviceLayer layer(Options());
  win::ScopedDeviceLayer layerGuard{layer};

  smart_drv::ReadSmartData();

  std::set<int> fds;
  for (const auto& seen : nvme.seen) fds.insert(seen.fd);
  ASSERT_EQ(fds.size(), 2u) << "the two NVMe drives";
  EXPECT_EQ(nvme.seen.size(), 4u);
  for (const int fd : fds) {
    EXPECT_EQ(nvme.CountOf(kOpcodeIdentify, fd), 1u) << fd;
    EXPECT_EQ(nvme.CountOf(kOpcodeGetLogPage, fd), 1u) << fd;
  }
  EXPECT_EQ(sg.seen.size(), 4u) << "the SATA disk's four commands, and no other";
  for (const auto& seen : sg.seen) EXPECT_EQ(fds.count(seen.fd), 0u);

  EXPECT_EQ(smart_drv::Temperature(smart_drv::SmartReplies[0]), kKelvin[0] - 273);
  EXPECT_EQ(smart_drv::Temperature(smart_drv::SmartReplies[2]), kKelvin[2] - 273);
  for (const win::HANDLE h : smart_drv::DriveHandles) {
    if (h != win::INVALID_HANDLE_VALUE) {
      EXPECT_FALSE(layer.CloseHandle(h)) << "left open by the refresh";
    }
  }
  for (const int fd : fds) EXPECT_EQ(fcntl(fd, F_GETFD), -1) << fd;
  EXPECT_TRUE(faults.Take().empty());
}

// Commands refused for want of privilege, with nothing in sysfs to read in
// their place (this tree holds no identity): one line per drive for the whole
// process, saying what would let the program read it, and the slots read empty.
TEST_F(NvmeLayerTest, CommandsRefusedWithNothingInSysfsAreToldOncePerDrive) {
  ScopedDriveMap map("/links/nvme-first:/links/ata-disk");
  nvme.respond = [](const nvme_admin_cmd&) { return AdminAnswer{{}, -EACCES}; };
  sg.respond = [](const corva_test::Bytes&) { return corva_test::KernelAnswer{.ioctlError = EPERM}; };
  devices::LinuxDeviceLayer layer(Options());
  win::ScopedDeviceLayer layerGuard{layer};

  for (int refresh = 0; refresh < 2; ++refresh) smart_drv::ReadSmartData();

  const std::vector<std::string> lines = faults.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[0].rfind(corva_test::Prefix() + "/links/nvme-first: NVMe admin command refused (Permission denied)", 0), 0u)
      << lines[0];
  // The way out is the probe, never capabilities for the program.
  for (const std::string& line : lines) {
    EXPECT_NE(line.find("needs root, or corva-probe installed with its capabilities"), std::string::npos) << line;
    EXPECT_EQ(line.find("setcap"), std::string::npos) << line;
  }
  EXPECT_EQ(lines[1].rfind(corva_test::Prefix() + "/links/ata-disk: SG_IO refused (Operation not permitted)", 0), 0u)
      << lines[1];
  for (int slot : {0, 1}) EXPECT_EQ(smart_drv::AttributeCounts[slot], 0) << slot;
}

// What no sector of the module keeps reaches the layer's facts: an NVMe
// drive's critical warning from its health log and its temperature limit from
// Identify Controller (0 where that failed); a SATA disk's word 217 from the
// IDENTIFY it answered.
TEST_F(NvmeLayerTest, TheDrivesTellWhatNoSectorKeeps) {
  ScopedDriveMap map("/links/nvme-first:/links/ata-disk");
  for (const bool identifyFails : {false, true}) {
    SCOPED_TRACE(identifyFails ? "Identify Controller fails" : "both answered");
    nvme.respond = [&](const nvme_admin_cmd& c) {
      if (c.opcode == kOpcodeIdentify) {
        std::vector<std::uint8_t> reply = IdentifyControllerReply("NVMe Test", "SN", "FW");
        reply[266] = 343 & 0xFF;  // WCTEMP, 70 degrees Celsius
        reply[267] = 343 >> 8;
        return AdminAnswer{reply, identifyFails ? 0x4002 : 0};
      }
      std::vector<std::uint8_t> log = HealthLogReply(318);
      log[0] = 0x11;  // spare below threshold, volatile memory backup failed
      return AdminAnswer{log, 0};
    };
    sg.data = {};
    sg.data[2 * 217] = 1;  // a non-rotating SATA disk
    sg.data[511] = static_cast<std::uint8_t>(0x100 - 1);
    devices::LinuxDeviceLayer layer(Options());
    win::ScopedDeviceLayer layerGuard{layer};

    smart_drv::ReadSmartData();

    const std::uint16_t kelvin = identifyFails ? 0 : 343;
    EXPECT_EQ(layer.FactsOf(0),
              (sectors::HealthFacts{
                  .rotation = identifyFails ? std::nullopt : std::optional<std::uint16_t>(0),
                  .nvme = sectors::NvmeWarnings{.criticalWarning = 0x11, .warningTemperatureKelvin = kelvin}}));
    EXPECT_EQ(layer.FactsOf(1), (sectors::HealthFacts{.rotation = 1, .nvme = std::nullopt}));
    faults.Take();
  }
}

}  // namespace
