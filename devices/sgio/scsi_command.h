// One SCSI command over SG_IO: the CDB goes out, at most one data-in buffer
// comes back, and the host, driver and SCSI status and the sense data are
// judged into one outcome. Any command set carried in SCSI CDBs (SAT's ATA
// PASS-THROUGH, or SCSI's own for a SAS disk) goes out through here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "devices/sgio/scsi_sense.h"

namespace sgio {

struct ScsiCommand {
  std::span<const std::uint8_t> cdb;  // 6 to 16 bytes
  std::span<std::uint8_t> dataIn;     // empty: no data moves
  unsigned timeoutMs = 10'000;
};

struct ScsiReply {
  // 0 when the device answered GOOD or CHECK CONDITION with sense that reads;
  // else why not: the ioctl's own errno (EPERM/EACCES without CAP_SYS_RAWIO,
  // ENOTTY for a node without SG_IO), ETIMEDOUT, ENODEV (device gone), EBUSY
  // (busy, task set full, reservation conflict), EIO for the rest.
  int systemError = 0;
  bool checkCondition = false;     // with `sense`, else the status was GOOD
  std::optional<SenseData> sense;  // what the device returned, also with GOOD
  std::size_t missing = 0;         // bytes at the end of dataIn the device did not fill
};

// Sends `command` to the node behind `fd` through the current SgTransport.
ScsiReply RunScsiCommand(int fd, const ScsiCommand& command);

}  // namespace sgio
