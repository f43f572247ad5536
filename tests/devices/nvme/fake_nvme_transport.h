// A kernel stand-in for the NVMe admin seam: records every command as the
// kernel would have seen it and answers it as a scripted controller would.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "devices/nvme/nvme_io.h"

namespace corva_test {

struct SeenAdminCommand {
  int fd = 0;
  nvme_admin_cmd command{};
};

// What the controller hands back: the data it transfers and the ioctl's result
// (0, an NVMe status, or -errno).
struct AdminAnswer {
  std::vector<std::uint8_t> data;
  int result = 0;
};

class FakeNvmeTransport : public nvme::NvmeTransport {
 public:
  std::function<AdminAnswer(const nvme_admin_cmd&)> respond = [](const nvme_admin_cmd&) { return AdminAnswer{}; };
  std::vector<SeenAdminCommand> seen;

  int SubmitAdmin(int fd, nvme_admin_cmd& command) override {
    seen.push_back({fd, command});
    const AdminAnswer answer = respond(command);
    if (answer.result == 0 && command.addr && !answer.data.empty()) {
      const std::size_t n = std::min<std::size_t>(answer.data.size(), command.data_len);
      std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(command.addr)), answer.data.data(), n);
    }
    return answer.result;
  }

  std::size_t CountOf(std::uint8_t opcode, int fd) const {
    return static_cast<std::size_t>(std::count_if(
        seen.begin(), seen.end(), [&](const SeenAdminCommand& s) { return s.command.opcode == opcode && s.fd == fd; }));
  }
};

inline constexpr std::uint8_t kOpcodeIdentify = 0x06;
inline constexpr std::uint8_t kOpcodeGetLogPage = 0x02;

}  // namespace corva_test
