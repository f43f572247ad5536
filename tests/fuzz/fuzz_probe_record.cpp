// The probe's record comes from another program: the parser must take any
// bytes, and a drive served from any record that parses must answer every
// exchange. Input of a record's size is read as it is; other input is laid
// over a valid record (from its 8th byte on, so the header stays right) and
// sealed again when its first byte is odd, so that records with any sectors
// and outcomes reach the drive.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "devices/probe/probe_drive.h"
#include "tests/devices/probe/probe_records.h"
#include "tests/support/command_blocks.h"

namespace {

void Exercise(const probe::Record& record) {
  const std::unique_ptr<gate::AtaDrive> drive = probe::MakeProbeDrive(record, "fuzz");
  for (gate::SmartExchange exchange : {gate::SmartExchange::Enable, gate::SmartExchange::Identify,
                                       gate::SmartExchange::ReadThresholds, gate::SmartExchange::ReadData}) {
    const corva_test::Block block = corva_test::ModuleCommand(exchange, 0);
    std::vector<win::BYTE> out(528);
    win::DWORD returned = 0;
    gate::RunExchange(*drive, "fuzz", exchange, &block, out.data(), &returned);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  if (size == sizeof(probe::Record)) {
    if (const std::optional<probe::Record> record = probe::ParseProbeRecord(input)) Exercise(*record);
    return 0;
  }
  std::vector<std::uint8_t> bytes =
      corva_test::Bytes((size && (data[0] & 2)) ? corva_test::NvmeRecord() : corva_test::AtaRecord());
  const std::size_t n = std::min(size, bytes.size() - 8);
  std::copy_n(data, n, bytes.begin() + 8);
  if (size && (data[0] & 1)) corva_test::Sealed(bytes);
  if (const std::optional<probe::Record> record = probe::ParseProbeRecord(bytes)) Exercise(*record);
  return 0;
}
