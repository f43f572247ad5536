// The checksum of a 512-byte SMART sector: all its bytes sum to 0 mod 256, the
// last byte making it so. One place for the rule, for the sectors images make
// and for the sectors every drive returns.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace common {

inline constexpr std::size_t kSmartSectorSize = 512;

// Summed eight bytes at a time, in 16-bit lanes that cannot overflow
// (64 words x 2 x 255 < 65536): a refresh checks several sectors, and byte by
// byte that was a good part of the layer's own cost where instructions are
// dear (an emulated CPU).
inline std::uint8_t ByteSum(std::span<const std::uint8_t, kSmartSectorSize> sector) {
  constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
  std::uint64_t lanes = 0;
  for (std::size_t i = 0; i < kSmartSectorSize; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, sector.data() + i, sizeof word);
    lanes += (word & kEvenBytes) + (word >> 8 & kEvenBytes);
  }
  return static_cast<std::uint8_t>(lanes + (lanes >> 16) + (lanes >> 32) + (lanes >> 48));
}

inline bool SectorChecksumValid(std::span<const std::uint8_t, kSmartSectorSize> sector) { return ByteSum(sector) == 0; }

// The last byte that makes the sector's bytes sum to 0 mod 256.
inline std::uint8_t SectorChecksum(std::span<const std::uint8_t, kSmartSectorSize> sector) {
  return static_cast<std::uint8_t>(sector[kSmartSectorSize - 1] - ByteSum(sector));
}

}  // namespace common
