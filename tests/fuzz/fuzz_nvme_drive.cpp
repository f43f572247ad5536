// The NVMe drive over whatever a controller might answer: the fuzzer's bytes
// are the Identify Controller data (4096) and the health log (512), and the
// module's four ATA exchanges are answered from them through the gate. Every
// sector that comes back must be whole, its SMART checksums right, and the
// attribute entries ascending, as a reader of the table expects.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "common/sector_checksum.h"
#include "devices/gate/smart_exchange.h"
#include "devices/nvme/nvme_drive.h"
#include "devices/nvme/nvme_io.h"
#include "tests/support/command_blocks.h"

namespace {

class FuzzedController : public nvme::NvmeTransport {
 public:
  std::span<const std::uint8_t> bytes;
  int SubmitAdmin(int, nvme_admin_cmd& command) override {
    // Identify Controller takes the first 4096 bytes, the log the next 512.
    const std::size_t from = command.opcode == 0x06 ? 0 : 4096;
    auto* out = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(command.addr));
    std::memset(out, 0, command.data_len);
    if (bytes.size() > from)
      std::memcpy(out, bytes.data() + from, std::min<std::size_t>(bytes.size() - from, command.data_len));
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzedController controller;
  static nvme::ScopedNvmeTransport guard(controller);
  static const std::string name = "/fuzz/nvme0n1";
  controller.bytes = std::span<const std::uint8_t>(data, size);
  auto drive = nvme::MakeNvmeDrive(-1, name, nvme::NvmeNode{"nvme0n1", "nvme0n1"}, "/nonexistent");
  for (gate::SmartExchange exchange :
       {gate::SmartExchange::Identify, gate::SmartExchange::ReadThresholds, gate::SmartExchange::ReadData}) {
    corva_test::Block block = corva_test::ModuleCommand(exchange, 0);
    std::uint8_t reply[win::kReplySectorOffset + 512];
    if (!gate::RunExchange(*drive, name, exchange, &block, reply, nullptr)) std::abort();  // the answers are all there
    const std::span<const std::uint8_t, 512> sector(reply + win::kReplySectorOffset, 512);
    if (exchange == gate::SmartExchange::Identify) continue;
    if (!common::SectorChecksumValid(sector)) std::abort();
    int last = 0;
    for (std::size_t at = 2; at + 12 <= 362; at += 12) {
      const int id = sector[at];
      if (id == 0) break;
      if (id <= last) std::abort();
      last = id;
    }
  }
  return 0;
}
