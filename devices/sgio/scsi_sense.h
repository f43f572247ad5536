// Sense data as a SCSI device returns it after CHECK CONDITION. The bytes come
// from the device (or a bridge's firmware): the parser trusts no length field
// and reads nothing beyond the span it is given. What a protocol carried over
// SCSI puts into the sense (SAT's ATA registers) is that protocol's to read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace sgio {

inline constexpr std::uint8_t kSenseKeyNoSense = 0x0;
inline constexpr std::uint8_t kSenseKeyRecoveredError = 0x1;
inline constexpr std::uint8_t kSenseKeyNotReady = 0x2;
inline constexpr std::uint8_t kSenseKeyIllegalRequest = 0x5;
inline constexpr std::uint8_t kSenseKeyAbortedCommand = 0xB;

// ASC 0x20: INVALID COMMAND OPERATION CODE.
inline constexpr std::uint8_t kAscInvalidOpcode = 0x20;

// The header and the largest additional length.
inline constexpr std::size_t kLongestSense = 8 + 255;

struct SenseData {
  bool descriptorFormat = false;  // response code 0x72/0x73, else fixed 0x70/0x71
  bool deferred = false;          // 0x71/0x73: about an earlier command, not this one
  bool valid = false;             // fixed format: the VALID bit (the INFORMATION field holds something)
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  // The sense as far as it claims itself (header plus additional length),
  // never more than was written. Held in place: reading a command's answer
  // allocates nothing.
  std::span<const std::uint8_t> Bytes() const { return std::span(storage).first(length); }
  std::array<std::uint8_t, kLongestSense> storage{};
  std::size_t length = 0;
};

// Nothing when the bytes are not sense data (too short, or a response code
// other than 0x70 to 0x73).
std::optional<SenseData> ParseSense(std::span<const std::uint8_t> sense);

// The first descriptor of type `code` and at least `size` bytes in
// descriptor-format sense, whole (type, additional length and its bytes);
// nothing in fixed-format sense. The walk stops at a descriptor cut short.
std::optional<std::span<const std::uint8_t>> FindDescriptor(const SenseData& sense, std::uint8_t code,
                                                            std::size_t size);

// The errno a sense stands for, when the command failed with it: EOPNOTSUPP
// for ILLEGAL REQUEST, EBUSY for NOT READY, EIO for the rest and for sense
// about an earlier command.
int SenseErrno(const SenseData& sense);

// ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE: the device does not know
// the command at all (another form of it may be known).
bool InvalidOpcode(const SenseData& sense);

}  // namespace sgio
