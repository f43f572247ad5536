// What an NVMe drive's two answers (Identify Controller, the SMART / Health
// log) make for the module: the facts, and the ATA sectors built from them.
// Shared by the NVMe drive and by the drive the privileged probe's record
// serves, so that both read a drive alike.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "devices/nvme/nvme_admin.h"
#include "devices/sectors/drive_facts.h"
#include "devices/sectors/drive_sectors.h"

namespace nvme {

// Model, serial and firmware from the Identify Controller data (NUL padding read
// as blanks), and `sectors` (the namespace's size in 512-byte sectors, capped at
// 48 bits).
sectors::DriveFacts NvmeIdentityFacts(std::span<const std::uint8_t, kIdentifyControllerLength> identify,
                                      std::uint64_t sectors);

// The warning composite temperature threshold (WCTEMP, Identify Controller
// bytes 266-267), kelvin; 0 where the controller reports none.
std::uint16_t WarningTemperatureKelvin(std::span<const std::uint8_t, kIdentifyControllerLength> identify);

// The IDENTIFY sector from the Identify Controller data and the size: 0 with
// `into` set, or EIO when they make no sector (told for `path`).
int NvmeIdentitySectors(std::span<const std::uint8_t, kIdentifyControllerLength> identify, std::uint64_t sectors,
                        const std::string& path, std::optional<sectors::DriveSectors>& into);

// The READ DATA and READ THRESHOLDS sectors from the health log: 0 with `into`
// set, or EIO when it makes no sector (told for `path`).
int NvmeHealthSectors(std::span<const std::uint8_t, kSmartHealthLogLength> log, const std::string& path,
                      std::optional<sectors::DriveSectors>& into);

}  // namespace nvme
