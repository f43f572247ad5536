/*
 * Sends admin commands to the kernel through ioctl, unless a test has installed its own transport
 * through ScopedNvmeTransport.
 */
#include "devices/nvme/nvme_io.h"

#include <sys/ioctl.h>

#include <cerrno>

namespace nvme {
namespace {

class KernelTransport : public NvmeTransport {
 public:
  int SubmitAdmin(int fd, nvme_admin_cmd& command) override {
    int result;
    // An interrupted ioctl is sent again whole until it completes or fails with another errno.
    do result = ioctl(fd, NVME_IOCTL_ADMIN_CMD, &command);
    while (result < 0 && errno == EINTR);
    return result < 0 ? -errno : result;
  }
};

KernelTransport kernel;

}  // namespace

NvmeTransport& CurrentNvmeTransport() {
  NvmeTransport* installed = ScopedNvmeTransport::Installed();
  return installed ? *installed : kernel;
}

}  // namespace nvme
