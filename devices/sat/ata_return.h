// The ATA registers that a SAT layer (the kernel's libata, or a USB bridge)
// puts into the sense data of an ATA PASS-THROUGH command: the drive's status,
// error and the rest as the drive left them.
#pragma once

#include <cstdint>
#include <optional>

#include "devices/sgio/scsi_sense.h"

namespace sat {

// ASC/ASCQ 0x00/0x1D: ATA PASS-THROUGH INFORMATION AVAILABLE.
inline constexpr std::uint8_t kAscAtaInformation = 0x00;
inline constexpr std::uint8_t kAscqAtaInformation = 0x1D;

// ATA status register bits that decide an outcome.
inline constexpr std::uint8_t kAtaStatusErr = 0x01;
inline constexpr std::uint8_t kAtaStatusDf = 0x20;
inline constexpr std::uint8_t kAtaStatusBsy = 0x80;
// Error register bit of a command the drive refused.
inline constexpr std::uint8_t kAtaErrorAbrt = 0x04;

// The low byte of each register as the drive left it (28-bit view).
struct AtaRegisters {
  std::uint8_t error = 0;
  std::uint8_t count = 0;
  std::uint8_t lbaLow = 0;
  std::uint8_t lbaMid = 0;
  std::uint8_t lbaHigh = 0;
  std::uint8_t device = 0;
  std::uint8_t status = 0;
  bool operator==(const AtaRegisters&) const = default;
};

// From the ATA Return descriptor (code 0x09) of descriptor sense, or from the
// fixed-format fields where a SAT layer puts them; nothing when the sense
// carries none.
//
// Fixed format has two layouts in the wild: SAT's (error, status, device, count
// in the INFORMATION field, bytes 3 to 6, LBA in bytes 9 to 11), used by USB
// bridges and newer kernels, which also set the VALID bit; and the one of older
// libata (up to at least 6.1), which writes error, status, device and count to
// bytes 8 to 11 and leaves VALID clear. SAT's is taken when VALID is set or its
// bytes are not all zero, otherwise the older one when its bytes are not all
// zero; sense with neither carries no registers.
std::optional<AtaRegisters> AtaRegistersOf(const sgio::SenseData& sense);

}  // namespace sat
