// Probe records for the tests: an ATA drive and an NVMe drive with every
// command answered, the only record of a run for disk "sdz" unless renamed,
// sealed as the probe seals them.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devices/probe/probe_record.h"
#include "tests/devices/nvme/nvme_replies.h"
#include "tests/support/sectors.h"

namespace corva_test {

inline void SealRecord(probe::Record& record) {
  record.checksum =
      probe::RecordChecksum({reinterpret_cast<const std::uint8_t*>(&record), offsetof(probe::Record, checksum)});
}

// The record's checksum made right again after a change to its bytes.
inline void Sealed(std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < offsetof(probe::Record, checksum) + 4) return;
  const std::uint32_t sum = probe::RecordChecksum({bytes.data(), offsetof(probe::Record, checksum)});
  std::memcpy(bytes.data() + offsetof(probe::Record, checksum), &sum, sizeof sum);
}

// The record as the probe writes it for `name`, at `index` of `count` names.
inline probe::Record Named(probe::Record record, const std::string& name, std::uint8_t index = 0,
                           std::uint8_t count = 1) {
  record.name.fill('\0');
  std::copy_n(name.begin(), std::min(name.size(), record.name.size()), record.name.begin());
  record.index = index;
  record.count = count;
  SealRecord(record);
  return record;
}

inline std::vector<std::uint8_t> Bytes(const probe::Record& record) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
  return {p, p + sizeof record};
}

inline probe::Record AtaRecord() {
  probe::Record record{};
  record.kind = kind::DriveKind::Sat;
  record.smart = probe::SmartState::On;
  for (auto& result : record.results) result = {.ok = 1, .status = 0x50};
  const Sector identify = IdentifySector("PROBED DISK", "SERIAL-7", "FW1", 1000000);
  const Sector data = DataSector({{194, 100, 41}, {9, 99, 200}});
  const Sector thresholds = ThresholdSector({{194, 0}, {9, 0}});
  std::copy(identify.begin(), identify.end(), record.identify.begin());
  std::copy(data.begin(), data.end(), record.data.begin());
  std::copy(thresholds.begin(), thresholds.end(), record.thresholds.begin());
  return Named(record, "sdz");
}

inline probe::Record NvmeRecord() {
  probe::Record record{};
  record.kind = kind::DriveKind::Nvme;
  record.results[0] = {.ok = 1};
  record.results[1] = {.ok = 1};
  const std::vector<std::uint8_t> identify = IdentifyControllerReply("PROBED NVME", "NSERIAL", "NFW2");
  const std::vector<std::uint8_t> log = HealthLogReply(273 + 38);
  std::copy(identify.begin(), identify.end(), record.nvmeIdentify.begin());
  std::copy(log.begin(), log.end(), record.nvmeLog.begin());
  record.sectors = 2000000;
  return Named(record, "sdz");
}

}  // namespace corva_test
