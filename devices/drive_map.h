// Which drive a device name means: the physical drive numbers of the module's
// device names, and the drive map that gives each number a device node or a
// drive image.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/images/drive_image.h"
#include "win/device_names.h"

namespace devices {

// One entry of the drive map.
struct DriveEntry {
  images::ImageFormat image = images::ImageFormat::None;  // None: a device node
  std::string path;                                       // empty: no drive
  bool operator==(const DriveEntry&) const = default;
};
using DriveMap = std::vector<DriveEntry>;

// The variable that holds the drive map: paths separated by colons, entry N
// serving physical drive N; an empty entry leaves that number without a drive.
inline constexpr const char* kDriveMapVariable = "CORVA_DRIVES";

DriveMap ParseDriveMap(std::string_view list);

// The machine's whole disks that Corva reads (WholeDiskKind: sd* and NVMe
// namespaces) as /sys/block lists them (`sysBlock`), in natural name order;
// each entry is the disk's node under `devDir`.
DriveMap ScanSysBlock(const std::string& sysBlock, const std::string& devDir);

// Kernel disk names in the order people count them: sda < sdb < sdz < sdaa,
// nvme0n1 < nvme1n1 < nvme10n1; families in alphabetical order.
bool NaturalNameLess(std::string_view a, std::string_view b);

}  // namespace devices
