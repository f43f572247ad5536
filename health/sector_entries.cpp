/*
 * Decodes packed 12-byte SMART entries. An attribute takes its id from byte 0, its little-endian
 * flags from bytes 1 and 2, its value and worst from bytes 3 and 4, and its raw bytes from byte 5
 * on. A threshold takes only bytes 0 and 1.
 */
#include "health/sector_entries.h"

#include <algorithm>

#include "common/little_endian.h"

namespace health {

std::vector<Attribute> AttributesFromSector(std::span<const std::uint8_t> entries, std::size_t count) {
  std::vector<Attribute> attributes;
  // Clamped to the whole entries the bytes hold: 100 bytes give at most 8 entries, whatever count
  // asks for.
  count = std::min(count, entries.size() / kEntrySize);
  attributes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = entries.data() + kEntrySize * i;
    Attribute a{
        .id = e[0], .flags = static_cast<std::uint16_t>(common::ReadLe(e + 1, 2)), .value = e[3], .worst = e[4]};
    std::copy(e + 5, e + 5 + kRawSize, a.raw.begin());
    attributes.push_back(a);
  }
  return attributes;
}

std::vector<Threshold> ThresholdsFromSector(std::span<const std::uint8_t> entries) {
  std::vector<Threshold> thresholds;
  thresholds.reserve(entries.size() / kEntrySize);
  // At most 360 bytes are walked, and the loop's bound drops a trailing partial entry, so 365
  // bytes still give 30 thresholds.
  entries = entries.first(std::min(entries.size(), kSectorEntries * kEntrySize));
  for (std::size_t at = 0; at + kEntrySize <= entries.size(); at += kEntrySize)
    thresholds.push_back({.id = entries[at], .threshold = entries[at + 1]});
  return thresholds;
}

}  // namespace health
