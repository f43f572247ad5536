// The probe's records come from another program: the parser must take any
// bytes, and a drive served from any record that parses must answer every
// exchange. A run gives one record per name: the first byte chooses how many
// names were asked for (one to four, of both kinds). Input of a whole number
// of records is read as it is, against that many names; other input is laid
// over valid records of a run (each from its 8th byte on, so that the headers
// stay right, one after the other) and each is sealed again when the first
// byte is odd, so that runs with any names, places, sectors and outcomes reach
// the drives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "devices/probe/probe_drive.h"
#include "tests/devices/probe/probe_records.h"
#include "tests/support/command_blocks.h"

namespace {

const std::vector<std::string> kNames{"sda", "nvme0n1", "sdb", "nvme1n1"};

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

void Exercise(std::span<const std::uint8_t> bytes, const std::vector<std::string>& names) {
  if (const auto records = probe::ParseProbeRecords(bytes, names))
    for (const probe::Record& record : *records) Exercise(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  if (size == sizeof(probe::Record)) {
    if (const std::optional<probe::Record> record = probe::ParseProbeRecord(input)) Exercise(*record);
    return 0;
  }
  if (size && size % sizeof(probe::Record) == 0 && size / sizeof(probe::Record) <= kNames.size()) {
    Exercise(input, {kNames.begin(), kNames.begin() + static_cast<std::ptrdiff_t>(size / sizeof(probe::Record))});
    return 0;
  }
  const std::size_t count = size ? 1 + (data[0] >> 2) % kNames.size() : 1;
  const std::vector<std::string> names(kNames.begin(), kNames.begin() + static_cast<std::ptrdiff_t>(count));
  std::vector<std::uint8_t> bytes;
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const probe::Record valid = names[i].starts_with("nvme") ? corva_test::NvmeRecord() : corva_test::AtaRecord();
    std::vector<std::uint8_t> one = corva_test::Bytes(
        corva_test::Named(valid, names[i], static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(count)));
    const std::size_t n = std::min(size - used, one.size() - 8);
    std::copy_n(data + used, n, one.begin() + 8);
    used += n;
    if (size && (data[0] & 1)) corva_test::Sealed(one);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  Exercise(bytes, names);
  return 0;
}
