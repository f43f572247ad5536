/*
 * Parses the fixed-size binary records the privileged probe writes, one for each requested disk,
 * and replays them as ATA drives. ParseProbeRecord copies the bytes, then rejects any record whose
 * fields contradict one another or whose checksum does not match. ParseProbeRecords requires the
 * records in the order and count of the names asked for. MakeProbeDrive then picks AtaRecordDrive,
 * which hands back the stored sectors and register results slot by slot, or NvmeRecordDrive, which
 * rebuilds sectors from the stored NVMe answers with the same nvme functions the live drive uses.
 * ProbeFaultText and ProbeNvmeWarnings read the same record for messages and warnings.
 */
#include "devices/probe/probe_drive.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "devices/nvme/nvme_facts.h"
#include "devices/sectors/sector_answer.h"

namespace probe {
namespace {

using probe::kDataSlot;
using probe::kHealthLogSlot;
using probe::kIdentifyControllerSlot;
using probe::kIdentifySlot;
using probe::kThresholdsSlot;
using probe::SmartState;

// A failed command whose errno got lost still fails.
int ErrorOf(const probe::CommandResult& result) { return result.systemError > 0 ? result.systemError : EIO; }

// ATA status and error registers of a command the drive aborted (ERR; ABRT),
// with DRDY and DSC set as a drive that is ready returns them.
constexpr win::BYTE kAbortedStatus = 0x51;
constexpr win::BYTE kReadyStatus = 0x50;
constexpr win::BYTE kAbortError = 0x04;

class AtaRecordDrive final : public gate::AtaDrive {
 public:
  explicit AtaRecordDrive(const probe::Record& record) : record_(record) {}

  // slot starts at kIdentifySlot, so the Identify case needs no assignment. results[slot] decides
  // success and supplies the recorded status and error registers.
  gate::AtaOutcome Run(const gate::AtaRequest& request, std::span<win::BYTE, win::kSectorSize> sector) override {
    std::size_t slot = kIdentifySlot;
    const std::array<std::uint8_t, win::kSectorSize>* source = nullptr;
    switch (request.Exchange()) {
      case gate::SmartExchange::Enable:
        return Enable();
      case gate::SmartExchange::Identify:
        source = &record_.identify;
        break;
      case gate::SmartExchange::ReadThresholds:
        slot = kThresholdsSlot;
        source = &record_.thresholds;
        break;
      case gate::SmartExchange::ReadData:
        slot = kDataSlot;
        source = &record_.data;
        break;
      case gate::SmartExchange::GetVersion:
        return {false, 0, 0, EINVAL};
    }
    const probe::CommandResult& result = record_.results[slot];
    // On failure the caller's sector is left untouched.
    if (!result.ok) return {false, result.status, result.error, ErrorOf(result)};
    // Both the source and the sector are kSectorSize bytes, so the copy fills the sector exactly.
    std::copy(source->begin(), source->end(), sector.begin());
    return {true, result.status, result.error, 0};
  }

 private:
  // The probe sends no ENABLE: the answer is the one the drive would give,
  // judged from its IDENTIFY data. Where SMART is on, or the words do not
  // say, it succeeds as a drive does (the reads then tell); where it is off
  // or missing, the drive aborts ENABLE, and has aborted the SMART reads.
  gate::AtaOutcome Enable() const {
    const probe::CommandResult& identify = record_.results[kIdentifySlot];
    // When IDENTIFY failed, ENABLE fails with IDENTIFY's own registers and errno.
    if (!identify.ok) return {false, identify.status, identify.error, ErrorOf(identify)};
    // For example, SmartState::Off gives status 0x51, error 0x04 and EIO; any other state, Unknown
    // included, succeeds with 0x50.
    if (record_.smart == SmartState::Off || record_.smart == SmartState::Unsupported)
      return {false, kAbortedStatus, kAbortError, EIO};
    return {true, kReadyStatus, 0, 0};
  }

  // Held as a copy, so the drive does not depend on the caller's record outliving it.
  probe::Record record_;
};

class NvmeRecordDrive final : public gate::AtaDrive {
 public:
  // Both sectors are built once, here. A command the probe saw fail keeps its errno, or EIO if
  // none was recorded. A build failure is reported for path and gives EIO.
  NvmeRecordDrive(const probe::Record& record, const std::string& path) {
    const probe::CommandResult& identify = record.results[kIdentifyControllerSlot];
    identityError_ = identify.ok ? nvme::NvmeIdentitySectors(record.nvmeIdentify, record.sectors, path, identity_)
                                 : ErrorOf(identify);
    const probe::CommandResult& log = record.results[kHealthLogSlot];
    healthError_ = log.ok ? nvme::NvmeHealthSectors(record.nvmeLog, path, health_) : ErrorOf(log);
  }

  // Answers as the live NVMe drive does, from sectors built the same way.
  gate::AtaOutcome Run(const gate::AtaRequest& request, std::span<win::BYTE, win::kSectorSize> sector) override {
    return sectors::AnswerFromSectors(request,
                                      {.identity = identity_ ? &*identity_ : nullptr,
                                       .identityError = identityError_,
                                       .health = health_ ? &*health_ : nullptr,
                                       .healthError = healthError_},
                                      sector);
  }

 private:
  std::optional<sectors::DriveSectors> identity_;
  std::optional<sectors::DriveSectors> health_;
  int identityError_ = 0;
  int healthError_ = 0;
};

}  // namespace

std::optional<probe::Record> ParseProbeRecord(std::span<const std::uint8_t> bytes) {
  // The size must match exactly before the copy, so memcpy reads neither short of nor past the
  // record.
  if (bytes.size() != sizeof(probe::Record)) return std::nullopt;
  probe::Record record;
  std::memcpy(static_cast<void*>(&record), bytes.data(), sizeof record);
  if (record.magic != probe::kMagic || record.version != probe::kVersion) return std::nullopt;
  // Only SAT and NVMe records are accepted; any other kind value is rejected.
  if (record.kind != kind::DriveKind::Sat && record.kind != kind::DriveKind::Nvme) return std::nullopt;
  const bool ata = record.kind == kind::DriveKind::Sat;
  // standby is a 0/1 flag, and only an ATA drive can be left in standby; for example, standby 2,
  // or standby 1 on an NVMe record, is rejected.
  if (record.standby > 1 || (record.standby && !ata)) return std::nullopt;
  // The SMART state belongs to ATA alone: an NVMe record must keep Unknown.
  if (record.smart > SmartState::Unsupported || (record.smart != SmartState::Unknown && !ata)) return std::nullopt;
  // A faultError is allowed only alongside a fault.
  if (record.fault > probe::kLastFault || (record.fault == probe::Fault::None && record.faultError != 0))
    return std::nullopt;
  // Nothing answered a disk left asleep, or a drive the probe never reached.
  const bool silent = record.standby || record.fault != probe::Fault::None;
  // Standby and a fault exclude each other. A silent record keeps SMART Unknown, and the loop
  // below allows no command in it marked ok.
  if ((record.standby && record.fault != probe::Fault::None) || (silent && record.smart != SmartState::Unknown))
    return std::nullopt;
  for (const probe::CommandResult& result : record.results)
    if (result.ok > 1 || (silent && result.ok)) return std::nullopt;
  // index is counted from zero within count; for example, count 3 allows index 0, 1 or 2.
  if (record.count == 0 || record.count > probe::kMaxNames || record.index >= record.count) return std::nullopt;
  // A name as the probe takes it (letters a-z and digits), the rest zero.
  const std::string name = RecordName(record);
  // Rejects an empty name and any nonzero byte after the first NUL, so nothing trails the name
  // unseen.
  if (name.empty() || std::any_of(record.name.begin() + static_cast<std::ptrdiff_t>(name.size()), record.name.end(),
                                  [](char c) { return c != 0; }))
    return std::nullopt;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
  // The checksum covers every byte before its own field, taken from the received bytes rather than
  // the copy.
  if (record.checksum != probe::RecordChecksum(bytes.first(offsetof(probe::Record, checksum)))) return std::nullopt;
  return record;
}

std::string RecordName(const probe::Record& record) {
  // A name that fills the whole array with no NUL is taken in full.
  const auto end = std::find(record.name.begin(), record.name.end(), '\0');
  return std::string(record.name.begin(), end);
}

std::optional<std::vector<probe::Record>> ParseProbeRecords(std::span<const std::uint8_t> bytes,
                                                            const std::vector<std::string>& names) {
  // Count and total size must match the names before any record is parsed; for example, 2 names
  // need exactly 2 * sizeof(Record) bytes.
  if (names.empty() || names.size() > probe::kMaxNames || bytes.size() != names.size() * sizeof(probe::Record))
    return std::nullopt;
  std::vector<probe::Record> records;
  records.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::optional<probe::Record> record =
        ParseProbeRecord(bytes.subspan(i * sizeof(probe::Record), sizeof(probe::Record)));
    // Each record must sit at its own position, claim the same count and carry the name asked for
    // there, so records cannot be reordered or swapped between disks. One bad record rejects the
    // whole set.
    if (!record || record->index != i || record->count != names.size() || RecordName(*record) != names[i])
      return std::nullopt;
    records.push_back(*record);
  }
  return records;
}

std::string ProbeFaultText(const probe::Record& record) {
  // The errno text is added only where the probe recorded one, and NoDeviceNumber and NotTheDisk
  // never add it.
  const std::string why = record.faultError ? std::string(": ") + std::strerror(record.faultError) : std::string();
  switch (record.fault) {
    case probe::Fault::None:
      break;
    case probe::Fault::NotListed:
      return "the probe finds no whole disk of that name in /sys/block" + why;
    case probe::Fault::NoDeviceNumber:
      return "the probe finds no device number for it in sysfs";
    case probe::Fault::NodeMissing:
      return "the probe cannot look at the drive's node in /dev" + why;
    case probe::Fault::NotTheDisk:
      return "the probe finds that the node in /dev is not the block device sysfs names";
    case probe::Fault::Open:
      // The common case: a probe without its capabilities.
      return "the probe cannot open the drive" + why +
             (record.faultError == EACCES || record.faultError == EPERM
                  ? " (is corva-probe installed with its capabilities? see docs/security.md)"
                  : "");
    case probe::Fault::Narrow:
      return "the probe cannot narrow its privilege" + why;
    case probe::Fault::Lock:
      return "the probe cannot lock the drive's node" + why;
  }
  // Fault::None, and any value past the listed ones, gives an empty text.
  return "";
}

std::optional<sectors::NvmeWarnings> ProbeNvmeWarnings(const probe::Record& record) {
  // As with the live drive, warnings come only from a health log that was read. The temperature
  // stays 0 when Identify Controller failed.
  if (record.kind != kind::DriveKind::Nvme || !record.results[kHealthLogSlot].ok) return std::nullopt;
  sectors::NvmeWarnings warnings{.criticalWarning = sectors::CriticalWarning(record.nvmeLog)};
  if (record.results[kIdentifyControllerSlot].ok)
    warnings.warningTemperatureKelvin = nvme::WarningTemperatureKelvin(record.nvmeIdentify);
  return warnings;
}

std::unique_ptr<gate::AtaDrive> MakeProbeDrive(const probe::Record& record, const std::string& path) {
  // Any kind other than NVMe becomes an ATA record drive; among parsed records that can only be
  // SAT.
  if (record.kind == kind::DriveKind::Nvme) return std::make_unique<NvmeRecordDrive>(record, path);
  return std::make_unique<AtaRecordDrive>(record);
}

}  // namespace probe
