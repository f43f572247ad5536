/*
 * Checks the drive map's pure helpers against fixed tables: parsing of Windows device names into a
 * kind and a number, splitting of the colon-separated map text into entries by position, the
 * natural order of Linux block names, and the scan of a sys/block-style directory. The scan runs
 * over empty directories in a ScratchDir, and the paths it returns are built from the prefix it is
 * given.
 */
#include "devices/drive_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/devices/devices_test_support.h"

namespace {

using devices::DriveEntry;
using win::DeviceName;
using win::ParseDeviceName;

struct NameCase {
  std::u16string name;
  std::optional<DeviceName> expected;
};

TEST(DeviceNames, PhysicalDrivesInAnyCaseAndSmartVsd) {
  const DeviceName vsd{DeviceName::SmartVsd, 0};
  const auto drive = [](unsigned n) { return DeviceName{DeviceName::PhysicalDrive, n}; };
  const std::vector<NameCase> cases = {
      {u"\\\\.\\PhysicalDrive0", drive(0)},
      {u"\\\\.\\PhysicalDrive3", drive(3)},
      {u"\\\\.\\PHYSICALDRIVE2", drive(2)},
      {u"\\\\.\\physicaldrive17", drive(17)},
      {u"\\\\.\\pHySiCaLdRiVe1", drive(1)},
      {u"\\\\.\\PhysicalDrive999999999", drive(999999999)},
      {u"\\\\.\\SMARTVSD", vsd},
      {u"\\\\.\\SmartVsd", vsd},
      // Names that are no device of ours.
      {u"", std::nullopt},
      {u"\\\\.\\PhysicalDrive", std::nullopt},
      {u"\\\\.\\PhysicalDrive01", std::nullopt},
      {u"\\\\.\\PhysicalDrive-1", std::nullopt},
      {u"\\\\.\\PhysicalDrive+1", std::nullopt},
      {u"\\\\.\\PhysicalDrive1x", std::nullopt},
      {u"\\\\.\\PhysicalDrive 1", std::nullopt},
      {u"\\\\.\\PhysicalDrive1234567890", std::nullopt},
      {u"\\\\?\\PhysicalDrive0", std::nullopt},
      {u"\\\\.PhysicalDrive0", std::nullopt},
      {u"PhysicalDrive0", std::nullopt},
      {u"\\\\.\\PhysicalDisk0", std::nullopt},
      {u"\\\\.\\SMARTVSD0", std::nullopt},
      {u"\\\\.\\SMARTVS", std::nullopt},
      {u"\\\\.\\PhysicalDrive\u0660", std::nullopt},  // an Arabic-Indic zero is no digit here
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    const auto parsed = ParseDeviceName(c.name);
    // ASSERT stops at the first row whose acceptance differs, so the two dereferences below run
    // only when both sides hold a value.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, c.expected->kind);
    EXPECT_EQ(parsed->number, c.expected->number);
  }
}

TEST(DriveMap, EntriesByPositionEmptyMeansNoDrive) {
  using F = images::ImageFormat;
  // Each field keeps its position, an empty field is an entry with no path, and empty text gives
  // one such entry, not an empty map. The format comes from the last extension only, in any case,
  // and a bare ".json" is no JSON image; the {} rows must equal {F::None, ""}.
  const std::vector<std::pair<std::string, devices::DriveMap>> cases = {
      {"", {{F::None, ""}}},
      {"/dev/sda", {{F::None, "/dev/sda"}}},
      {"a.json::b.bin", {{F::Json, "a.json"}, {F::None, ""}, {F::Bin, "b.bin"}}},
      {":/dev/sdb:", {{F::None, ""}, {F::None, "/dev/sdb"}, {F::None, ""}}},
      {"::::/dev/sg2", {{}, {}, {}, {}, {F::None, "/dev/sg2"}}},
      {"X.JSON:y.Bin:/dev/disk/by-id/ata-x",
       {{F::Json, "X.JSON"}, {F::Bin, "y.Bin"}, {F::None, "/dev/disk/by-id/ata-x"}}},
      {"drive.json.bak:.json", {{F::None, "drive.json.bak"}, {F::None, ".json"}}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(devices::ParseDriveMap(text), expected);
  }
}

TEST(DriveMap, NaturalNameOrder) {
  // Letter runs order by length before alphabet (sdz before sdaa, sdzz before sdaaa) and digit
  // runs by value (nvme1n1 before nvme10n1).
  const std::vector<std::string> ordered = {"hda",     "hdb",      "mmcblk0", "mmcblk1", "nvme0n1", "nvme0n2",
                                            "nvme1n1", "nvme10n1", "sda",     "sdb",     "sdz",     "sdaa",
                                            "sdab",    "sdba",     "sdzz",    "sdaaa",   "vda",     "xvda"};
  std::vector<std::string> shuffled = ordered;
  std::mt19937 random(7);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::sort(shuffled.begin(), shuffled.end(), devices::NaturalNameLess);
    EXPECT_EQ(shuffled, ordered);
  }
  // std::sort needs a strict order, so no name may be less than itself.
  for (const std::string& name : ordered) EXPECT_FALSE(devices::NaturalNameLess(name, name)) << name;
}

TEST(DriveMap, SysBlockGivesWholeDisksOnlyInNaturalOrder) {
  corva_test::ScratchDir sys;
  for (const char* name :
       {"sdb",     "sda",   "sdaa",  "sdc",    "nvme10n1", "nvme1n1", "nvme0n1",   "loop0",  "loop12",
        "ram0",    "zram0", "dm-0",  "dm-3",   "md0",      "md127",   "sr0",       "sr1",    "cciss!c0d0",
        "mmcblk0", "nbd0",  "pmem0", "nullb0", "ublkb0",   "vda",     "nvme0c0n1", ".hidden"})
    std::filesystem::create_directory(sys / name);
  const devices::DriveMap map = devices::ScanSysBlock(sys.path(), "/devices");
  std::vector<std::string> paths;
  for (const DriveEntry& entry : map) {
    EXPECT_EQ(entry.image, images::ImageFormat::None);
    paths.push_back(entry.path);
  }
  // Only sd disks and nvme namespaces of the nvmeXnY form remain; loop, ram, dm, md, sr, mmcblk,
  // vda, nvme0c0n1, .hidden and the rest are dropped, and the rest come in NaturalNameLess order.
  EXPECT_EQ(paths, (std::vector<std::string>{"/devices/nvme0n1", "/devices/nvme1n1", "/devices/nvme10n1",
                                             "/devices/sda", "/devices/sdb", "/devices/sdc", "/devices/sdaa"}));
  // A directory that does not exist gives an empty map.
  EXPECT_TRUE(devices::ScanSysBlock(sys / "missing", "/dev").empty());
}

}  // namespace
