#include "devices/probe/probe_drive.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "devices/faults/fault_reporter.h"
#include "devices/nvme/nvme_facts.h"
#include "devices/sectors/drive_facts.h"
#include "devices/sectors/sector_answer.h"

namespace platform {
namespace {

// The probe's result slots, ATA.
constexpr std::size_t kEnable = 0;
constexpr std::size_t kIdentify = 1;
constexpr std::size_t kThresholds = 2;
constexpr std::size_t kData = 3;
// NVMe.
constexpr std::size_t kIdentifyController = 0;
constexpr std::size_t kHealthLog = 1;

// A failed command whose errno got lost still fails.
int ErrorOf(const probe::CommandResult& result) { return result.systemError > 0 ? result.systemError : EIO; }

class AtaRecordDrive final : public AtaDrive {
 public:
  explicit AtaRecordDrive(const probe::Record& record) : record_(record) {}

  AtaOutcome Run(const AtaRequest& request, std::span<BYTE, kSectorSize> sector) override {
    std::size_t slot = kEnable;
    const std::array<std::uint8_t, kSectorSize>* source = nullptr;
    switch (request.Exchange()) {
      case SmartExchange::Enable:
        break;
      case SmartExchange::Identify:
        slot = kIdentify;
        source = &record_.identify;
        break;
      case SmartExchange::ReadThresholds:
        slot = kThresholds;
        source = &record_.thresholds;
        break;
      case SmartExchange::ReadData:
        slot = kData;
        source = &record_.data;
        break;
      case SmartExchange::GetVersion:
        return {false, 0, 0, EINVAL};
    }
    const probe::CommandResult& result = record_.results[slot];
    if (!result.ok) return {false, result.status, result.error, ErrorOf(result)};
    if (source) std::copy(source->begin(), source->end(), sector.begin());
    return {true, result.status, result.error, 0};
  }

 private:
  probe::Record record_;
};

class NvmeRecordDrive final : public AtaDrive {
 public:
  NvmeRecordDrive(const probe::Record& record, const std::string& path) {
    const probe::CommandResult& identify = record.results[kIdentifyController];
    identityError_ = identify.ok ? Build(NvmeIdentityFacts(record.nvmeIdentify, record.sectors), identity_, path)
                                 : ErrorOf(identify);
    const probe::CommandResult& log = record.results[kHealthLog];
    if (log.ok) {
      DriveFacts facts;
      facts.attributes = NvmeHealthAttributes(record.nvmeLog);
      healthError_ = Build(facts, health_, path);
    } else {
      healthError_ = ErrorOf(log);
    }
  }

  AtaOutcome Run(const AtaRequest& request, std::span<BYTE, kSectorSize> sector) override {
    return AnswerFromSectors(request,
                             {.identity = identity_ ? &*identity_ : nullptr,
                              .identityError = identityError_,
                              .health = health_ ? &*health_ : nullptr,
                              .healthError = healthError_},
                             sector);
  }

 private:
  static int Build(const DriveFacts& facts, std::optional<DriveImage>& into, const std::string& path) {
    ImageReading reading = SynthesizeSectors(facts);
    if (!reading.image) {
      ReportDriveFault(path, "the NVMe drive's answer makes no ATA sector: " + reading.fault);
      return EIO;
    }
    into = std::move(reading.image);
    return 0;
  }

  std::optional<DriveImage> identity_;
  std::optional<DriveImage> health_;
  int identityError_ = 0;
  int healthError_ = 0;
};

}  // namespace

std::optional<probe::Record> ParseProbeRecord(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != sizeof(probe::Record)) return std::nullopt;
  probe::Record record;
  std::memcpy(&record, bytes.data(), sizeof record);
  if (record.magic != probe::kMagic || record.version != probe::kVersion) return std::nullopt;
  if (record.kind != probe::DriveKind::Ata && record.kind != probe::DriveKind::Nvme) return std::nullopt;
  if (record.standby > 1 || (record.standby && record.kind != probe::DriveKind::Ata)) return std::nullopt;
  for (const probe::CommandResult& result : record.results)
    if (result.ok > 1 || (record.standby && result.ok)) return std::nullopt;
  if (record.checksum != probe::RecordChecksum(bytes.first(offsetof(probe::Record, checksum)))) return std::nullopt;
  return record;
}

std::unique_ptr<AtaDrive> MakeProbeDrive(const probe::Record& record, const std::string& path) {
  if (record.kind == probe::DriveKind::Nvme) return std::make_unique<NvmeRecordDrive>(record, path);
  return std::make_unique<AtaRecordDrive>(record);
}

}  // namespace platform
