// Command blocks as DeviceIoControl receives them: the head the module fills and
// the data area behind it (8230 bytes; the module's calls pass 8229 of them).
#pragma once

#include "devices/gate/smart_exchange.h"
#include "win/smart_ioctl.h"

namespace corva_test {

struct Block {
  platform::SENDCMDINPARAMS params{};
  platform::BYTE data[8198]{};
};
static_assert(sizeof(Block) == 8230);

// A block from raw registers: one sector, sector number 1, drive number 0.
inline Block Command(platform::DWORD bufferSize, platform::BYTE features, platform::BYTE cylLow, platform::BYTE cylHigh,
                     platform::BYTE command, platform::BYTE driveHead = 0xA0) {
  Block b;
  b.params.cBufferSize.set(bufferSize);
  b.params.irDriveRegs = {features, 1, 1, cylLow, cylHigh, driveHead, command, 0};
  return b;
}

inline Block WithSectorCount(Block b, platform::BYTE count) {
  b.params.irDriveRegs.bSectorCountReg = count;
  return b;
}

// The block as the module sends it for `slot`: the slot is the drive number, and
// an odd slot sets the drive/head register's DEV bit (the slave of its pair).
inline Block ModuleCommand(platform::SmartExchange exchange, int slot) {
  using namespace platform;
  const BYTE driveHead = static_cast<BYTE>(0xA0 | (slot & 1) << 4);
  Block b;
  switch (exchange) {
    case SmartExchange::Enable:
      b = Command(0, SMART_ENABLE_OPERATIONS, SMART_CYL_LOW, SMART_CYL_HIGH, ATA_SMART, driveHead);
      break;
    case SmartExchange::Identify:
      b = Command(kSectorSize, 0, 0, 0, ATA_IDENTIFY_DEVICE, driveHead);
      break;
    case SmartExchange::ReadThresholds:
      b = Command(kSectorSize, SMART_READ_THRESHOLDS, SMART_CYL_LOW, SMART_CYL_HIGH, ATA_SMART, driveHead);
      break;
    case SmartExchange::ReadData:
      b = Command(kSectorSize, SMART_READ_DATA, SMART_CYL_LOW, SMART_CYL_HIGH, ATA_SMART, driveHead);
      break;
    case SmartExchange::GetVersion:  // sends no block
      return {};
  }
  b.params.bDriveNumber = static_cast<BYTE>(slot);
  return b;
}

}  // namespace corva_test
