// Builders for the 512-byte sectors a drive returns, for every test that plays a
// drive: IDENTIFY, SMART READ DATA and READ THRESHOLDS with chosen contents, and
// patterned sectors for tests that only follow bytes through.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <numeric>
#include <string>

#include "common/sector_checksum.h"

namespace corva_test {

using Sector = std::array<std::uint8_t, 512>;

// ATA keeps two characters per 16-bit word, the first in the high byte.
inline void PutAtaString(Sector& s, int firstWord, int words, std::string text) {
  text.resize(2 * words, ' ');
  for (int i = 0; i < words; ++i) {
    s[2 * (firstWord + i)] = static_cast<std::uint8_t>(text[2 * i + 1]);
    s[2 * (firstWord + i) + 1] = static_cast<std::uint8_t>(text[2 * i]);
  }
}

// A SMART sector's last byte makes all its bytes sum to 0 mod 256, as a drive sends it.
inline void Seal(Sector& s) { s[511] = common::SectorChecksum(s); }

// The bytes added one at a time: the plain rule, to check the code's own sum against.
inline unsigned SumMod256(const Sector& s) { return std::accumulate(s.begin(), s.end(), 0u) & 0xFF; }

inline Sector IdentifySector(const std::string& model, const std::string& serial, const std::string& firmware,
                             std::uint32_t sectors) {
  Sector s{};
  PutAtaString(s, 10, 10, serial);
  PutAtaString(s, 23, 4, firmware);
  PutAtaString(s, 27, 20, model);
  for (int i = 0; i < 4; ++i) s[120 + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
  return s;
}

struct Attribute {
  int id, value, raw0;
};

inline Sector DataSector(std::initializer_list<Attribute> attributes) {
  Sector s{};
  s[0] = 16;  // revision
  int i = 0;
  for (const Attribute& a : attributes) {
    std::uint8_t* e = s.data() + 2 + 12 * i++;
    e[0] = static_cast<std::uint8_t>(a.id);
    e[1] = 0x03;
    e[3] = static_cast<std::uint8_t>(a.value);
    e[4] = static_cast<std::uint8_t>(a.value);
    e[5] = static_cast<std::uint8_t>(a.raw0);
  }
  Seal(s);
  return s;
}

struct Threshold {
  int id, threshold;
};

inline Sector ThresholdSector(std::initializer_list<Threshold> thresholds) {
  Sector s{};
  s[0] = 16;
  int i = 0;
  for (const Threshold& t : thresholds) {
    s[2 + 12 * i] = static_cast<std::uint8_t>(t.id);
    s[3 + 12 * i++] = static_cast<std::uint8_t>(t.threshold);
  }
  Seal(s);
  return s;
}

// Byte i is seed + 7 i (no two neighbours alike, so a shifted copy shows), the
// last byte the checksum, or one more than it when `sealed` is false.
inline Sector PatternSector(std::uint8_t seed, bool sealed = true) {
  Sector s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(seed + i * 7);
  Seal(s);
  if (!sealed) ++s[511];
  return s;
}

}  // namespace corva_test
