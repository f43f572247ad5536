/*
 * Extracts the ATA registers from SCSI sense data. In descriptor format they are read at fixed
 * offsets of the ATA Return descriptor. Fixed format goes to FixedFormatRegisters, which picks one
 * of two layouts.
 */
#include "devices/sat/ata_return.h"

#include <span>

namespace sat {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t kAtaReturnDescriptor = 0x09;
constexpr std::size_t kAtaReturnLength = 14;  // code, additional length 0x0C, 12 bytes

// Bytes beyond the sense data read as 0. Short sense therefore still gives the registers, with
// zero LBA bytes.
std::uint8_t At(Bytes s, std::size_t i) { return i < s.size() ? s[i] : 0; }

std::optional<AtaRegisters> FixedFormatRegisters(const sgio::SenseData& sense) {
  const Bytes s = sense.Bytes();
  const bool satFields = s.size() >= 7 && (s[3] | s[4] | s[5] | s[6]) != 0;
  AtaRegisters r;
  if (sense.valid || satFields) {
    // With VALID set but fewer than 7 bytes, nothing is returned rather than trying the older
    // layout.
    if (s.size() < 7) return std::nullopt;
    r.error = s[3];
    r.status = s[4];
    r.device = s[5];
    r.count = s[6];
    r.lbaLow = At(s, 9);
    r.lbaMid = At(s, 10);
    r.lbaHigh = At(s, 11);
    return r;
  }
  // The older layout needs 12 bytes with at least one nonzero byte in 8 to 11.
  if (s.size() < 12 || (s[8] | s[9] | s[10] | s[11]) == 0) return std::nullopt;
  r.error = s[8];
  r.status = s[9];
  r.device = s[10];
  r.count = s[11];
  return r;
}

}  // namespace

std::optional<AtaRegisters> AtaRegistersOf(const sgio::SenseData& sense) {
  if (!sense.descriptorFormat) return FixedFormatRegisters(sense);
  const auto d = sgio::FindDescriptor(sense, kAtaReturnDescriptor, kAtaReturnLength);
  if (!d) return std::nullopt;
  AtaRegisters r;
  // Odd offsets hold each register's low byte; device and status sit at 12 and 13.
  r.error = (*d)[3];
  r.count = (*d)[5];
  r.lbaLow = (*d)[7];
  r.lbaMid = (*d)[9];
  r.lbaHigh = (*d)[11];
  r.device = (*d)[12];
  r.status = (*d)[13];
  return r;
}

}  // namespace sat
