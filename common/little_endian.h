// Little-endian numbers of any width up to 8 bytes, as ATA and NVMe lay them
// out, whatever the host's byte order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace common {

inline std::uint64_t ReadLe(const std::uint8_t* bytes, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

inline void PutLe(std::uint8_t* bytes, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace common
