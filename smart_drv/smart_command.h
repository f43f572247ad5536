// Writing one exchange's fields into the shared command block (module-internal).
#pragma once

#include "smart_drv/smart_drv.h"

namespace smart_drv::detail {

inline constexpr platform::DWORD kCommandInLength = sizeof(TCommandBlock) - 1;  // 8229
inline constexpr platform::DWORD kEnableOutLength = sizeof(TReplyArea) - 1;     // 3089
inline constexpr platform::DWORD kReadOutLength = sizeof(TReplyArea);           // 3090

struct Registers {
  std::uint32_t bufferSize;
  BYTE features, sectorCount, sectorNumber, cylLow, cylHigh, command;
};

inline constexpr Registers kEnable{0, 0xD8, 1, 1, 0x4F, 0xC2, 0xB0};
inline constexpr Registers kIdentify{512, 0x00, 1, 1, 0x00, 0x00, 0xEC};
inline constexpr Registers kReadThresholds{512, 0xD1, 1, 1, 0x4F, 0xC2, 0xB0};
inline constexpr Registers kReadData{512, 0xD0, 1, 1, 0x4F, 0xC2, 0xB0};

// Writes cBufferSize, the seven registers and bDriveNumber for `slot`; every
// other byte of the block is left as it is.
void PrepareCommand(int slot, const Registers& r);

inline BYTE* ReplyBytes(int slot) { return reinterpret_cast<BYTE*>(&SmartReplies[slot]); }

}  // namespace smart_drv::detail
