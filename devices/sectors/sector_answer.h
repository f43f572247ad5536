// The module's exchanges answered from sectors at hand, the same way for every
// backend that builds them (images, NVMe drives, sysfs, the probe's record):
// ENABLE succeeds without I/O, a read copies the sector it asks for.
#pragma once

#include <span>

#include "devices/gate/smart_exchange.h"
#include "devices/sectors/drive_sectors.h"

namespace sectors {

// The drive's status after a command that went well: ready, seek complete.
inline constexpr gate::AtaOutcome kAtaDone{true, 0x50, 0, 0};

// IDENTIFY comes from `identity`, the SMART reads from `health` (one image may
// serve both). A part that could not be had carries its errno instead; a part
// missing without one fails with EIO.
struct SectorsAtHand {
  const DriveSectors* identity = nullptr;
  int identityError = 0;
  const DriveSectors* health = nullptr;
  int healthError = 0;
};

gate::AtaOutcome AnswerFromSectors(const gate::AtaRequest& request, const SectorsAtHand& at,
                                   std::span<win::BYTE, win::kSectorSize> sector);

}  // namespace sectors
