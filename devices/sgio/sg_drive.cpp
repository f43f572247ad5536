#include "devices/sgio/sg_drive.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "devices/faults/fault_reporter.h"
#include "devices/sgio/ata_sense.h"
#include "devices/sgio/sg_io.h"

namespace platform {
namespace {

constexpr unsigned kCommandTimeoutMs = 10'000;
constexpr unsigned char kSenseRoom = 32;

constexpr BYTE kPassThrough16 = 0x85;
constexpr BYTE kPassThrough12 = 0xA1;
constexpr BYTE kProtocolNonData = 3;
constexpr BYTE kProtocolPioDataIn = 4;
// Byte 2 of both CDB forms.
constexpr BYTE kCkCond = 0x20;
constexpr BYTE kTDirFromDevice = 0x08;
constexpr BYTE kByteBlock = 0x04;
constexpr BYTE kTLengthInCount = 0x02;

constexpr BYTE kScsiStatusMask = 0x3E;
constexpr BYTE kScsiGood = 0x00;
constexpr BYTE kScsiCheckCondition = 0x02;
constexpr BYTE kScsiBusy = 0x08;
constexpr BYTE kScsiReservationConflict = 0x18;
constexpr BYTE kScsiTaskSetFull = 0x28;

constexpr unsigned short kDidNoConnect = 0x01;
constexpr unsigned short kDidBusBusy = 0x02;
constexpr unsigned short kDidTimeOut = 0x03;
constexpr unsigned short kDidBadTarget = 0x04;
constexpr unsigned short kDriverTimeout = 0x06;
constexpr unsigned short kDriverSense = 0x08;

constexpr int kPeripheralDisk = 0x00;

}  // namespace

// Keyed by device number, so that /dev/sda and a /dev/disk/by-* link to it are
// one device; by path when the node is no device (tests). A path seen before
// is not looked at again: every refresh opens every drive, and a refresh should
// cost the system calls that reach the drive and hardly any more. A node that
// now stands for another device (a disk swapped on the same name) at worst
// costs one refused command, as the form in use is switched when refused.
bool& SgMemory::Use12(int fd, const std::string& path) {
  if (const auto known = byPath_.find(path); known != byPath_.end()) return *known->second;
  std::string key;
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%c%u:%u", S_ISBLK(st.st_mode) ? 'b' : 'c', major(st.st_rdev),
                  minor(st.st_rdev));
    key = buffer;
  } else {
    key = "path:" + path;
  }
  bool& use12 = byDevice_[key];  // nodes of an unordered_map stay where they are
  byPath_.emplace(path, &use12);
  return use12;
}

namespace {

struct AtaCommand {
  IDEREGS registers;
  bool dataIn;
};

struct Cdb {
  std::array<BYTE, 16> bytes{};
  BYTE length = 0;
};

// Reads go out as PIO data-in, one 512-byte block counted in the sector count
// register, with CK_COND clear: success is then GOOD status and the data (with
// CK_COND set, libata ends a PIO data-in command in CHECK CONDITION although
// the data arrived). ENABLE has no data and sets CK_COND, so that its ATA
// status comes back in the sense data.
Cdb BuildCdb(const AtaCommand& command, bool twelve) {
  const IDEREGS& r = command.registers;
  const BYTE protocol = (command.dataIn ? kProtocolPioDataIn : kProtocolNonData) << 1;
  const BYTE flags = command.dataIn ? kTDirFromDevice | kByteBlock | kTLengthInCount : kCkCond;
  const BYTE device = r.bDriveHeadReg;
  Cdb cdb;
  if (twelve) {
    cdb.length = 12;
    cdb.bytes = {kPassThrough12,     protocol,     flags,         r.bFeaturesReg, r.bSectorCountReg,
                 r.bSectorNumberReg, r.bCylLowReg, r.bCylHighReg, device,         r.bCommandReg};
  } else {
    cdb.length = 16;
    cdb.bytes = {kPassThrough16,     protocol, flags,        0, r.bFeaturesReg, 0,      r.bSectorCountReg, 0,
                 r.bSectorNumberReg, 0,        r.bCylLowReg, 0, r.bCylHighReg,  device, r.bCommandReg,     0};
  }
  return cdb;
}

struct Verdict {
  AtaOutcome outcome;
  bool invalidOpcode = false;  // ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE
  std::optional<BYTE> count;   // the sector count register, where a success returned registers
};

bool Clean(BYTE status) { return (status & (kAtaStatusErr | kAtaStatusDf | kAtaStatusBsy)) == 0; }

int HostErrno(unsigned short host) {
  switch (host) {
    case kDidTimeOut:
      return ETIMEDOUT;
    case kDidNoConnect:
    case kDidBadTarget:
      return ENODEV;
    case kDidBusBusy:
      return EBUSY;
    default:
      return EIO;
  }
}

int SenseErrno(const SenseData& sense) {
  if (sense.deferred) return EIO;
  switch (sense.key) {
    case kSenseKeyIllegalRequest:
      return EOPNOTSUPP;
    case kSenseKeyNotReady:
      return EBUSY;
    default:
      return EIO;
  }
}

Verdict Fail(int code, const std::optional<AtaRegisters>& registers = std::nullopt) {
  Verdict v;
  v.outcome.systemError = code;
  if (registers) {
    v.outcome.status = registers->status;
    v.outcome.error = registers->error;
  }
  return v;
}

Verdict Judge(const sg_io_hdr_t& h, bool dataIn, std::span<const BYTE> senseBytes) {
  if (h.host_status != 0) return Fail(HostErrno(h.host_status));
  const unsigned short driver = h.driver_status & 0x0F;
  if (driver == kDriverTimeout) return Fail(ETIMEDOUT);
  if (driver != 0 && driver != kDriverSense) return Fail(EIO);

  const auto sense = ParseSense(senseBytes.first(std::min<std::size_t>(h.sb_len_wr, senseBytes.size())));
  const BYTE status = h.status & kScsiStatusMask;
  Verdict v;
  if (status == kScsiGood) {
    if (sense && sense->ata && !Clean(sense->ata->status)) return Fail(EIO, sense->ata);
  } else if (status == kScsiCheckCondition) {
    if (!sense) return Fail(EIO);
    const bool ataInformation = !sense->deferred && sense->key == kSenseKeyRecoveredError &&
                                sense->asc == kAscAtaInformation && sense->ascq == kAscqAtaInformation;
    if (!ataInformation || !sense->ata || !Clean(sense->ata->status)) {
      v = Fail(SenseErrno(*sense), sense->ata);
      v.invalidOpcode = sense->key == kSenseKeyIllegalRequest && sense->asc == kAscInvalidOpcode;
      return v;
    }
  } else if (status == kScsiBusy || status == kScsiTaskSetFull || status == kScsiReservationConflict) {
    return Fail(EBUSY);
  } else {
    return Fail(EIO);
  }
  if (sense && sense->ata) {
    v.outcome.status = sense->ata->status;
    v.outcome.error = sense->ata->error;
    v.count = sense->ata->count;
  }
  if (dataIn && h.resid != 0) return Fail(EIO, sense ? sense->ata : std::nullopt);
  v.outcome.ok = true;
  return v;
}

class SgDrive final : public AtaDrive {
 public:
  SgDrive(int fd, std::string path, SgMemory& memory)
      : fd_(fd), path_(std::move(path)), use12_(memory.Use12(fd, path_)) {}

  AtaOutcome Run(const AtaRequest& request, std::span<BYTE, kSectorSize> sector) override {
    return Exchange({request.Registers(), request.ReadsSector()}, sector).outcome;
  }

  // Sent like ENABLE (no data, CK_COND), so that the count comes back in the
  // ATA registers of the sense data; a device that returns none has not told.
  std::optional<BYTE> PowerMode(const PowerModeRequest& request) override {
    std::array<BYTE, kSectorSize> unused;  // no data moves
    const Verdict verdict = Exchange({request.Registers(), false}, unused);
    if (!verdict.outcome.ok) return std::nullopt;
    return verdict.count;
  }

 private:
  Verdict Exchange(const AtaCommand& command, std::span<BYTE, kSectorSize> sector) {
    SgTransport& transport = CurrentSgTransport();
    const bool twelve = use12_ && MayUse12(transport);
    Verdict verdict = Send(transport, command, twelve, sector);
    if (verdict.invalidOpcode && (twelve || MayUse12(transport))) {
      verdict = Send(transport, command, !twelve, sector);
      if (!verdict.invalidOpcode) use12_ = !twelve;
    }
    return verdict;
  }

  Verdict Send(SgTransport& transport, const AtaCommand& command, bool twelve, std::span<BYTE, kSectorSize> sector) {
    Cdb cdb = BuildCdb(command, twelve);
    std::array<BYTE, kSenseRoom> sense{};
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.cmdp = cdb.bytes.data();
    h.cmd_len = cdb.length;
    h.sbp = sense.data();
    h.mx_sb_len = kSenseRoom;
    h.timeout = kCommandTimeoutMs;
    if (command.dataIn) {
      h.dxfer_direction = SG_DXFER_FROM_DEV;
      h.dxferp = sector.data();
      h.dxfer_len = kSectorSize;
    } else {
      h.dxfer_direction = SG_DXFER_NONE;
    }
    if (const int error = transport.Submit(fd_, h)) return Fail(error);
    return Judge(h, command.dataIn, sense);
  }

  // 0xA1 is BLANK to a CD/DVD drive: the 12-byte form only ever goes to a
  // node that sysfs calls a disk, asked afresh on every open (an sg node's
  // number passes to whatever device comes next).
  bool MayUse12(SgTransport& transport) {
    if (!mayUse12_) mayUse12_ = transport.PeripheralType(fd_) == kPeripheralDisk;
    return *mayUse12_;
  }

  int fd_;
  std::string path_;
  bool& use12_;  // the 12-byte form for this device, as the layer remembers it
  std::optional<bool> mayUse12_;
};

}  // namespace

std::unique_ptr<AtaDrive> MakeSgDrive(int fd, const std::string& path, SgMemory& memory) {
  return std::make_unique<SgDrive>(fd, path, memory);
}

}  // namespace platform
