// Drives read from what sysfs lets every user read, for a process that may not
// send SMART commands: the identity from the drive's sysfs attributes and the
// temperature from its hwmon device, answered as an ATA drive would.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "devices/gate/smart_exchange.h"

namespace hwmon {

// hwmon's millidegrees Celsius as whole degrees, rounded to the nearest and
// held to 0..255; nothing for a text that is no number.
std::optional<std::uint8_t> WholeDegrees(std::string_view millidegrees);

// The drive `node` served from sysfs: ENABLE succeeds without I/O; IDENTIFY,
// READ THRESHOLDS and READ DATA come from the identity and, as attribute 194
// (raw byte 0: degrees), the temperature, read once in the life of the drive
// object (one handle, one refresh: each read sends the drive a command).
// `why` says why SMART commands cannot be used ("cannot open the drive
// (Permission denied)"). Says once per drive and process what was read and
// what would give full SMART data. Nothing when FindSysfsDrive finds nothing.
std::unique_ptr<gate::AtaDrive> MakeHwmonDrive(const std::string& sysRoot, const std::string& node,
                                               const std::string& why);

class KnownSysfsDrive;

// The same over a drive already found (KnownSysfsDrive::Find), as the layer
// keeps it between refreshes: nothing is looked up but the temperature (and
// everything again once its hwmon folder has gone). Nothing for no drive.
std::unique_ptr<gate::AtaDrive> MakeHwmonDrive(std::shared_ptr<KnownSysfsDrive> known, const std::string& node,
                                               const std::string& why);

}  // namespace hwmon
