/*
 * Decodes SCSI sense data, fixed or descriptor format, into the sense key, ASC, ASCQ and, where
 * present, the ATA registers. ParseSense accepts only response codes 70h-73h and trims the buffer
 * to the length the sense claims. It then reads the key and codes at the offsets of the format and
 * passes the trimmed bytes to the descriptor walker or to the fixed-format reader.
 */
#include "devices/sgio/ata_sense.h"

#include <algorithm>

namespace platform {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t kAtaReturnDescriptor = 0x09;
constexpr std::size_t kAtaReturnLength = 14;  // code, additional length 0x0C, 12 bytes

// The bytes the sense itself claims (header plus additional length), never
// more than were written.
std::size_t ClaimedLength(Bytes s) {
  // Below 8 bytes there is no additional-length byte, so every written byte is kept. With 32 bytes
  // written and byte 7 at 0x0E, 22 are kept.
  if (s.size() < 8) return s.size();
  return std::min<std::size_t>(s.size(), 8 + std::size_t{s[7]});
}

// Short sense reads as zero past its end instead of failing.
std::uint8_t At(Bytes s, std::size_t i) { return i < s.size() ? s[i] : 0; }

std::optional<AtaRegisters> AtaReturnDescriptor(Bytes s) {
  std::size_t at = 8;
  // Descriptors start at byte 8, each as a code, an additional length and a body of that length.
  // An ATA Return descriptor (09h, length 0Ch) spans 14 bytes, with the registers at fixed offsets
  // inside it.
  while (at + 2 <= s.size()) {
    const std::size_t size = 2 + std::size_t{s[at + 1]};
    if (at + size > s.size()) break;  // cut short: the rest cannot be trusted
    if (s[at] == kAtaReturnDescriptor && size >= kAtaReturnLength) {
      const Bytes d = s.subspan(at, size);
      AtaRegisters r;
      r.error = d[3];
      r.count = d[5];
      r.lbaLow = d[7];
      r.lbaMid = d[9];
      r.lbaHigh = d[11];
      r.device = d[12];
      r.status = d[13];
      return r;
    }
    at += size;
  }
  return std::nullopt;
}

std::optional<AtaRegisters> FixedFormatRegisters(Bytes s) {
  // Registers come from bytes 3-6 when the VALID bit is set or those bytes are non-zero. Otherwise
  // they come from bytes 8-11, and only when those bytes are not all zero.
  const bool valid = s[0] & 0x80;
  const bool satFields = s.size() >= 7 && (s[3] | s[4] | s[5] | s[6]) != 0;
  AtaRegisters r;
  if (valid || satFields) {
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
  if (s.size() < 12 || (s[8] | s[9] | s[10] | s[11]) == 0) return std::nullopt;
  r.error = s[8];
  r.status = s[9];
  r.device = s[10];
  r.count = s[11];
  return r;
}

}  // namespace

std::optional<SenseData> ParseSense(Bytes sense) {
  if (sense.empty()) return std::nullopt;
  const std::uint8_t code = sense[0] & 0x7F;
  if (code < 0x70 || code > 0x73) return std::nullopt;
  const Bytes s = sense.first(ClaimedLength(sense));
  SenseData out;
  out.descriptorFormat = code >= 0x72;
  out.deferred = code == 0x71 || code == 0x73;
  if (out.descriptorFormat) {
    if (s.size() < 2) return std::nullopt;
    out.key = s[1] & 0x0F;
    out.asc = At(s, 2);
    out.ascq = At(s, 3);
    out.ata = AtaReturnDescriptor(s);
  } else {
    if (s.size() < 3) return std::nullopt;
    out.key = s[2] & 0x0F;
    out.asc = At(s, 12);
    out.ascq = At(s, 13);
    out.ata = FixedFormatRegisters(s);
  }
  return out;
}

}  // namespace platform
