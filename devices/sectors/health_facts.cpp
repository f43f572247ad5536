/*
 * Reads two single fields straight from raw bytes: IDENTIFY word 217 (the rotation rate) and NVMe
 * health log byte 0 (the critical warning).
 */
#include "devices/sectors/health_facts.h"

#include "common/little_endian.h"
#include "devices/sectors/drive_facts.h"

namespace sectors {

std::uint16_t RotationRate(std::span<const win::BYTE, win::kSectorSize> identify) {
  return static_cast<std::uint16_t>(common::ReadLe(identify.data() + 2 * kRotationRateWord, 2));
}

std::uint8_t CriticalWarning(std::span<const std::uint8_t, 512> log) { return log[nvme_health::kCriticalWarning]; }

}  // namespace sectors
