// Whether an opened device node is an NVMe controller or namespace, as sysfs
// tells it (never by the path the user gave, which may be any link), and
// where its capacity is read.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace nvme {

struct NvmeNode {
  std::string name;        // the kernel's name: nvme0 (controller) or nvme0n1 (namespace)
  std::string sizeDevice;  // the namespace whose size is the drive's capacity: nvme0n1 for both
};

// The NVMe device behind a node with status `st` (from fstat), looked up under
// the sysfs root `sysRoot` (/sys): /sys/dev/block/M:m of a namespace links to a
// directory named nvmeXnY, /sys/dev/char/M:m of a controller to one named
// nvmeX. Nothing for every other node (SCSI disks, partitions, sg nodes, NVMe
// generic nodes), and when sysfs does not say.
std::optional<NvmeNode> FindNvmeNode(const std::string& sysRoot, const struct stat& st);

// The namespace's size in 512-byte sectors from sysfs
// (`sysRoot`/class/block/NAME/size), 0 when it cannot be read: a controller
// without that namespace still tells its identity.
std::uint64_t NamespaceSectors(const std::string& sysRoot, const NvmeNode& node);

}  // namespace nvme
