// Command blocks as DeviceIoControl receives them: the head the module fills and
// the data area behind it (8230 bytes; the module's calls pass 8229 of them).
#pragma once

#include "devices/gate/smart_exchange.h"
#include "win/smart_ioctl.h"

namespace corva_test {

struct Block {
  win::SENDCMDINPARAMS params{};
  win::BYTE data[8198]{};
};
static_assert(sizeof(Block) == 8230);

// A block from raw registers: one sector, sector number 1, drive number 0.
inline Block Command(win::DWORD bufferSize, win::BYTE features, win::BYTE cylLow, win::BYTE cylHigh, win::BYTE command,
                     win::BYTE driveHead = 0xA0) {
  Block b;
  b.params.cBufferSize.set(bufferSize);
  b.params.irDriveRegs = {features, 1, 1, cylLow, cylHigh, driveHead, command, 0};
  return b;
}

inline Block WithSectorCount(Block b, win::BYTE count) {
  b.params.irDriveRegs.bSectorCountReg = count;
  return b;
}

// The block as the module sends it for `slot`: the slot is the drive number, and
// an odd slot sets the drive/head register's DEV bit (the slave of its pair).
inline Block ModuleCommand(gate::SmartExchange exchange, int slot) {
  const win::BYTE driveHead = static_cast<win::BYTE>(0xA0 | (slot & 1) << 4);
  Block b;
  switch (exchange) {
    case gate::SmartExchange::Enable:
      b = Command(0, win::SMART_ENABLE_OPERATIONS, win::SMART_CYL_LOW, win::SMART_CYL_HIGH, win::ATA_SMART, driveHead);
      break;
    case gate::SmartExchange::Identify:
      b = Command(win::kSectorSize, 0, 0, 0, win::ATA_IDENTIFY_DEVICE, driveHead);
      break;
    case gate::SmartExchange::ReadThresholds:
      b = Command(win::kSectorSize, win::SMART_READ_THRESHOLDS, win::SMART_CYL_LOW, win::SMART_CYL_HIGH, win::ATA_SMART,
                  driveHead);
      break;
    case gate::SmartExchange::ReadData:
      b = Command(win::kSectorSize, win::SMART_READ_DATA, win::SMART_CYL_LOW, win::SMART_CYL_HIGH, win::ATA_SMART,
                  driveHead);
      break;
    case gate::SmartExchange::GetVersion:  // sends no block
      return {};
  }
  b.params.bDriveNumber = static_cast<win::BYTE>(slot);
  return b;
}

}  // namespace corva_test
