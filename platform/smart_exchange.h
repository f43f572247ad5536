// The one gate between a DeviceIoControl call and a drive: it recognises the five
// SMART exchanges (nothing else ever reaches a drive) and writes every reply the
// same way, whatever backend (drive image or Linux SG_IO) ran the command.
#pragma once

#include <optional>
#include <span>

#include "platform/smart_ioctl.h"

namespace platform {

enum class SmartExchange { GetVersion, Enable, Identify, ReadThresholds, ReadData };

// The exchange a call asks for, or nothing when the control code, the lengths or
// the registers are not one of the five. Looks at nothing but its arguments.
std::optional<SmartExchange> ClassifyExchange(DWORD code, const void* in, DWORD inLength, DWORD outLength);

// What a drive made of one ATA command.
struct AtaOutcome {
  bool ok = false;
  BYTE status = 0;      // ATA status register
  BYTE error = 0;       // ATA error register
  int systemError = 0;  // errno-style code for GetLastError when !ok
};

// A drive behind one handle: runs ENABLE and the three reads. For a read that
// succeeds it has filled `sector`; it never writes anywhere else.
class AtaDrive {
 public:
  virtual ~AtaDrive() = default;
  virtual AtaOutcome Run(SmartExchange exchange, const IDEREGS& registers, std::span<BYTE, kSectorSize> sector) = 0;
};

// Runs a classified ATA exchange on `drive` and writes the reply: the 16-byte
// header always, the sector (offsets 16 to 527) only after a read that succeeded,
// nothing beyond. Returns the call's result and sets the last error on failure.
BOOL RunExchange(AtaDrive& drive, SmartExchange exchange, const void* in, void* out, DWORD* bytesReturned);

// The version reply of an IDE/ATA driver that can IDENTIFY and do SMART.
GETVERSIONINPARAMS AtaVersionReply(BYTE deviceMap);

}  // namespace platform
