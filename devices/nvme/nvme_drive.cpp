/*
 * Adapts an NVMe controller or namespace node to the ATA drive interface. ControllerDrive answers
 * each exchange from sectors built out of two admin commands, which are sent lazily through
 * RunAdminCommand and cached along with their errno. Identify Controller feeds the IDENTIFY sector
 * and the warning temperature. The health log feeds READ DATA, READ THRESHOLDS and the critical
 * warning, so Warnings stays empty until a data or thresholds exchange has run. AnswerFromSectors
 * picks the sector or error for each exchange, and the two factories differ only in where the
 * namespace size comes from.
 */
#include "devices/nvme/nvme_drive.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "devices/faults/fault_reporter.h"
#include "devices/nvme/nvme_admin.h"
#include "devices/nvme/nvme_facts.h"
#include "devices/sectors/drive_facts.h"
#include "devices/sectors/sector_answer.h"

namespace nvme {
namespace {

// The descriptor is held but never closed here; every cached member starts empty and is filled at
// most once.
class ControllerDrive final : public NvmeDrive {
 public:
  ControllerDrive(int fd, std::string path, NvmeNode node, std::string sysRoot, std::optional<std::uint64_t> sectors)
      : fd_(fd), path_(std::move(path)), node_(std::move(node)), sysRoot_(std::move(sysRoot)), sectors_(sectors) {}

  // Other exchanges send nothing here; what they answer is left to AnswerFromSectors. A failed
  // fetch leaves its optional empty and keeps its errno, so every later exchange gets the same
  // error.
  gate::AtaOutcome Run(const gate::AtaRequest& request, std::span<win::BYTE, win::kSectorSize> sector) override {
    // Each admin command goes out on the first exchange that needs its answer.
    if (request.Exchange() == gate::SmartExchange::Identify) FetchIdentity();
    if (request.Exchange() == gate::SmartExchange::ReadData ||
        request.Exchange() == gate::SmartExchange::ReadThresholds)
      FetchHealth();
    return sectors::AnswerFromSectors(request,
                                      {.identity = identity_ ? &*identity_ : nullptr,
                                       .identityError = identityError_,
                                       .health = health_ ? &*health_ : nullptr,
                                       .healthError = healthError_},
                                      sector);
  }

  std::optional<sectors::NvmeWarnings> Warnings() const override {
    if (!criticalWarning_) return std::nullopt;
    return sectors::NvmeWarnings{.criticalWarning = *criticalWarning_, .warningTemperatureKelvin = warningKelvin_};
  }

 private:
  // Fills identity_, or identityError_ with the errno; the command goes out
  // the first time only, success or not.
  void FetchIdentity() {
    // Each attempt sets either the sectors or a nonzero errno, so this pair alone tells an
    // attempted command from one never sent.
    if (identity_ || identityError_) return;
    std::array<std::uint8_t, kIdentifyControllerLength> reply{};
    identityError_ = Send(NvmeAdminCommand::IdentifyController, reply);
    if (identityError_) return;
    // Taken before the sectors are built, so the temperature limit stays known even when building
    // them fails.
    warningKelvin_ = WarningTemperatureKelvin(reply);
    // Without a given size, sysfs is read only here, for the one Identify that goes out.
    identityError_ =
        NvmeIdentitySectors(reply, sectors_ ? *sectors_ : NamespaceSectors(sysRoot_, node_), path_, identity_);
  }

  // Fills health_, or healthError_, as FetchIdentity does.
  void FetchHealth() {
    if (health_ || healthError_) return;
    std::array<std::uint8_t, kSmartHealthLogLength> log{};
    healthError_ = Send(NvmeAdminCommand::SmartHealthLog, log);
    if (healthError_) return;
    // Read from the raw log before the sectors are built, so Warnings reports it even when
    // NvmeHealthSectors fails.
    criticalWarning_ = sectors::CriticalWarning(log);
    healthError_ = NvmeHealthSectors(log, path_, health_);
  }

  int Send(NvmeAdminCommand command, std::span<std::uint8_t> reply) { return RunAdminCommand(fd_, command, reply); }

  int fd_;
  std::string path_;
  NvmeNode node_;
  std::string sysRoot_;
  std::optional<std::uint64_t> sectors_;           // the namespace's size when known; else read from sysRoot_
  std::optional<sectors::DriveSectors> identity_;  // only its IDENTIFY sector is used
  std::optional<sectors::DriveSectors> health_;    // only its READ DATA and READ THRESHOLDS sectors are used
  int identityError_ = 0;
  int healthError_ = 0;
  std::uint16_t warningKelvin_ = 0;
  // Empty until a health log has arrived; Warnings keys on this field alone.
  std::optional<std::uint8_t> criticalWarning_;
};

}  // namespace

std::unique_ptr<NvmeDrive> MakeNvmeDrive(int fd, const std::string& path, NvmeNode node, std::string sysRoot) {
  return std::make_unique<ControllerDrive>(fd, path, std::move(node), std::move(sysRoot), std::nullopt);
}

std::unique_ptr<NvmeDrive> MakeNvmeDrive(int fd, const std::string& path, NvmeNode node, std::uint64_t sectors) {
  return std::make_unique<ControllerDrive>(fd, path, std::move(node), std::string(), sectors);
}

}  // namespace nvme
