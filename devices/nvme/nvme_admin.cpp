#include "devices/nvme/nvme_admin.h"

#include <cerrno>
#include <cstring>

#include "devices/nvme/nvme_io.h"

namespace nvme {
namespace {

// The same bound as an SG_IO command: a drive that does not answer in time is
// not waited for.
constexpr std::uint32_t kCommandTimeoutMs = 10'000;

constexpr std::uint8_t kOpcodeGetLogPage = 0x02;
constexpr std::uint8_t kOpcodeIdentify = 0x06;
constexpr std::uint32_t kCnsController = 0x01;
constexpr std::uint32_t kLogSmartHealth = 0x02;
// The health log as the controller as a whole keeps it.
constexpr std::uint32_t kAllNamespaces = 0xFFFFFFFF;

nvme_admin_cmd Build(NvmeAdminCommand command, std::span<std::uint8_t> reply) {
  nvme_admin_cmd c;
  std::memset(&c, 0, sizeof c);
  c.addr = reinterpret_cast<std::uintptr_t>(reply.data());
  c.data_len = static_cast<std::uint32_t>(reply.size());
  c.timeout_ms = kCommandTimeoutMs;
  switch (command) {
    case NvmeAdminCommand::IdentifyController:
      c.opcode = kOpcodeIdentify;
      c.nsid = 0;
      c.cdw10 = kCnsController;
      break;
    case NvmeAdminCommand::SmartHealthLog: {
      c.opcode = kOpcodeGetLogPage;
      c.nsid = kAllNamespaces;
      // NUMDL: the number of dwords to read, less one.
      const std::uint32_t dwordsLessOne = kSmartHealthLogLength / 4 - 1;
      c.cdw10 = kLogSmartHealth | dwordsLessOne << 16;
      break;
    }
  }
  return c;
}

}  // namespace

std::size_t ReplyLength(NvmeAdminCommand command) {
  switch (command) {
    case NvmeAdminCommand::IdentifyController:
      return kIdentifyControllerLength;
    case NvmeAdminCommand::SmartHealthLog:
      return kSmartHealthLogLength;
  }
  return 0;
}

int RunAdminCommand(int fd, NvmeAdminCommand command, std::span<std::uint8_t> reply) {
  if (reply.size() != ReplyLength(command)) return EINVAL;
  nvme_admin_cmd c = Build(command, reply);
  const int result = CurrentNvmeTransport().SubmitAdmin(fd, c);
  if (result < 0) return -result;
  // A status from the controller: the command was refused or failed, and the
  // buffer holds nothing to trust.
  if (result > 0) return EIO;
  return 0;
}

}  // namespace nvme
