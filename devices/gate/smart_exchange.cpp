#include "devices/gate/smart_exchange.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "common/sector_checksum.h"
#include "devices/faults/fault_reporter.h"
#include "win/win_device.h"

namespace platform {
namespace {

constexpr DWORD kCommandHeader = sizeof(SENDCMDINPARAMS);
constexpr BYTE kDevBit = 0x10;
constexpr BYTE kAtaCheckPowerMode = 0xE5;
constexpr DWORD kReplyWithSector = kReplySectorOffset + kSectorSize;

bool IsSmartFeature(const IDEREGS& r, BYTE feature) {
  return r.bCommandReg == ATA_SMART && r.bFeaturesReg == feature && r.bCylLowReg == SMART_CYL_LOW &&
         r.bCylHighReg == SMART_CYL_HIGH;
}

}  // namespace

std::optional<SmartExchange> ClassifyExchange(DWORD code, const void* in, DWORD inLength, DWORD outLength) {
  if (code == SMART_GET_VERSION) {
    if (outLength < sizeof(GETVERSIONINPARAMS)) return std::nullopt;
    return SmartExchange::GetVersion;
  }
  if (code != SMART_SEND_DRIVE_COMMAND && code != SMART_RCV_DRIVE_DATA) return std::nullopt;
  if (!in || inLength < kCommandHeader) return std::nullopt;
  SENDCMDINPARAMS cmd;
  std::memcpy(&cmd, in, sizeof cmd);
  const IDEREGS& r = cmd.irDriveRegs;
  if ((r.bDriveHeadReg & 0xEF) != 0xA0) return std::nullopt;
  if (code == SMART_SEND_DRIVE_COMMAND) {
    if (outLength < kReplySectorOffset || cmd.cBufferSize.get() != 0) return std::nullopt;
    if (IsSmartFeature(r, SMART_ENABLE_OPERATIONS)) return SmartExchange::Enable;
    return std::nullopt;
  }
  if (outLength < kReplyWithSector || cmd.cBufferSize.get() != kSectorSize || r.bSectorCountReg != 1)
    return std::nullopt;
  if (r.bCommandReg == ATA_IDENTIFY_DEVICE && r.bFeaturesReg == 0) return SmartExchange::Identify;
  if (IsSmartFeature(r, SMART_READ_THRESHOLDS)) return SmartExchange::ReadThresholds;
  if (IsSmartFeature(r, SMART_READ_DATA)) return SmartExchange::ReadData;
  return std::nullopt;
}

AtaRequest::AtaRequest(SmartExchange exchange, const IDEREGS& registers) : exchange_(exchange), registers_(registers) {
  registers_.bDriveHeadReg = static_cast<BYTE>(registers_.bDriveHeadReg & ~kDevBit);
}

BOOL RunExchange(AtaDrive& drive, const std::string& name, SmartExchange exchange, const void* in, void* out,
                 DWORD* bytesReturned) {
  SENDCMDINPARAMS cmd;
  std::memcpy(&cmd, in, sizeof cmd);
  const AtaRequest request(exchange, cmd.irDriveRegs);
  std::array<BYTE, kSectorSize> sector{};
  const AtaOutcome outcome = drive.Run(request, sector);
  const bool read = request.ReadsSector();

  if (outcome.ok && (exchange == SmartExchange::ReadData || exchange == SmartExchange::ReadThresholds) &&
      !common::SectorChecksumValid(sector)) {
    static const std::string data = "SMART data sector has a wrong checksum; passed on as the drive sent it";
    static const std::string thresholds = "SMART threshold sector has a wrong checksum; passed on as the drive sent it";
    ReportDriveFault(name, exchange == SmartExchange::ReadData ? data : thresholds);
  }

  SENDCMDOUTPARAMS head{};
  head.DriverStatus.bDriverError = outcome.ok ? 0 : SMART_IDE_ERROR;
  head.DriverStatus.bIDEError = outcome.error;
  head.DriverStatus.bReserved[0] = outcome.status;
  head.cBufferSize.set(outcome.ok && read ? kSectorSize : 0);
  auto* bytes = static_cast<BYTE*>(out);
  std::memcpy(bytes, &head, sizeof head);
  if (outcome.ok && read) std::memcpy(bytes + kReplySectorOffset, sector.data(), kSectorSize);
  if (bytesReturned) *bytesReturned = sizeof head + head.cBufferSize.get();
  if (!outcome.ok) {
    SetLastError(static_cast<DWORD>(outcome.systemError ? outcome.systemError : EIO));
    return FALSE;
  }
  return TRUE;
}

AtaOutcome RunAtaRead(AtaDrive& drive, SmartExchange exchange, std::span<BYTE, kSectorSize> sector) {
  // The registers of the module's own command blocks (smart_drv), so that a
  // drive cannot tell the probe's reads from the module's.
  IDEREGS registers{0, 1, 1, SMART_CYL_LOW, SMART_CYL_HIGH, 0xA0, ATA_SMART, 0};
  switch (exchange) {
    case SmartExchange::Identify:
      registers = {0, 1, 1, 0, 0, 0xA0, ATA_IDENTIFY_DEVICE, 0};
      break;
    case SmartExchange::ReadThresholds:
      registers.bFeaturesReg = SMART_READ_THRESHOLDS;
      break;
    case SmartExchange::ReadData:
      registers.bFeaturesReg = SMART_READ_DATA;
      break;
    case SmartExchange::GetVersion:
    case SmartExchange::Enable:
      return {false, 0, 0, EINVAL};
  }
  return drive.Run(AtaRequest(exchange, registers), sector);
}

PowerModeRequest::PowerModeRequest() : registers_{} {
  registers_.bCommandReg = kAtaCheckPowerMode;
  registers_.bDriveHeadReg = 0xA0;  // the obsolete bits set, DEV clear, as the module's commands go out
}

std::optional<BYTE> CheckPowerMode(AtaDrive& drive) { return drive.PowerMode(PowerModeRequest()); }

bool SpunDown(BYTE powerMode) {
  return powerMode == 0x00 || powerMode == 0x01 || powerMode == 0x40 || powerMode == 0x41;
}

GETVERSIONINPARAMS AtaVersionReply(BYTE deviceMap) {
  GETVERSIONINPARAMS reply{};
  reply.bVersion = 1;
  reply.bRevision = 1;
  reply.bIDEDeviceMap = deviceMap;
  reply.fCapabilities.set(CAP_ATA_ID_CMD | CAP_SMART_CMD);
  return reply;
}

}  // namespace platform
