// ATA drives behind a Linux block or sg device node, reached with ATA
// PASS-THROUGH over SG_IO (SAT): SATA drives behind libata, and drives in USB
// enclosures whose bridge speaks SAT.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "devices/gate/smart_exchange.h"

namespace sat {

// Which devices take only the 12-byte form, learnt from their refusals. A
// layer keeps one for its life, while drives come and go with every open.
class SatMemory {
 public:
  // The device behind `fd` (`path` where the node is no device): true while it
  // is to be sent the 12-byte form.
  bool& Use12(int fd, const std::string& path);

 private:
  std::unordered_map<std::string, bool> byDevice_;  // by "b8:0" / "c21:0", or path
  std::unordered_map<std::string, bool*> byPath_;   // paths seen, to their device
};

// A drive over an already opened device node; the drive owns nothing, the
// caller closes `fd`. `path` names the node in messages.
//
// Every command is ATA PASS-THROUGH (16), or (12) for a device that has
// refused the 16-byte form as an unknown operation code (remembered per device
// in `memory`, until the 12-byte form is refused in turn; only
// for nodes that sysfs reports as disks, checked at every open, because on a
// CD/DVD drive the 12-byte opcode is BLANK). The registers go out as the
// gate made them. Each command may take 10 s at most.
//
// CHECK POWER MODE, when the layer asks, goes out like ENABLE; its answer is
// the sector count register of the ATA registers in the sense data.
//
// Outcome: a read succeeds on GOOD status with all 512 bytes; ENABLE, sent
// with CK_COND, on "ATA PASS-THROUGH INFORMATION AVAILABLE" whose ATA status
// has neither ERR, DF nor BSY set. The outcome carries the ATA status and error
// where the device returned them, 0 and 0 otherwise (a read that succeeds
// returns no registers). Failures give: the ioctl's own errno (EPERM/EACCES
// without CAP_SYS_RAWIO, ENOTTY for a node that has no SG_IO such as NVMe),
// ETIMEDOUT, ENODEV (device gone), EBUSY (busy or not ready), EOPNOTSUPP (the
// device does not take ATA PASS-THROUGH), EIO for the rest (the drive aborted
// the command, a short transfer, sense that cannot be read).

std::unique_ptr<gate::AtaDrive> MakeSatDrive(int fd, const std::string& path, SatMemory& memory);

}  // namespace sat
