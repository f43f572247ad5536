// Which nodes are NVMe drives, told by a fake sysfs tree as the kernel lays it
// out, and where a drive's capacity comes from.
#include "devices/nvme/nvme_node.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <optional>
#include <string>

#include "tests/support/fake_sysfs.h"

namespace {

using corva_test::FakeSysfs;

// Builds a stat as a device node would report it: the type bits of kind with mode 0600, and major
// and minor packed by makedev, e.g. (S_IFBLK, 259, 0) is block node 259:0; nothing else is set.
struct stat NodeStatus(mode_t kind, unsigned major, unsigned minor) {
  struct stat st {};
  st.st_mode = kind | 0600;
  st.st_rdev = makedev(major, minor);
  return st;
}

// Each link ties a major:minor under block/ or char/ to a device path, as the kernel does; only a
// whole namespace on a block node or a numbered controller on a char node may count as NVMe.
TEST(NvmeNodeTest, SysfsTellsNvmeNodesFromEveryOtherNode) {
  FakeSysfs sys;
  sys.Link("block", 259, 0, "../../devices/pci0000:00/0000:00:04.0/nvme/nvme0/nvme0n1");
  sys.Link("block", 259, 3, "../../devices/virtual/nvme-subsystem/nvme-subsys12/nvme12n34");
  sys.Link("char", 243, 0, "../../devices/pci0000:00/0000:00:04.0/nvme/nvme0");
  sys.Link("char", 243, 7, "../../devices/virtual/nvme-fabrics/ctl/nvme17");
  sys.Link("block", 259, 1, "../../devices/pci0000:00/0000:00:04.0/nvme/nvme0/nvme0n1/nvme0n1p1");
  sys.Link("block", 8, 0, "../../devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda");
  sys.Link("char", 21, 0, "../../devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/scsi_generic/sg0");
  sys.Link("char", 242, 0, "../../devices/virtual/nvme-generic/ng0n1");
  sys.Link("char", 243, 2, "../../devices/pci0000:00/0000:00:05.0/nvme/nvme0n1");  // a namespace name on a char node
  sys.Link("block", 259, 9, "../../devices/pci0000:00/0000:00:05.0/nvme/nvme3");   // a controller name on a block node
  // A controller directory with no number after "nvme", used by the "no number" case.
  sys.Link("char", 243, 4, "../../devices/pci0000:00/0000:00:05.0/nvme/nvmex");

  struct Case {
    const char* name;
    struct stat status;
    std::optional<nvme::NvmeNode> expected;
  };
  // The expected node pairs its own name with the namespace whose size counts: a namespace is its
  // own, while a controller gets its n1 namespace, e.g. nvme17 gives nvme17n1; "not in sysfs"
  // (259:5) and "same numbers, other kind" (char 259:0) have no link of their kind.
  const Case cases[] = {
      {"namespace", NodeStatus(S_IFBLK, 259, 0), nvme::NvmeNode{"nvme0n1", "nvme0n1"}},
      {"namespace of a subsystem", NodeStatus(S_IFBLK, 259, 3), nvme::NvmeNode{"nvme12n34", "nvme12n34"}},
      {"controller", NodeStatus(S_IFCHR, 243, 0), nvme::NvmeNode{"nvme0", "nvme0n1"}},
      {"fabrics controller", NodeStatus(S_IFCHR, 243, 7), nvme::NvmeNode{"nvme17", "nvme17n1"}},
      {"partition", NodeStatus(S_IFBLK, 259, 1), std::nullopt},
      {"SCSI disk", NodeStatus(S_IFBLK, 8, 0), std::nullopt},
      {"sg node", NodeStatus(S_IFCHR, 21, 0), std::nullopt},
      {"NVMe generic node", NodeStatus(S_IFCHR, 242, 0), std::nullopt},
      {"namespace name on a char node", NodeStatus(S_IFCHR, 243, 2), std::nullopt},
      {"controller name on a block node", NodeStatus(S_IFBLK, 259, 9), std::nullopt},
      {"no number", NodeStatus(S_IFCHR, 243, 4), std::nullopt},
      {"not in sysfs", NodeStatus(S_IFBLK, 259, 5), std::nullopt},
      {"same numbers, other kind", NodeStatus(S_IFCHR, 259, 0), std::nullopt},
      {"regular file", NodeStatus(S_IFREG, 259, 0), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<nvme::NvmeNode> found = nvme::FindNvmeNode(sys.Root(), c.status);
    // ASSERT ends the test at the first disagreement on presence, so the field checks below run
    // only when both sides hold a node.
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (!found) continue;
    EXPECT_EQ(found->name, c.expected->name);
    EXPECT_EQ(found->sizeDevice, c.expected->sizeDevice);
  }
}

// The size file's number must come through whole even past 32 bits; a missing file or one that
// does not parse as a number gives 0.
TEST(NvmeNodeTest, CapacityIsTheNamespaceSizeInSysfs) {
  FakeSysfs sys;
  struct Case {
    const char* name;
    std::optional<std::string> sizeFile;  // class/block/nvme0n1/size
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"1 TB", "1953525168\n", 1953525168},
      {"beyond 32 bits", "68719476736\n", 68719476736},
      {"no namespace", std::nullopt, 0},
      {"unreadable", "many\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's size file so that "no namespace" really finds none.
    sys.RemoveSizes();
    if (c.sizeFile) sys.Size("nvme0n1", *c.sizeFile);
    // A controller node is passed, so the size is read through its sizeDevice nvme0n1, not its own
    // name.
    EXPECT_EQ(nvme::NamespaceSectors(sys.Root(), nvme::NvmeNode{"nvme0", "nvme0n1"}), c.expected);
  }
}

}  // namespace
