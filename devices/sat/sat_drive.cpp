#include "devices/sat/sat_drive.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include "devices/sat/ata_return.h"
#include "devices/sgio/scsi_command.h"
#include "devices/sgio/sg_io.h"

namespace sat {
namespace {

constexpr unsigned kCommandTimeoutMs = 10'000;

constexpr win::BYTE kPassThrough16 = 0x85;
constexpr win::BYTE kPassThrough12 = 0xA1;
constexpr win::BYTE kProtocolNonData = 3;
constexpr win::BYTE kProtocolPioDataIn = 4;
// Byte 2 of both CDB forms.
constexpr win::BYTE kCkCond = 0x20;
constexpr win::BYTE kTDirFromDevice = 0x08;
constexpr win::BYTE kByteBlock = 0x04;
constexpr win::BYTE kTLengthInCount = 0x02;

constexpr int kPeripheralDisk = 0x00;

}  // namespace

// Keyed by device number, so that /dev/sda and a /dev/disk/by-* link to it are
// one device; by path when the node is no device (tests). A path seen before
// is not looked at again: every refresh opens every drive, and a refresh should
// cost the system calls that reach the drive and hardly any more. A node that
// now stands for another device (a disk swapped on the same name) at worst
// costs one refused command, as the form in use is switched when refused.
bool& SatMemory::Use12(int fd, const std::string& path) {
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
  win::IDEREGS registers;
  bool dataIn;
};

struct Cdb {
  std::array<win::BYTE, 16> bytes{};
  win::BYTE length = 0;
};

// Reads go out as PIO data-in, one 512-byte block counted in the sector count
// register, with CK_COND clear: success is then GOOD status and the data (with
// CK_COND set, libata ends a PIO data-in command in CHECK CONDITION although
// the data arrived). ENABLE has no data and sets CK_COND, so that its ATA
// status comes back in the sense data.
Cdb BuildCdb(const AtaCommand& command, bool twelve) {
  const win::IDEREGS& r = command.registers;
  const win::BYTE protocol = (command.dataIn ? kProtocolPioDataIn : kProtocolNonData) << 1;
  const win::BYTE flags = command.dataIn ? kTDirFromDevice | kByteBlock | kTLengthInCount : kCkCond;
  const win::BYTE device = r.bDriveHeadReg;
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
  gate::AtaOutcome outcome;
  bool invalidOpcode = false;      // ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE
  std::optional<win::BYTE> count;  // the sector count register, where a success returned registers
};

bool Clean(win::BYTE status) { return (status & (kAtaStatusErr | kAtaStatusDf | kAtaStatusBsy)) == 0; }

Verdict Fail(int code, const std::optional<AtaRegisters>& registers = std::nullopt) {
  Verdict v;
  v.outcome.systemError = code;
  if (registers) {
    v.outcome.status = registers->status;
    v.outcome.error = registers->error;
  }
  return v;
}

// The transport has judged the SCSI side; what is left is the drive's own
// answer in the ATA registers. A command with CK_COND ends in CHECK CONDITION
// with ATA PASS-THROUGH INFORMATION AVAILABLE when it went well.
Verdict Judge(const sgio::ScsiReply& reply, bool dataIn) {
  if (reply.systemError) return Fail(reply.systemError);
  const std::optional<AtaRegisters> ata = reply.sense ? AtaRegistersOf(*reply.sense) : std::nullopt;
  if (!reply.checkCondition) {
    if (ata && !Clean(ata->status)) return Fail(EIO, ata);
  } else {
    const sgio::SenseData& sense = *reply.sense;
    const bool ataInformation = !sense.deferred && sense.key == sgio::kSenseKeyRecoveredError &&
                                sense.asc == kAscAtaInformation && sense.ascq == kAscqAtaInformation;
    if (!ataInformation || !ata || !Clean(ata->status)) {
      Verdict v = Fail(sgio::SenseErrno(sense), ata);
      v.invalidOpcode = sgio::InvalidOpcode(sense);
      return v;
    }
  }
  Verdict v;
  if (ata) {
    v.outcome.status = ata->status;
    v.outcome.error = ata->error;
    v.count = ata->count;
  }
  if (dataIn && reply.missing != 0) return Fail(EIO, ata);
  v.outcome.ok = true;
  return v;
}

class SatDrive final : public gate::AtaDrive {
 public:
  SatDrive(int fd, std::string path, SatMemory& memory)
      : fd_(fd), path_(std::move(path)), use12_(memory.Use12(fd, path_)) {}

  gate::AtaOutcome Run(const gate::AtaRequest& request, std::span<win::BYTE, win::kSectorSize> sector) override {
    return Exchange({request.Registers(), request.ReadsSector()}, sector).outcome;
  }

  // Sent like ENABLE (no data, CK_COND), so that the count comes back in the
  // ATA registers of the sense data; a device that returns none has not told.
  std::optional<win::BYTE> PowerMode(const gate::PowerModeRequest& request) override {
    std::array<win::BYTE, win::kSectorSize> unused;  // no data moves
    const Verdict verdict = Exchange({request.Registers(), false}, unused);
    if (!verdict.outcome.ok) return std::nullopt;
    return verdict.count;
  }

 private:
  Verdict Exchange(const AtaCommand& command, std::span<win::BYTE, win::kSectorSize> sector) {
    const bool twelve = use12_ && MayUse12();
    Verdict verdict = Send(command, twelve, sector);
    if (verdict.invalidOpcode && (twelve || MayUse12())) {
      verdict = Send(command, !twelve, sector);
      if (!verdict.invalidOpcode) use12_ = !twelve;
    }
    return verdict;
  }

  Verdict Send(const AtaCommand& command, bool twelve, std::span<win::BYTE, win::kSectorSize> sector) {
    const Cdb cdb = BuildCdb(command, twelve);
    const sgio::ScsiReply reply =
        sgio::RunScsiCommand(fd_, {.cdb = std::span(cdb.bytes).first(cdb.length),
                                   .dataIn = command.dataIn ? std::span<win::BYTE>(sector) : std::span<win::BYTE>(),
                                   .timeoutMs = kCommandTimeoutMs});
    return Judge(reply, command.dataIn);
  }

  // 0xA1 is BLANK to a CD/DVD drive: the 12-byte form only ever goes to a
  // node that sysfs calls a disk, asked afresh on every open (an sg node's
  // number passes to whatever device comes next).
  bool MayUse12() {
    if (!mayUse12_) mayUse12_ = sgio::CurrentSgTransport().PeripheralType(fd_) == kPeripheralDisk;
    return *mayUse12_;
  }

  int fd_;
  std::string path_;
  bool& use12_;  // the 12-byte form for this device, as the layer remembers it
  std::optional<bool> mayUse12_;
};

}  // namespace

std::unique_ptr<gate::AtaDrive> MakeSatDrive(int fd, const std::string& path, SatMemory& memory) {
  return std::make_unique<SatDrive>(fd, path, memory);
}

}  // namespace sat
