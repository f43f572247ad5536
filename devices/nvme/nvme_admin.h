// The only NVMe admin commands Corva sends: what a drive says about itself and
// its health. Nothing else can be built, so nothing else reaches a controller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace nvme {

enum class NvmeAdminCommand {
  IdentifyController,  // Identify (0x06), CNS 1: 4096 bytes
  SmartHealthLog,      // Get Log Page (0x02), SMART / Health Information (0x02), all namespaces: 512 bytes
};

inline constexpr std::size_t kIdentifyControllerLength = 4096;
inline constexpr std::size_t kSmartHealthLogLength = 512;

// The bytes `command` brings back.
std::size_t ReplyLength(NvmeAdminCommand command);

// Sends `command` through the NVMe transport to the controller behind `fd` (a
// controller or namespace node) and fills `reply`. Each command may take 10 s
// at most, as an SG_IO one. Returns 0, or the errno: the ioctl's own (EACCES or
// EPERM without CAP_SYS_ADMIN, ENOTTY for a node that is no NVMe device); EIO
// when the controller completed the command with an error status; EINVAL, with
// nothing sent, when `reply` is not ReplyLength(command) bytes. `reply` is
// written only by the kernel.
int RunAdminCommand(int fd, NvmeAdminCommand command, std::span<std::uint8_t> reply);

}  // namespace nvme
