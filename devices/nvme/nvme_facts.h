// What an NVMe controller's Identify Controller data says about the drive, as
// the facts the sectors are made from. Shared by the NVMe drive and by the
// drive the privileged probe's record serves.
#pragma once

#include <cstdint>
#include <span>

#include "devices/nvme/nvme_admin.h"
#include "devices/sectors/drive_facts.h"

namespace platform {

// Model, serial and firmware from the Identify Controller data (NUL padding read
// as blanks), and `sectors` (the namespace's size in 512-byte sectors, capped at
// 48 bits).
DriveFacts NvmeIdentityFacts(std::span<const std::uint8_t, kIdentifyControllerLength> identify, std::uint64_t sectors);

}  // namespace platform
