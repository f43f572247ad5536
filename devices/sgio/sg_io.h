// The one place where a command goes to the kernel's SCSI generic driver
// (ioctl SG_IO), behind an interface that tests put their own in place of.
#pragma once

#include <scsi/sg.h>

#include <optional>

#include "common/scoped_override.h"

namespace sgio {

class SgTransport {
 public:
  virtual ~SgTransport() = default;
  // ioctl(fd, SG_IO, &request): 0 when the kernel ran the request (its outcome
  // is then in the status fields and sense buffer), else the errno.
  virtual int Submit(int fd, sg_io_hdr_t& request) = 0;
  // The SCSI peripheral device type of the node behind `fd` (0 a disk, 5 a
  // CD/DVD drive, ...) as sysfs tells it, read without I/O to the device;
  // nothing when it cannot be told (a partition, an NVMe namespace).
  virtual std::optional<int> PeripheralType(int fd) = 0;
};

// The kernel's, unless a test has put its own in place.
SgTransport& CurrentSgTransport();

// Installs a transport for the lifetime of the scope (tests).
using ScopedSgTransport = common::ScopedOverride<SgTransport>;

}  // namespace sgio
