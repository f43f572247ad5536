// Kernel device names, read in one place: which backend a node needs, and
// which whole disks Corva lists and lets the privileged probe read.
#pragma once

#include <string_view>

#include "devices/kind/drive_kind.h"

namespace kind {

// nvme<C>: an NVMe controller's character device.
bool IsNvmeControllerName(std::string_view name);

// nvme<C>n<N>: an NVMe namespace's block device.
bool IsNvmeNamespaceName(std::string_view name);

// The backend for a node the kernel calls `name` (its sysfs name, never the
// path a user gave): Nvme for an NVMe controller or namespace, Sat for every
// other node, whose SG_IO then tells whether it takes ATA commands.
DriveKind NodeBackend(std::string_view name);

// The whole disks Corva reads, by their /sys/block name: sd<letters> (SCSI,
// SATA and USB disks, read with SAT) and nvme<C>n<N> (NVMe namespaces). None
// for every other name: partitions, loop, RAM, dm, md, optical, and every
// family Corva has no command for (mmcblk, nbd, pmem, ...). The drive map's
// scan lists only these, the layer runs the probe only for these, and the
// probe opens nothing else.
DriveKind WholeDiskKind(std::string_view name);

}  // namespace kind
