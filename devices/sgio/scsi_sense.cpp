/*
 * Turns the sense bytes a device returned into a sense key, ASC and ASCQ, keeping a copy of the
 * bytes only as far as their own length claims. FindDescriptor, SenseErrno and InvalidOpcode then
 * read only the SenseData that ParseSense filled. So ParseSense comes first, and the later
 * functions never touch the device's buffer.
 */
#include "devices/sgio/scsi_sense.h"

#include <algorithm>
#include <cerrno>

namespace sgio {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kDescriptorsAt = 8;

// The bytes the sense itself claims (header plus additional length), never
// more than were written.
std::size_t ClaimedLength(Bytes s) {
  if (s.size() < 8) return s.size();
  // Byte 7 is the additional length. For example, 32 bytes written with byte 7 = 10 gives 18, and
  // byte 7 = 250 with 32 written gives 32.
  return std::min<std::size_t>(s.size(), 8 + std::size_t{s[7]});
}

std::uint8_t At(Bytes s, std::size_t i) { return i < s.size() ? s[i] : 0; }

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
  } else {
    if (s.size() < 3) return std::nullopt;
    out.valid = (s[0] & 0x80) != 0;
    out.key = s[2] & 0x0F;
    out.asc = At(s, 12);
    out.ascq = At(s, 13);
  }
  // The copy always fits, because ClaimedLength gives under 8 or at most 8 + 255, which is
  // kLongestSense.
  std::copy(s.begin(), s.end(), out.storage.begin());
  out.length = s.size();
  return out;
}

std::optional<Bytes> FindDescriptor(const SenseData& sense, std::uint8_t code, std::size_t size) {
  if (!sense.descriptorFormat) return std::nullopt;
  const Bytes s = sense.Bytes();
  std::size_t at = kDescriptorsAt;
  while (at + 2 <= s.size()) {
    // Each descriptor is a type byte, a length byte, and then that many bytes. One at offset 8
    // with s[9] = 12 is 14 long, so the next starts at 22.
    const std::size_t length = 2 + std::size_t{s[at + 1]};
    if (at + length > s.size()) break;  // cut short: the rest cannot be trusted
    if (s[at] == code && length >= size) return s.subspan(at, length);
    at += length;
  }
  return std::nullopt;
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

bool InvalidOpcode(const SenseData& sense) {
  return sense.key == kSenseKeyIllegalRequest && sense.asc == kAscInvalidOpcode;
}

}  // namespace sgio
