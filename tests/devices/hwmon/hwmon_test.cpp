// Drives read without privilege: a fake sysfs tree under the layer's sysRoot,
// nodes that refuse to open (or take no SMART command), and the module's own
// refresh reading identity and temperature from what the tree offers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "devices/hwmon/hwmon_drive.h"
#include "devices/hwmon/sysfs_drive.h"
#include "devices/linux_device_layer.h"
#include "devices/sgio/sg_io.h"
#include "smart_drv/smart_drv.h"
#include "tests/devices/sgio/fake_sg_transport.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/recorded_faults.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sectors.h"

namespace {

using corva_test::FakeSysfs;
using corva_test::ScratchDir;

// Every node refuses to open, as /dev/sdX and /dev/nvmeXnY do to a user
// outside the disk group.
int RefuseOpen(const char*, int) {
  errno = EACCES;
  return -1;
}

// Every node opens (as /dev/null), as for a user in the disk group.
int OpenNull(const char*, int flags) { return ::open("/dev/null", flags); }

std::string Trimmed(const std::u16string& text) {
  std::string s = common::Utf8FromUtf16(text);
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool Has194(int slot) {
  const smart_drv::TReplyArea& area = smart_drv::SmartReplies[slot];
  return std::any_of(std::begin(area.Entries), std::end(area.Entries),
                     [](const smart_drv::AttributeEntry& e) { return e.Id == smart_drv::kTemperatureId; });
}

struct Drive {
  std::string model, serial, firmware;
  std::uint64_t sectors = 0;
};

// Two NVMe controllers whose hwmon numbers are crossed, a third whose hwmon
// hangs on its PCI function (kernels before 5.13), a fourth without hwmon; a
// SATA disk with its ATA Information VPD page and drivetemp, one with only its
// SCSI model and revision and no hwmon; an NVMe drive whose temp1_input
// cannot be read.
class HwmonTest : public ::testing::Test {
 protected:
  const Drive nvme0{"Fast NVMe 0 full width model text 40 ch", "SERIAL0-20-CHARACTER", "FW0.1234", 1000215216};
  const Drive nvme1{"Fast NVMe 1", "S1", "1B2QEXM7", 500118192};
  const Drive nvme2{"Old Kernel NVMe", "S2", "2.0", 250069680};
  const Drive nvme3{"No Hwmon NVMe", "S3", "3.0", 1953525168};
  const Drive nvme4{"Unreadable NVMe", "S4", "4.0", 1000215216};
  const Drive sda{"SATA VPD DISK", "WD-SATA-SERIAL", "82.00A82", 1953525168};
  const Drive sdb{"ATA ST500DM002", "", "JC4B", 976773168};
  const corva_test::Sector sdaIdentify = corva_test::IdentifySector(sda.model, sda.serial, sda.firmware, 0x0FFFFFFF);

  void SetUp() override {
    const std::string c0 = tree.Nvme(0, nvme0.model, nvme0.serial, nvme0.firmware, nvme0.sectors);
    const std::string c1 = tree.Nvme(1, nvme1.model, nvme1.serial, nvme1.firmware, nvme1.sectors);
    const std::string c2 = tree.Nvme(2, nvme2.model, nvme2.serial, nvme2.firmware, nvme2.sectors);
    tree.Nvme(3, nvme3.model, nvme3.serial, nvme3.firmware, nvme3.sectors);
    const std::string c4 = tree.Nvme(4, nvme4.model, nvme4.serial, nvme4.firmware, nvme4.sectors);
    tree.Hwmon(0, "nvme", c1, "49850");
    tree.Hwmon(1, "nvme", c0, "37000");
    tree.Hwmon(2, "nvme", "devices/pci0000:00/0000:02:00.0", "41499");
    tree.Hwmon(3, "nvme", c4, "");
    corva_test::Sector identify = sdaIdentify;
    for (int i = 0; i < 6; ++i) identify[200 + i] = static_cast<std::uint8_t>(sda.sectors >> (8 * i));
    const std::string a = tree.Disk("sda", "0:0:0:0", "SATA VPD DISK", "82.0", sda.sectors, &identify);
    tree.Disk("sdb", "1:0:0:0", sdb.model, sdb.firmware, sdb.sectors, nullptr);
    tree.Hwmon(4, "drivetemp", a, "-5000");
    // An hwmon of another kind on the same device counts for nothing.
    tree.Hwmon(5, "acpitz", c0, "99000");
  }

  // One refresh with the drive map `nodes` (names under a /dev of our own; an
  // empty name, no drive).
  void Refresh(const std::vector<std::string>& nodes, kind::OpenFunction open = RefuseOpen) {
    std::string map;
    for (std::size_t i = 0; i < nodes.size(); ++i) map += (i ? ":" : "") + (nodes[i].empty() ? "" : dev / nodes[i]);
    corva_test::ScopedDriveMap drives(map);
    // One layer for the fixture, as for a program, unless the nodes open otherwise.
    if (!layer || open != layerOpen)
      layer = std::make_unique<devices::LinuxDeviceLayer>(
          devices::LinuxDeviceOptions{.sysRoot = tree.Root(), .open = open});
    layerOpen = open;
    win::ScopedDeviceLayer use(*layer);
    smart_drv::ReadSmartData();
  }

  FakeSysfs tree;
  ScratchDir dev;
  corva_test::RecordedFaults faults;
  std::unique_ptr<devices::LinuxDeviceLayer> layer;
  kind::OpenFunction layerOpen = nullptr;
};

struct Case {
  const char* name;
  std::string node;
  const Drive* drive;
  std::optional<int> temperature;  // entry 194's raw byte 0; none: no entry 194
  std::vector<std::string> said;   // ... and holds these
};

TEST_F(HwmonTest, UnopenableNodesReadFromSysfs) {
  const std::string refused = "cannot open the drive: Permission denied; read from sysfs instead: ";
  const Case cases[] = {
      {.name = "NVMe, hwmon crossed: hwmon1 is nvme0's",
       .node = "nvme0n1",
       .drive = &nvme0,
       .temperature = 37,
       .said = {"identity from " + tree.Path("class/nvme/nvme0"), "hwmon/hwmon1",
                "needs root, or corva-probe installed with its capabilities"}},
      {.name = "NVMe, hwmon crossed: hwmon0 is nvme1's, 49850 is 50",
       .node = "nvme1n1",
       .drive = &nvme1,
       .temperature = 50,
       .said = {"hwmon/hwmon0"}},
      {.name = "NVMe controller node, hwmon on the PCI function, 41499 is 41",
       .node = "nvme2",
       .drive = &nvme2,
       .temperature = 41,
       .said = {"hwmon/hwmon2"}},
      {.name = "NVMe without hwmon",
       .node = "nvme3n1",
       .drive = &nvme3,
       .temperature = std::nullopt,
       .said = {"no temperature (the kernel has no nvme hwmon device for it)"}},
      {.name = "NVMe with an unreadable temp1_input",
       .node = "nvme4n1",
       .drive = &nvme4,
       .temperature = std::nullopt,
       .said = {"hwmon/hwmon3"}},
      {.name = "SATA, VPD page 89 identity, drivetemp -5000 is 0",
       .node = "sda",
       .drive = &sda,
       .temperature = 0,
       .said = {"identity from the ATA Information VPD page", "hwmon/hwmon4",
                "needs root, or corva-probe installed with its capabilities"}},
      {.name = "SATA, SCSI model and revision, no drivetemp",
       .node = "sdb",
       .drive = &sdb,
       .temperature = std::nullopt,
       .said = {"identity from the SCSI model and revision", "modprobe drivetemp", "/etc/modules-load.d/"}},
      {.name = "sg node of the VPD disk", .node = "sg0", .drive = &sda, .temperature = 0, .said = {"hwmon/hwmon4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Refresh({c.node});
    const Drive& drive = *c.drive;
    ASSERT_NE(smart_drv::DriveHandles[0], win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(layer->SourceOf(0), kind::DriveKind::Hwmon);
    const smart_drv::THDDInfo& info = smart_drv::DriveInfo[0];
    EXPECT_EQ(Trimmed(info.Model), drive.model);
    EXPECT_EQ(Trimmed(info.Serial), drive.serial);
    EXPECT_EQ(Trimmed(info.Firmware), drive.firmware);
    EXPECT_EQ(info.Capacity, static_cast<std::int64_t>(drive.sectors));
    EXPECT_EQ(Has194(0), c.temperature.has_value());
    EXPECT_EQ(smart_drv::Temperature(smart_drv::SmartReplies[0]), c.temperature.value_or(0));

    const std::vector<std::string> lines = faults.Take();
    const std::string head = corva_test::Prefix() + (dev / c.node) + ": " + refused;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
    for (const std::string& part : c.said) EXPECT_NE(lines[0].find(part), std::string::npos) << part << lines[0];
    const bool hint = c.node == "sdb";
    EXPECT_EQ(lines[0].find("drivetemp module") != std::string::npos, hint) << lines[0];
    // An unreadable temperature is its own line; nothing else is said.
    const bool unreadable = c.node == "nvme4n1";
    ASSERT_EQ(lines.size(), unreadable ? 2u : 1u);
    if (unreadable) {
      EXPECT_EQ(lines[1], corva_test::Prefix() + (dev / c.node) + ": cannot read the temperature from " +
                              tree.Path("class/hwmon/hwmon3/temp1_input") + " (Is a directory)");
    }
  }
}

TEST_F(HwmonTest, OneLinePerDriveAndProcessAndATemperatureReadAtEveryRefresh) {
  Refresh({"nvme1n1", "", "sda"});
  const std::vector<std::string> lines = faults.Take();
  EXPECT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
  tree.File("devices/pci0000:00/0000:01:00.0/nvme/nvme1/hwmon/hwmon0/temp1_input", "60400\n");
  Refresh({"nvme1n1", "", "sda"});
  EXPECT_EQ(faults.Take().size(), 0u);
  EXPECT_EQ(smart_drv::Temperature(smart_drv::SmartReplies[0]), 60);
  EXPECT_EQ(smart_drv::DriveHandles[1], win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(layer->SourceOf(1), kind::DriveKind::None);
  EXPECT_EQ(layer->SourceOf(2), kind::DriveKind::Hwmon);
  // A drive gone by the next refresh has no source any more.
  Refresh({"nvme1n1", "", "sdz"});
  EXPECT_EQ(layer->SourceOf(0), kind::DriveKind::Hwmon);
  EXPECT_EQ(layer->SourceOf(2), kind::DriveKind::None);
}

TEST_F(HwmonTest, WhatSysfsShowedIsKeptUntilTheHwmonEntryIsNumberedAnew) {
  const struct {
    const char* name;
    std::string node, device;
    std::vector<std::string> identityFiles;  // under the device
    std::string hwmonName;
    int hwmon;
    const Drive* drive;
  } cases[] = {
      {"NVMe", "nvme1n1", "devices/pci0000:00/0000:01:00.0/nvme/nvme1", {"model"}, "nvme", 0, &nvme1},
      {"SATA with drivetemp",
       "sda",
       "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0",
       {"vpd_pg89", "model"},
       "drivetemp",
       4,
       &sda},
  };
  int renumbered = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hwmon = c.device + "/hwmon/hwmon" + std::to_string(c.hwmon);
    Refresh({c.node});
    ASSERT_EQ(layer->SourceOf(0), kind::DriveKind::Hwmon);
    EXPECT_EQ(Trimmed(smart_drv::DriveInfo[0].Model), c.drive->model);

    // Between refreshes only the temperature is read: neither the identity
    // nor the hwmon class is looked at again.
    for (const std::string& file : c.identityFiles) tree.File(c.device + "/" + file, "changed\n");
    std::filesystem::remove(tree.Path("class/hwmon/hwmon" + std::to_string(c.hwmon)));
    tree.File(hwmon + "/temp1_input", "44000\n");
    Refresh({c.node});
    EXPECT_EQ(Trimmed(smart_drv::DriveInfo[0].Model), c.drive->model);
    EXPECT_EQ(smart_drv::Temperature(smart_drv::SmartReplies[0]), 44);

    // The entry numbered anew (its driver loaded again): the drive is looked
    // up again as a whole, in the same refresh.
    std::filesystem::remove_all(tree.Path(hwmon));
    tree.Hwmon(++renumbered, c.hwmonName, c.device, "45000");
    Refresh({c.node});
    EXPECT_EQ(layer->SourceOf(0), kind::DriveKind::Hwmon);
    EXPECT_EQ(smart_drv::Temperature(smart_drv::SmartReplies[0]), 45);
    tree.File("class/hwmon/hwmon" + std::to_string(renumbered) + "/temp1_input", "46000\n");
    Refresh({c.node});
    EXPECT_EQ(smart_drv::Temperature(smart_drv::SmartReplies[0]), 46);
    EXPECT_EQ(Trimmed(smart_drv::DriveInfo[0].Model), "changed");
  }
}

TEST_F(HwmonTest, ADriveWithoutAnHwmonEntryFindsOneThatComesLater) {
  Refresh({"sdb"});
  EXPECT_FALSE(Has194(0));
  // drivetemp loaded while the program runs.
  tree.Hwmon(9, "drivetemp", "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/1:0:0:0", "39000");
  Refresh({"sdb"});
  EXPECT_TRUE(Has194(0));
  EXPECT_EQ(smart_drv::Temperature(smart_drv::SmartReplies[0]), 39);
}

TEST_F(HwmonTest, ADriveWithoutIdentityFailsAsBefore) {
  tree.Disk("sdc", "2:0:0:0", "", "", 1000, nullptr);  // a model of blanks only
  Refresh({"sdc", "sdz"});
  for (int slot : {0, 1}) {
    EXPECT_EQ(smart_drv::DriveHandles[slot], win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(layer->SourceOf(static_cast<unsigned>(slot)), kind::DriveKind::None);
  }
  const std::vector<std::string> lines = faults.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], corva_test::Prefix() + (dev / "sdc") + ": cannot open the drive: Permission denied");
  EXPECT_EQ(lines[1], corva_test::Prefix() + (dev / "sdz") + ": cannot open the drive: Permission denied");
}

TEST_F(HwmonTest, RefusedSmartCommandsSwitchTheHandleToSysfs) {
  corva_test::FakeSgTransport kernel;
  sgio::ScopedSgTransport useKernel(kernel);
  kernel.respond = [](const corva_test::Bytes&) { return corva_test::KernelAnswer{.ioctlError = EPERM}; };
  Refresh({"sda"}, OpenNull);
  EXPECT_EQ(kernel.seen.size(), 1u);  // ENABLE, refused; nothing more is sent
  ASSERT_NE(smart_drv::DriveHandles[0], win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(layer->SourceOf(0), kind::DriveKind::Hwmon);
  EXPECT_EQ(Trimmed(smart_drv::DriveInfo[0].Model), sda.model);
  EXPECT_TRUE(Has194(0));
  const std::vector<std::string> lines = faults.Take();
  const std::string head = corva_test::Prefix() + (dev / "sda") + ": SMART commands refused (Operation not permitted)";
  ASSERT_EQ(lines.size(), 1u) << "the sysfs line is the drive's only one";
  EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];

  // Refused after a command got through (as the NVMe admin ioctl lets Identify
  // through and refuses the log): the rest of the handle is served from sysfs.
  faults.Take();
  kernel.seen.clear();
  kernel.respond = [&kernel](const corva_test::Bytes&) {
    return corva_test::KernelAnswer{.ioctlError = kernel.seen.size() > 1 ? EPERM : 0};
  };
  Refresh({"sda"}, OpenNull);
  EXPECT_EQ(kernel.seen.size(), 2u);  // ENABLE, then the refused IDENTIFY
  EXPECT_EQ(layer->SourceOf(0), kind::DriveKind::Hwmon);
  EXPECT_EQ(Trimmed(smart_drv::DriveInfo[0].Model), sda.model);
  EXPECT_TRUE(Has194(0));

  // A drive that answers stays on SG_IO.
  kernel.seen.clear();
  kernel.respond = [](const corva_test::Bytes&) { return corva_test::KernelAnswer{}; };
  Refresh({"sda"}, OpenNull);
  EXPECT_EQ(layer->SourceOf(0), kind::DriveKind::Sat);
  EXPECT_EQ(kernel.seen.size(), 4u);
}

// A disk in standby left asleep (CORVA_STANDBY=skip) is still known by its
// identity where sysfs keeps its IDENTIFY sector (sda), and by nothing where
// it does not (sdb: the SCSI model alone); either way only CHECK POWER MODE
// reaches it and it has no temperature.
TEST_F(HwmonTest, ASleepingDiskKeepsTheIdentitySysfsKeptAndIsSentNothingElse) {
  corva_test::ScopedVariable standby(devices::kStandbyVariable, "skip");
  corva_test::FakeSgTransport kernel;
  sgio::ScopedSgTransport useKernel(kernel);
  // CK_COND's registers with sector count 0x00: standby.
  kernel.respond = [](const corva_test::Bytes&) {
    corva_test::Bytes sense(22, 0);
    for (const auto& [at, byte] :
         {std::pair{0, 0x72}, {1, 0x01}, {3, 0x1d}, {7, 0x0e}, {8, 0x09}, {9, 0x0c}, {20, 0xa0}, {21, 0x50}})
      sense[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(byte);
    return corva_test::KernelAnswer{.scsiStatus = 0x02, .driverStatus = 0x08, .sense = sense};
  };
  Refresh({"sda", "sdb"}, OpenNull);
  EXPECT_EQ(kernel.seen.size(), 2u) << "one CHECK POWER MODE each, nothing else";
  for (int slot : {0, 1}) {
    EXPECT_TRUE(layer->AsleepOf(static_cast<unsigned>(slot))) << slot;
    EXPECT_EQ(smart_drv::Temperature(smart_drv::SmartReplies[slot]), 0) << slot;
  }
  EXPECT_EQ(Trimmed(smart_drv::DriveInfo[0].Model), sda.model);
  EXPECT_EQ(Trimmed(smart_drv::DriveInfo[0].Serial), sda.serial);
  EXPECT_EQ(Trimmed(smart_drv::DriveInfo[1].Model), "");
  EXPECT_EQ(faults.Take().size(), 2u) << "each drive's standby line";
}

TEST(WholeDegrees, RoundsToTheNearestAndHoldsToAByte) {
  const struct {
    const char* text;
    std::optional<int> degrees;
  } cases[] = {
      {"49850\n", 50},
      {"49499", 49},
      {"49500", 50},
      {"0", 0},
      {"-5000\n", 0},
      {"-273150", 0},
      {"255499", 255},
      {"255500", 255},
      {"1000000", 255},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"12x", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::uint8_t> got = hwmon::WholeDegrees(c.text);
    ASSERT_EQ(got.has_value(), c.degrees.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.degrees);
    }
  }
}

}  // namespace
