// Sense data comes from the device (or a USB bridge's firmware): the parser and
// the verdict built on it must take any bytes. The first three bytes choose the
// SCSI, host and driver status of the answer, the rest is the sense buffer;
// every answer goes through a whole ENABLE and READ DATA of an SG_IO drive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "devices/sat/ata_return.h"
#include "devices/sat/sat_drive.h"
#include "devices/sgio/scsi_sense.h"
#include "devices/sgio/sg_io.h"
#include "tests/support/command_blocks.h"
#include "win/win_device.h"

namespace {

class FuzzedKernel : public sgio::SgTransport {
 public:
  std::span<const std::uint8_t> answer;
  int Submit(int, sg_io_hdr_t& h) override {
    if (answer.size() < 3) return EIO;
    h.status = answer[0];
    h.host_status = answer[1] & 0x0F;
    h.driver_status = answer[2] & 0x0F;
    const auto sense = answer.subspan(3);
    h.sb_len_wr = static_cast<unsigned char>(sense.size() < h.mx_sb_len ? sense.size() : h.mx_sb_len);
    if (h.sb_len_wr) std::memcpy(h.sbp, sense.data(), h.sb_len_wr);
    if (h.dxferp) std::memset(h.dxferp, 0, h.dxfer_len);
    h.resid = 0;
    return 0;
  }
  std::optional<int> PeripheralType(int) override { return 0; }
};

bool Clean(std::uint8_t status) {
  return (status & (sat::kAtaStatusErr | sat::kAtaStatusDf | sat::kAtaStatusBsy)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto sense = sgio::ParseSense(bytes)) {
    if (sense->key > 0x0F || sense->Bytes().size() > bytes.size()) std::abort();
    const auto descriptor = sgio::FindDescriptor(*sense, 0x09, 14);
    if (descriptor && (descriptor->size() < 14 ||
                       descriptor->data() + descriptor->size() > sense->Bytes().data() + sense->Bytes().size()))
      std::abort();
    // Descriptor sense carries registers exactly when it holds a whole ATA Return descriptor.
    if (sense->descriptorFormat && sat::AtaRegistersOf(*sense).has_value() != descriptor.has_value()) std::abort();
  }

  static FuzzedKernel kernel;
  static sgio::ScopedSgTransport guard(kernel);
  kernel.answer = bytes;
  static sat::SatMemory memory;
  auto drive = sat::MakeSatDrive(-1, "/fuzz/sg", memory);
  static const std::string name = "/fuzz/sg";
  for (gate::SmartExchange exchange : {gate::SmartExchange::Enable, gate::SmartExchange::ReadData}) {
    const corva_test::Block command = corva_test::ModuleCommand(exchange, 0);
    std::uint8_t reply[win::kReplySectorOffset + 512];
    win::SetLastError(0);
    const bool ok = gate::RunExchange(*drive, name, exchange, &command, reply, nullptr) != win::FALSE;
    win::SENDCMDOUTPARAMS head;
    std::memcpy(&head, reply, sizeof head);
    // Success never comes with a failing ATA status, a read brings its whole
    // sector, and failure always names a cause.
    if (ok && !Clean(head.DriverStatus.bReserved[0])) std::abort();
    if (ok && exchange == gate::SmartExchange::ReadData && head.cBufferSize.get() != 512) std::abort();
    if (!ok && win::GetLastError() == 0) std::abort();
  }
  return 0;
}
