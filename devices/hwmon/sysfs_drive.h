// What sysfs shows every user of a drive: its identity and capacity, and the
// hwmon device that has its temperature.
#pragma once

#include <optional>
#include <string>

#include "devices/kind/drive_kind.h"
#include "devices/sectors/drive_facts.h"

namespace hwmon {

// A drive as sysfs shows it.
struct SysfsDrive {
  kind::DriveKind kind = kind::DriveKind::Sat;  // Sat or Nvme
  // Identity and capacity; no attributes.
  sectors::DriveFacts facts;
  // Where the identity came from, for the user ("/sys/class/nvme/nvme0",
  // "the ATA Information VPD page", ...).
  std::string identitySource;
  // The hwmon temperature file (temp1_input) of the drive, empty when the
  // kernel offers none.
  std::string temperature;
};

// The drive behind device node `node` (/dev/sda, /dev/sg0, /dev/nvme0n1,
// /dev/nvme0, or a link to one), found by name under `sysRoot` (normally
// /sys). hwmon devices are matched to the drive by their `device` link, never
// by number: NVMe's "nvme" hwmon belongs to the controller (or, on older
// kernels, to its PCI function), drivetemp's to the disk's SCSI device.
// Nothing when sysfs has no identity for it: no NVMe model, serial or
// firmware; no ATA Information VPD page and no SCSI model.
std::optional<SysfsDrive> FindSysfsDrive(const std::string& sysRoot, const std::string& node);

}  // namespace hwmon
