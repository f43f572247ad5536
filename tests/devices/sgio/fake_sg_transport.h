// A kernel stand-in for the SG_IO seam: records every request as the kernel
// would have seen it and answers it as a scripted device would.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "devices/sgio/sg_io.h"

namespace corva_test {

using Bytes = std::vector<std::uint8_t>;

// What the kernel hands back for one request.
struct KernelAnswer {
  int ioctlError = 0;  // the ioctl itself fails with this errno
  std::uint8_t scsiStatus = 0;
  unsigned short hostStatus = 0;
  unsigned short driverStatus = 0;
  Bytes sense{};
  int resid = 0;  // bytes of the data-in buffer left unwritten, from the end
};

struct SeenRequest {
  int fd = 0;
  Bytes cdb;
  int direction = 0;
  unsigned dxferLength = 0;
  bool hasDataBuffer = false;
  unsigned timeoutMs = 0;
  unsigned senseRoom = 0;
};

class FakeSgTransport : public sgio::SgTransport {
 public:
  std::array<std::uint8_t, 512> data{};  // what a data-in command transfers
  std::function<KernelAnswer(const Bytes& cdb)> respond = [](const Bytes&) { return KernelAnswer{}; };
  std::optional<int> peripheralType = 0;
  std::vector<SeenRequest> seen;

  int Submit(int fd, sg_io_hdr_t& h) override;
  std::optional<int> PeripheralType(int) override { return peripheralType; }
};

}  // namespace corva_test
