// Kernel device names read in one place: the backend a node needs, and the
// whole disks Corva lists and lets the privileged probe open.
#include "devices/kind/disk_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kind::DriveKind;

TEST(DiskName, OnlyScsiDisksAndNvmeNamespacesAreWholeDisksWeRead) {
  struct Case {
    std::string name;
    DriveKind whole;    // WholeDiskKind
    DriveKind backend;  // NodeBackend
  };
  const Case cases[] = {
      {"sda", DriveKind::Sat, DriveKind::Sat},
      {"sdz", DriveKind::Sat, DriveKind::Sat},
      {"sdaab", DriveKind::Sat, DriveKind::Sat},
      {"nvme0n1", DriveKind::Nvme, DriveKind::Nvme},
      {"nvme12n34", DriveKind::Nvme, DriveKind::Nvme},
      // Nodes the layer may be given in CORVA_DRIVES, but no whole disk of ours.
      {"nvme0", DriveKind::None, DriveKind::Nvme},  // a controller
      {"sg0", DriveKind::None, DriveKind::Sat},
      // Partitions and hidden multipath paths.
      {"sda1", DriveKind::None, DriveKind::Sat},
      {"nvme0n1p1", DriveKind::None, DriveKind::Sat},
      {"nvme0c0n1", DriveKind::None, DriveKind::Sat},
      // Families Corva has no command for: no privileged open of them.
      {"nullb0", DriveKind::None, DriveKind::Sat},
      {"nbd0", DriveKind::None, DriveKind::Sat},
      {"mmcblk0", DriveKind::None, DriveKind::Sat},
      {"pmem0", DriveKind::None, DriveKind::Sat},
      {"drbd0", DriveKind::None, DriveKind::Sat},
      {"bcache0", DriveKind::None, DriveKind::Sat},
      {"ublkb0", DriveKind::None, DriveKind::Sat},
      {"vda", DriveKind::None, DriveKind::Sat},
      {"loop0", DriveKind::None, DriveKind::Sat},
      {"dm-0", DriveKind::None, DriveKind::Sat},
      {"md127", DriveKind::None, DriveKind::Sat},
      {"sr0", DriveKind::None, DriveKind::Sat},
      {"zram0", DriveKind::None, DriveKind::Sat},
      // Not names at all.
      {"", DriveKind::None, DriveKind::Sat},
      {"sd", DriveKind::None, DriveKind::Sat},
      {"SDA", DriveKind::None, DriveKind::Sat},
      {"sda/../sdb", DriveKind::None, DriveKind::Sat},
      {"nvme", DriveKind::None, DriveKind::Sat},
      {"nvmen1", DriveKind::None, DriveKind::Sat},
      {"nvme0n", DriveKind::None, DriveKind::Sat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kind::WholeDiskKind(c.name), c.whole);
    EXPECT_EQ(kind::NodeBackend(c.name), c.backend);
  }
}

TEST(DiskName, KindNamesAreTheSourcesCorvadumpPrints) {
  EXPECT_STREQ(kind::DriveKindName(DriveKind::Sat), "sat");
  EXPECT_STREQ(kind::DriveKindName(DriveKind::Nvme), "nvme");
  EXPECT_STREQ(kind::DriveKindName(DriveKind::Image), "image");
  EXPECT_STREQ(kind::DriveKindName(DriveKind::Hwmon), "hwmon");
  EXPECT_STREQ(kind::DriveKindName(DriveKind::None), "");
}

}  // namespace
