// The one place where a command goes to the kernel's NVMe driver (ioctl
// NVME_IOCTL_ADMIN_CMD), behind an interface that tests put their own in place
// of.
#pragma once

#include <linux/nvme_ioctl.h>

#include "common/scoped_override.h"

namespace nvme {

class NvmeTransport {
 public:
  virtual ~NvmeTransport() = default;
  // ioctl(fd, NVME_IOCTL_ADMIN_CMD, &command), again while interrupted: 0 when
  // the controller completed the command, the NVMe status it completed it with
  // (> 0) when it failed it, -errno when the ioctl itself failed.
  virtual int SubmitAdmin(int fd, nvme_admin_cmd& command) = 0;
};

// The kernel's, unless a test has put its own in place.
NvmeTransport& CurrentNvmeTransport();

// Installs a transport for the lifetime of the scope (tests).
using ScopedNvmeTransport = common::ScopedOverride<NvmeTransport>;

}  // namespace nvme
