// Writing one exchange's fields into the shared command block (module-internal).
#pragma once

#include "smart_drv/smart_drv.h"

namespace smart_drv::detail {

inline constexpr win::DWORD kCommandInLength = sizeof(TCommandBlock) - 1;  // 8229
inline constexpr win::DWORD kEnableOutLength = sizeof(TReplyArea) - 1;     // 3089
inline constexpr win::DWORD kReadOutLength = sizeof(TReplyArea);           // 3090

struct Registers {
  std::uint32_t bufferSize;
  BYTE features, sectorCount, sectorNumber, cylLow, cylHigh, command;
};

// Every exchange counts one sector and numbers it 1; a SMART command carries
// its feature and the SMART signature in the cylinder registers.
constexpr Registers SmartCommand(std::uint32_t bufferSize, BYTE feature) {
  return {bufferSize, feature, 1, 1, win::SMART_CYL_LOW, win::SMART_CYL_HIGH, win::ATA_SMART};
}

inline constexpr Registers kEnable = SmartCommand(0, win::SMART_ENABLE_OPERATIONS);
inline constexpr Registers kIdentify{win::kSectorSize, 0, 1, 1, 0, 0, win::ATA_IDENTIFY_DEVICE};
inline constexpr Registers kReadThresholds = SmartCommand(win::kSectorSize, win::SMART_READ_THRESHOLDS);
inline constexpr Registers kReadData = SmartCommand(win::kSectorSize, win::SMART_READ_DATA);

// Writes cBufferSize, the seven registers and bDriveNumber for `slot`; every
// other byte of the block is left as it is.
void PrepareCommand(int slot, const Registers& r);

inline BYTE* ReplyBytes(int slot) { return reinterpret_cast<BYTE*>(&SmartReplies[slot]); }

}  // namespace smart_drv::detail
