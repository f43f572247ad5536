/*
 * Sends SG_IO requests with the real ioctl and reads a node's peripheral type from sysfs.
 * CurrentSgTransport hands out a test's installed transport while one is in scope, and this kernel
 * one otherwise.
 */
#include "devices/sgio/sg_io.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>

namespace sgio {
namespace {

class KernelTransport : public SgTransport {
 public:
  int Submit(int fd, sg_io_hdr_t& request) override {
    int result;
    // A signal that interrupts the wait retries the ioctl, so EINTR never reaches the caller as a
    // failure.
    do result = ioctl(fd, SG_IO, &request);
    while (result < 0 && errno == EINTR);
    return result < 0 ? errno : 0;
  }

  std::optional<int> PeripheralType(int fd) override {
    struct stat st;
    if (fstat(fd, &st) != 0) return std::nullopt;
    const char* kind = S_ISBLK(st.st_mode) ? "block" : S_ISCHR(st.st_mode) ? "char" : nullptr;
    if (!kind) return std::nullopt;
    char path[96];
    std::snprintf(path, sizeof path, "/sys/dev/%s/%u:%u/device/type", kind, major(st.st_rdev), minor(st.st_rdev));
    std::FILE* file = std::fopen(path, "re");
    if (!file) return std::nullopt;
    int type = -1;
    const bool read = std::fscanf(file, "%d", &type) == 1;
    std::fclose(file);
    // The peripheral device type is a 5-bit field, so a value outside 0 to 0x1F counts as
    // unreadable.
    if (!read || type < 0 || type > 0x1F) return std::nullopt;
    return type;
  }
};

KernelTransport kernel;

}  // namespace

SgTransport& CurrentSgTransport() {
  SgTransport* installed = ScopedSgTransport::Installed();
  return installed ? *installed : kernel;
}

}  // namespace sgio
