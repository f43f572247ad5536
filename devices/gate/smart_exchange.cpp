/*
 * Decides from the control code, the buffer lengths and the ATA registers which of five SMART
 * exchanges a DeviceIoControl call is, then runs it on an AtaDrive and writes the reply in the
 * Windows layout. A call must pass ClassifyExchange before RunExchange copies its input block and
 * hands the drive an AtaRequest with the DEV bit cleared. RunAtaRead builds the same registers for
 * a caller that has no command block. The file also builds the fixed CHECK POWER MODE request,
 * tells which power modes mean spun down, and fills the version reply.
 */
#include "devices/gate/smart_exchange.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "common/sector_checksum.h"
#include "devices/faults/fault_reporter.h"
#include "win/win_device.h"

namespace gate {
namespace {

constexpr win::DWORD kCommandHeader = sizeof(win::SENDCMDINPARAMS);
constexpr win::BYTE kDevBit = 0x10;
constexpr win::BYTE kAtaCheckPowerMode = 0xE5;
constexpr win::DWORD kReplyWithSector = win::kReplySectorOffset + win::kSectorSize;

bool IsSmartFeature(const win::IDEREGS& r, win::BYTE feature) {
  return r.bCommandReg == win::ATA_SMART && r.bFeaturesReg == feature && r.bCylLowReg == win::SMART_CYL_LOW &&
         r.bCylHighReg == win::SMART_CYL_HIGH;
}

}  // namespace

std::optional<SmartExchange> ClassifyExchange(win::DWORD code, const void* in, win::DWORD inLength,
                                              win::DWORD outLength) {
  if (code == win::SMART_GET_VERSION) {
    if (outLength < sizeof(win::GETVERSIONINPARAMS)) return std::nullopt;
    return SmartExchange::GetVersion;
  }
  if (code != win::SMART_SEND_DRIVE_COMMAND && code != win::SMART_RCV_DRIVE_DATA) return std::nullopt;
  if (!in || inLength < kCommandHeader) return std::nullopt;
  win::SENDCMDINPARAMS cmd;
  // The header is copied rather than cast, so the caller's buffer needs no particular alignment.
  std::memcpy(&cmd, in, sizeof cmd);
  const win::IDEREGS& r = cmd.irDriveRegs;
  // Masking out bit 4 (DEV) leaves bits 7 and 5 set and all others clear: 0xA0 and 0xB0 pass,
  // while 0xE0 fails.
  if ((r.bDriveHeadReg & 0xEF) != 0xA0) return std::nullopt;
  if (code == win::SMART_SEND_DRIVE_COMMAND) {
    // ENABLE moves no data, so its buffer size must be zero and the output only needs room for the
    // header.
    if (outLength < win::kReplySectorOffset || cmd.cBufferSize.get() != 0) return std::nullopt;
    if (IsSmartFeature(r, win::SMART_ENABLE_OPERATIONS)) return SmartExchange::Enable;
    return std::nullopt;
  }
  // Every read needs exactly one 512-byte sector, both declared and counted, and output room for
  // the header plus the sector.
  if (outLength < kReplyWithSector || cmd.cBufferSize.get() != win::kSectorSize || r.bSectorCountReg != 1)
    return std::nullopt;
  // IDENTIFY is matched by its command and a zero feature only; its cylinder registers are not
  // checked.
  if (r.bCommandReg == win::ATA_IDENTIFY_DEVICE && r.bFeaturesReg == 0) return SmartExchange::Identify;
  if (IsSmartFeature(r, win::SMART_READ_THRESHOLDS)) return SmartExchange::ReadThresholds;
  if (IsSmartFeature(r, win::SMART_READ_DATA)) return SmartExchange::ReadData;
  return std::nullopt;
}

AtaRequest::AtaRequest(SmartExchange exchange, const win::IDEREGS& registers)
    : exchange_(exchange), registers_(registers) {
  // Clearing DEV turns 0xB0 into 0xA0; every other bit is kept.
  registers_.bDriveHeadReg = static_cast<win::BYTE>(registers_.bDriveHeadReg & ~kDevBit);
}

win::BOOL RunExchange(AtaDrive& drive, const std::string& name, SmartExchange exchange, const void* in, void* out,
                      win::DWORD* bytesReturned) {
  win::SENDCMDINPARAMS cmd;
  // This relies on ClassifyExchange having checked that `in` holds a full header; `out` is
  // likewise assumed to fit the reply its check allowed.
  std::memcpy(&cmd, in, sizeof cmd);
  const AtaRequest request(exchange, cmd.irDriveRegs);
  std::array<win::BYTE, win::kSectorSize> sector{};
  const AtaOutcome outcome = drive.Run(request, sector);
  const bool read = request.ReadsSector();

  // IDENTIFY sectors are not checked here; only the two SMART sectors are. The static texts stay
  // the same on every call, so the reporter's deduplication says each one once per drive.
  if (outcome.ok && (exchange == SmartExchange::ReadData || exchange == SmartExchange::ReadThresholds) &&
      !common::SectorChecksumValid(sector)) {
    static const std::string data = "SMART data sector has a wrong checksum; passed on as the drive sent it";
    static const std::string thresholds = "SMART threshold sector has a wrong checksum; passed on as the drive sent it";
    faults::ReportDriveFault(name, exchange == SmartExchange::ReadData ? data : thresholds);
  }

  win::SENDCMDOUTPARAMS head{};
  head.DriverStatus.bDriverError = outcome.ok ? 0 : win::SMART_IDE_ERROR;
  head.DriverStatus.bIDEError = outcome.error;
  head.DriverStatus.bReserved[0] = outcome.status;
  // The size is 512 only for a successful read. ENABLE and any failure report 0, so bytesReturned
  // is the header size alone.
  head.cBufferSize.set(outcome.ok && read ? win::kSectorSize : 0);
  auto* bytes = static_cast<win::BYTE*>(out);
  std::memcpy(bytes, &head, sizeof head);
  if (outcome.ok && read) std::memcpy(bytes + win::kReplySectorOffset, sector.data(), win::kSectorSize);
  if (bytesReturned) *bytesReturned = sizeof head + head.cBufferSize.get();
  if (!outcome.ok) {
    // A failure without a system error from the drive still sets a last error, EIO.
    win::SetLastError(static_cast<win::DWORD>(outcome.systemError ? outcome.systemError : EIO));
    return win::FALSE;
  }
  return win::TRUE;
}

AtaOutcome RunAtaRead(AtaDrive& drive, SmartExchange exchange, std::span<win::BYTE, win::kSectorSize> sector) {
  // The registers of the module's own command blocks (smart_drv), so that a
  // drive cannot tell the probe's reads from the module's.
  win::IDEREGS registers{0, 1, 1, win::SMART_CYL_LOW, win::SMART_CYL_HIGH, 0xA0, win::ATA_SMART, 0};
  switch (exchange) {
    case SmartExchange::Identify:
      // IDENTIFY uses feature 0 and zero cylinder registers, replacing the SMART defaults
      // completely.
      registers = {0, 1, 1, 0, 0, 0xA0, win::ATA_IDENTIFY_DEVICE, 0};
      break;
    case SmartExchange::ReadThresholds:
      registers.bFeaturesReg = win::SMART_READ_THRESHOLDS;
      break;
    case SmartExchange::ReadData:
      registers.bFeaturesReg = win::SMART_READ_DATA;
      break;
    case SmartExchange::GetVersion:
    case SmartExchange::Enable:
      // Neither exchange reaches the drive: the outcome fails with zero status and error registers
      // and EINVAL.
      return {false, 0, 0, EINVAL};
  }
  return drive.Run(AtaRequest(exchange, registers), sector);
}

PowerModeRequest::PowerModeRequest() : registers_{} {
  registers_.bCommandReg = kAtaCheckPowerMode;
  registers_.bDriveHeadReg = 0xA0;  // the obsolete bits set, DEV clear, as the module's commands go out
}

std::optional<win::BYTE> CheckPowerMode(AtaDrive& drive) { return drive.PowerMode(PowerModeRequest()); }

bool SpunDown(win::BYTE powerMode) {
  return powerMode == 0x00 || powerMode == 0x01 || powerMode == 0x40 || powerMode == 0x41;
}

win::GETVERSIONINPARAMS AtaVersionReply(win::BYTE deviceMap) {
  win::GETVERSIONINPARAMS reply{};
  reply.bVersion = 1;
  reply.bRevision = 1;
  reply.bIDEDeviceMap = deviceMap;
  // Both capability flags are set together, claiming IDENTIFY and SMART support.
  reply.fCapabilities.set(win::CAP_ATA_ID_CMD | win::CAP_SMART_CMD);
  return reply;
}

}  // namespace gate
