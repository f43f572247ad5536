// The one gate between a DeviceIoControl call and a drive. It alone recognises
// the five SMART exchanges and makes the command a backend runs (nothing else
// ever reaches a drive), checks every SMART sector a drive returns, and writes
// every reply the same way, whatever backend (drive image, SG_IO) ran it.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "win/smart_ioctl.h"

namespace gate {

enum class SmartExchange { GetVersion, Enable, Identify, ReadThresholds, ReadData };

// The exchange a call asks for, or nothing when the control code, the lengths or
// the registers are not one of the five. Looks at nothing but its arguments.
std::optional<SmartExchange> ClassifyExchange(win::DWORD code, const void* in, win::DWORD inLength,
                                              win::DWORD outLength);

// What a drive made of one ATA command.
struct AtaOutcome {
  bool ok = false;
  win::BYTE status = 0;  // ATA status register
  win::BYTE error = 0;   // ATA error register
  int systemError = 0;   // errno-style code for GetLastError when !ok
};

class AtaDrive;

// Runs a classified ATA exchange on `drive` and writes the reply: the 16-byte
// header always, the sector (offsets 16 to 527) only after a read that succeeded,
// nothing beyond. A SMART sector (READ DATA, READ THRESHOLDS) whose checksum is
// wrong is passed on as read and reported once for `drive` (its name in
// messages). Returns the call's result and sets the last error on failure.
win::BOOL RunExchange(AtaDrive& drive, const std::string& name, SmartExchange exchange, const void* in, void* out,
                      win::DWORD* bytesReturned);

// Runs one of the three ATA reads (IDENTIFY, READ THRESHOLDS, READ DATA) on
// `drive` with the very registers the module sends for it: the entry of a
// program that has no module's command block to classify (the probe). ENABLE,
// and anything else, is not sent: the outcome fails with EINVAL. For a read
// that succeeds `sector` holds the drive's sector as it came; its checksum is
// checked where the sector is served to the module (RunExchange).
AtaOutcome RunAtaRead(AtaDrive& drive, SmartExchange exchange, std::span<win::BYTE, win::kSectorSize> sector);

// One ATA command as a backend receives it. Only the gate makes one, from a
// request it has proved to be one of the four ATA exchanges, so a backend has
// nothing left to check in it.
class AtaRequest {
 public:
  SmartExchange Exchange() const { return exchange_; }
  // The module's registers, the device register's DEV bit cleared: on Linux
  // each node is one drive, and some USB bridges would pass the bit on and
  // address a drive that is not there.
  const win::IDEREGS& Registers() const { return registers_; }
  // ENABLE moves no data; the reads bring one 512-byte sector.
  bool ReadsSector() const { return exchange_ != SmartExchange::Enable; }

 private:
  friend win::BOOL RunExchange(AtaDrive&, const std::string&, SmartExchange, const void*, void*, win::DWORD*);
  friend AtaOutcome RunAtaRead(AtaDrive&, SmartExchange, std::span<win::BYTE, win::kSectorSize>);
  AtaRequest(SmartExchange exchange, const win::IDEREGS& registers);

  SmartExchange exchange_;
  win::IDEREGS registers_;
};

// CHECK POWER MODE (E5h, no data): asks a drive whether it is spinning without
// spinning it up. It is no exchange of the module: the layer sends it, only
// when the user asked for sleeping disks to be left asleep, before a handle's
// first command. Only the gate makes one (CheckPowerMode); its registers are
// fixed.
class PowerModeRequest {
 public:
  const win::IDEREGS& Registers() const { return registers_; }

 private:
  friend std::optional<win::BYTE> CheckPowerMode(AtaDrive& drive);
  PowerModeRequest();

  win::IDEREGS registers_;
};

// A drive behind one handle: runs ENABLE and the three reads. For a read that
// succeeds it has filled `sector`; it never writes anywhere else.
class AtaDrive {
 public:
  virtual ~AtaDrive() = default;
  virtual AtaOutcome Run(const AtaRequest& request, std::span<win::BYTE, win::kSectorSize> sector) = 0;
  // The sector count register the drive returned for CHECK POWER MODE, or
  // nothing when it refused the command or returned no registers. A drive
  // with no spindle to wake (an image, NVMe, sysfs) sends nothing: nothing.
  virtual std::optional<win::BYTE> PowerMode(const PowerModeRequest&) { return std::nullopt; }
};

// The power mode a drive reports (ATA: 0x00 standby, 0x01 standby with the
// spindle stopped, 0x40/0x41 the NV cache's spun-down modes, 0x80 to 0x83
// idle, 0xFF active or idle), or nothing when it would not tell.
std::optional<win::BYTE> CheckPowerMode(AtaDrive& drive);

// The counts of CHECK POWER MODE that mean the spindle is stopped: reading
// SMART then would spin the drive up.
bool SpunDown(win::BYTE powerMode);

// The version reply of an IDE/ATA driver that can IDENTIFY and do SMART.
win::GETVERSIONINPARAMS AtaVersionReply(win::BYTE deviceMap);

}  // namespace gate
