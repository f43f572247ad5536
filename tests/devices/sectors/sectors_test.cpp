/*
 * Checks the sector building in drive_facts. NvmeHealthAttributes turns a 512-byte NVMe health log
 * into SMART-style attribute entries. SynthesizeSectors turns DriveFacts into IDENTIFY,
 * attribute-data and threshold sectors, or into a fault message when something will not fit. The
 * log tests start from NoisyLog, where every byte the table should not read is 0xEE, so a wrong
 * offset shows up as a wrong value. The sector tests read results back with their own
 * little-endian helpers (Word, AtaText, Words100, SumMod256) instead of trusting the code under
 * test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "devices/sectors/drive_facts.h"

namespace {

using sectors::AttributeFact;
using sectors::DriveFacts;
using sectors::kLargestRaw;
using sectors::NvmeHealthAttributes;
using sectors::SectorBytes;
using sectors::SynthesizeSectors;
namespace nvme = sectors::nvme_health;

using Log = std::array<std::uint8_t, 512>;

constexpr std::uint64_t kTwo32 = std::uint64_t{1} << 32;
// The first value that no longer fits in 48 bits. Both the counter and capacity tests use it as
// the first refused or saturated value.
constexpr std::uint64_t kTwo48 = std::uint64_t{1} << 48;

// A 128-bit counter as two halves.
struct Counter {
  // `low` holds the less significant 64 bits; PutCounter lays it down first.
  std::uint64_t low = 0, high = 0;
};

// Writes `width` bytes with the least significant byte first. For example, 314 (0x13A) with width
// 2 becomes 0x3A then 0x01.
void PutLe(std::uint8_t* at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Lays down 16 bytes: low half at `offset`, high half at `offset + 8`.
void PutCounter(Log& log, std::size_t offset, Counter c) {
  PutLe(log.data() + offset, c.low, 8);
  PutLe(log.data() + offset + 8, c.high, 8);
}

// Every byte the table does not read is set, so that a wrong offset shows.
Log NoisyLog() {
  // Starts every byte at 0xEE, then zeroes only the fields the table reads. Any read outside those
  // fields therefore picks up 0xEE.
  Log log;
  log.fill(0xEE);
  for (std::size_t offset : {nvme::kDataUnitsRead, nvme::kDataUnitsWritten, nvme::kPowerCycles, nvme::kPowerOnHours,
                             nvme::kUnsafeShutdowns, nvme::kMediaErrors})
    PutCounter(log, offset, {});
  PutLe(log.data() + nvme::kCompositeTemperature, 0, 2);
  log[nvme::kAvailableSpare] = log[nvme::kSpareThreshold] = log[nvme::kPercentageUsed] = 0;
  return log;
}

// Returns the first entry with that id, or nullptr when there is none; the temperature test relies
// on nullptr for 0 K.
const AttributeFact* Find(const std::vector<AttributeFact>& attributes, int id) {
  const auto it =
      std::find_if(attributes.begin(), attributes.end(), [id](const AttributeFact& a) { return a.id == id; });
  return it == attributes.end() ? nullptr : &*it;
}

// Keeps the table's order, so comparing Ids() against a sorted list also checks the ascending
// order.
std::vector<int> Ids(const std::vector<AttributeFact>& attributes) {
  std::vector<int> ids;
  for (const AttributeFact& a : attributes) ids.push_back(a.id);
  return ids;
}

TEST(NvmeHealthTable, EveryFieldOfTheLogInAscendingIdOrder) {
  Log log = NoisyLog();
  // 273 + 41 K must come out as raw 41 in entry 194.
  PutLe(log.data() + nvme::kCompositeTemperature, 273 + 41, 2);
  log[nvme::kAvailableSpare] = 97;
  log[nvme::kSpareThreshold] = 10;
  log[nvme::kPercentageUsed] = 3;
  PutCounter(log, nvme::kDataUnitsRead, {.low = 1234});
  PutCounter(log, nvme::kDataUnitsWritten, {.low = 5678});
  PutCounter(log, nvme::kPowerCycles, {.low = 12});
  PutCounter(log, nvme::kPowerOnHours, {.low = 3456});
  PutCounter(log, nvme::kUnsafeShutdowns, {.low = 7});
  PutCounter(log, nvme::kMediaErrors, {.low = 2});

  struct Expected {
    int id, flags, value, worst;
    std::uint64_t raw;
    int threshold;
  };
  // Entries come in ascending id order with value and worst at 100, except 231 and 232. Entry
  // 231's value is 100 minus the percentage used (100 − 3 = 97) and its raw is the percentage
  // used. Entry 232 carries the spare as value and raw, and the spare threshold as its threshold;
  // it alone has flags 0x33. Data units are multiplied by 1000 in the raw value (5678 becomes
  // 5678000).
  const std::vector<Expected> expected = {
      {.id = 9, .flags = 0x32, .value = 100, .worst = 100, .raw = 3456, .threshold = 0},
      {.id = 12, .flags = 0x32, .value = 100, .worst = 100, .raw = 12, .threshold = 0},
      {.id = 187, .flags = 0x32, .value = 100, .worst = 100, .raw = 2, .threshold = 0},
      {.id = 192, .flags = 0x32, .value = 100, .worst = 100, .raw = 7, .threshold = 0},
      {.id = 194, .flags = 0x32, .value = 100, .worst = 100, .raw = 41, .threshold = 0},
      {.id = 231, .flags = 0x32, .value = 97, .worst = 97, .raw = 3, .threshold = 0},
      {.id = 232, .flags = 0x33, .value = 97, .worst = 97, .raw = 97, .threshold = 10},
      {.id = 241, .flags = 0x32, .value = 100, .worst = 100, .raw = 5678 * 1000, .threshold = 0},
      {.id = 242, .flags = 0x32, .value = 100, .worst = 100, .raw = 1234 * 1000, .threshold = 0},
  };
  const std::vector<AttributeFact> attributes = NvmeHealthAttributes(log);
  ASSERT_EQ(attributes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    const AttributeFact& a = attributes[i];
    EXPECT_EQ(a.id, expected[i].id);
    EXPECT_EQ(a.flags, expected[i].flags);
    EXPECT_EQ(a.value, expected[i].value);
    EXPECT_EQ(a.worst, expected[i].worst);
    EXPECT_EQ(a.raw, expected[i].raw);
    EXPECT_EQ(a.threshold, expected[i].threshold);
    EXPECT_EQ(a.reserved, 0);
  }
}

TEST(NvmeHealthTable, CountersAreWholeTo48BitsAndSaturateBeyond) {
  struct Case {
    const char* name;
    Counter counter;
    std::uint64_t count;  // raw of 9, 12, 187, 192
    std::uint64_t units;  // raw of 241, 242
  };
  // The largest unit count whose ×1000 still fits in kLargestRaw.
  const std::uint64_t mostUnits = kLargestRaw / 1000;
  // Counts saturate at kLargestRaw once past it. Units saturate one step earlier, since (mostUnits
  // + 1) × 1000 overflows the limit. Any nonzero high half saturates both, even when the low half
  // is small.
  const Case cases[] = {
      {.name = "zero", .counter = {}, .count = 0, .units = 0},
      {.name = "past 32 bits", .counter = {.low = kTwo32 + 5}, .count = kTwo32 + 5, .units = (kTwo32 + 5) * 1000},
      {.name = "most units", .counter = {.low = mostUnits}, .count = mostUnits, .units = mostUnits * 1000},
      {.name = "one unit more", .counter = {.low = mostUnits + 1}, .count = mostUnits + 1, .units = kLargestRaw},
      {.name = "48 bits", .counter = {.low = kLargestRaw}, .count = kLargestRaw, .units = kLargestRaw},
      {.name = "past 48 bits", .counter = {.low = kTwo48}, .count = kLargestRaw, .units = kLargestRaw},
      {.name = "64 bits", .counter = {.low = UINT64_MAX}, .count = kLargestRaw, .units = kLargestRaw},
      {.name = "past 64 bits", .counter = {.low = 0, .high = 1}, .count = kLargestRaw, .units = kLargestRaw},
      {.name = "top bit",
       .counter = {.low = 1, .high = std::uint64_t{1} << 63},
       .count = kLargestRaw,
       .units = kLargestRaw},
  };
  struct Field {
    std::size_t offset;
    int id;
    bool units;
  };
  const Field fields[] = {{nvme::kPowerOnHours, 9, false},      {nvme::kPowerCycles, 12, false},
                          {nvme::kMediaErrors, 187, false},     {nvme::kUnsafeShutdowns, 192, false},
                          {nvme::kDataUnitsWritten, 241, true}, {nvme::kDataUnitsRead, 242, true}};
  for (const Case& c : cases) {
    for (const Field& f : fields) {
      SCOPED_TRACE(std::string(c.name) + ", attribute " + std::to_string(f.id));
      Log log = NoisyLog();
      PutCounter(log, f.offset, c.counter);
      const auto attributes = NvmeHealthAttributes(log);
      for (const Field& other : fields) {
        const AttributeFact* a = Find(attributes, other.id);
        ASSERT_NE(a, nullptr);
        // Only the field written carries the case's value. The other five, zeroed by NoisyLog,
        // must read 0, which catches a write landing at a neighbour's offset.
        EXPECT_EQ(a->raw, &other == &f ? (f.units ? c.units : c.count) : 0u) << "attribute " << other.id;
      }
    }
  }
}

TEST(NvmeHealthTable, CompositeTemperatureInWholeDegreesClampedAndNoneAtZeroKelvin) {
  struct Case {
    unsigned kelvin;
    int celsius;  // -1: no entry 194
  };
  // 0 K means no reading, and entry 194 is left out altogether. Otherwise celsius is kelvin − 273,
  // floored at 0 (both 1 K and 272 K give 0) and capped at 255 (528 K gives 255, as does
  // everything above).
  for (const Case& c : {Case{0, -1}, Case{1, 0}, Case{272, 0}, Case{273, 0}, Case{274, 1}, Case{273 + 41, 41},
                        Case{528, 255}, Case{529, 255}, Case{0xFFFF, 255}}) {
    SCOPED_TRACE(c.kelvin);
    Log log = NoisyLog();
    PutLe(log.data() + nvme::kCompositeTemperature, c.kelvin, 2);
    const auto attributes = NvmeHealthAttributes(log);
    const AttributeFact* t = Find(attributes, 194);
    if (c.celsius < 0) {
      EXPECT_EQ(t, nullptr);
      EXPECT_EQ(Ids(attributes), (std::vector<int>{9, 12, 187, 192, 231, 232, 241, 242}));
      continue;
    }
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->raw, static_cast<std::uint64_t>(c.celsius));  // byte 0 only: bytes 1 to 5 are zero
    EXPECT_EQ(t->value, 100);
    EXPECT_EQ(t->worst, 100);
    EXPECT_EQ(Ids(attributes), (std::vector<int>{9, 12, 187, 192, 194, 231, 232, 241, 242}));
  }
}

TEST(NvmeHealthTable, LifeLeftAndSpare) {
  struct Case {
    int used, lifeLeft, spare, threshold;
  };
  // Life left is 100 minus used, never below 0 (used 110 or 255 both give 0). Spare and threshold
  // are copied unchanged, even at 255.
  for (const Case& c : {Case{.used = 0, .lifeLeft = 100, .spare = 100, .threshold = 10},
                        Case{.used = 46, .lifeLeft = 54, .spare = 43, .threshold = 0},
                        Case{.used = 100, .lifeLeft = 0, .spare = 5, .threshold = 5},
                        Case{.used = 110, .lifeLeft = 0, .spare = 0, .threshold = 10},
                        Case{.used = 255, .lifeLeft = 0, .spare = 255, .threshold = 255}}) {
    SCOPED_TRACE(c.used);
    Log log = NoisyLog();
    log[nvme::kPercentageUsed] = static_cast<std::uint8_t>(c.used);
    log[nvme::kAvailableSpare] = static_cast<std::uint8_t>(c.spare);
    log[nvme::kSpareThreshold] = static_cast<std::uint8_t>(c.threshold);
    const auto attributes = NvmeHealthAttributes(log);
    const AttributeFact* life = Find(attributes, 231);
    const AttributeFact* spare = Find(attributes, 232);
    ASSERT_TRUE(life && spare);
    EXPECT_EQ(life->value, c.lifeLeft);
    EXPECT_EQ(life->worst, c.lifeLeft);
    EXPECT_EQ(life->raw, static_cast<std::uint64_t>(c.used));
    EXPECT_EQ(life->threshold, 0);
    EXPECT_EQ(spare->value, c.spare);
    EXPECT_EQ(spare->worst, c.spare);
    EXPECT_EQ(spare->raw, static_cast<std::uint64_t>(c.spare));
    EXPECT_EQ(spare->threshold, c.threshold);
  }
}

// Word `word` is little-endian, from bytes 2·word and 2·word+1.
unsigned Word(const SectorBytes& s, int word) { return s[2 * word] | s[2 * word + 1] << 8; }

// IDENTIFY strings keep each pair's first character in the high byte, so each word is read high
// byte first. Words 27 to 46 give the 40 model characters.
std::string AtaText(const SectorBytes& s, int firstWord, int words) {
  std::string text;
  for (int w = firstWord; w < firstWord + words; ++w) {
    text.push_back(static_cast<char>(s[2 * w + 1]));
    text.push_back(static_cast<char>(s[2 * w]));
  }
  return text;
}

// A sector whose checksum byte is right sums to 0 mod 256 over all 512 bytes.
unsigned SumMod256(const SectorBytes& s) { return std::accumulate(s.begin(), s.end(), 0u) & 0xFF; }

// Capacity in words 100 to 103, least significant word first. The loop starts at 103 and shifts
// each lower word in beneath it.
std::uint64_t Words100(const SectorBytes& s) {
  std::uint64_t sectors = 0;
  for (int w = 103; w >= 100; --w) sectors = sectors << 16 | Word(s, w);
  return sectors;
}

// A drive that fits every limit; each test changes only what it checks.
DriveFacts SomeDrive() {
  DriveFacts facts;
  facts.model = "Model";
  facts.serial = "Serial";
  facts.firmware = "FW";
  facts.sectors = 1000;
  return facts;
}

TEST(SectorSynthesis, IdentityOfFullWidthAndOneCharacterTooMany) {
  DriveFacts facts = SomeDrive();
  // Model, serial and firmware are each exactly as long as their field, so the case adds no
  // padding.
  facts.model = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";  // 40
  facts.serial = "S0123456789012345678";                     // 20
  // A byte above 0x7F must pass into the field unchanged.
  facts.firmware =
      "\xE9"
      "1234567";  // 8, a Latin-1 byte among them
  facts.sectors = 0x123456789AB;
  const auto reading = SynthesizeSectors(facts);
  ASSERT_TRUE(reading.image) << reading.fault;
  const SectorBytes& id = reading.image->identify;
  EXPECT_EQ(AtaText(id, 27, 20), facts.model);
  EXPECT_EQ(AtaText(id, 10, 10), facts.serial);
  EXPECT_EQ(AtaText(id, 23, 4), facts.firmware);
  // Words 60 and 61 stop at 0x0FFFFFFF even though the capacity here is larger; only words 100 to
  // 103 hold the full count.
  EXPECT_EQ(Word(id, 60) | Word(id, 61) << 16, 0x0FFFFFFFu);
  EXPECT_EQ(Words100(id), facts.sectors);
  EXPECT_TRUE(Word(id, 83) & 1 << 10);
  EXPECT_EQ(SumMod256(id), 0u);

  struct Case {
    std::string DriveFacts::*field;
    const char* fault;
  };
  // One extra character in any single field refuses the whole image, and the message gives both
  // lengths.
  for (const Case& c : {Case{&DriveFacts::model, "model holds 41 characters; its IDENTIFY field holds 40"},
                        Case{&DriveFacts::serial, "serial holds 21 characters; its IDENTIFY field holds 20"},
                        Case{&DriveFacts::firmware, "firmware holds 9 characters; its IDENTIFY field holds 8"}}) {
    DriveFacts tooLong = facts;
    (tooLong.*c.field) += "x";
    const auto refused = SynthesizeSectors(tooLong);
    EXPECT_FALSE(refused.image);
    EXPECT_EQ(refused.fault, c.fault);
  }
}

TEST(SectorSynthesis, CapacityTo48Bits) {
  struct Case {
    std::uint64_t sectors, words60;
  };
  // Words 60 and 61 hold the capacity up to 0x0FFFFFFF and that value above it. Words 100 to 103
  // hold the full count up to kLargestRaw; kTwo48 below is refused.
  for (const Case& c : {Case{0x0FFFFFFF, 0x0FFFFFFF}, Case{0x10000000, 0x0FFFFFFF}, Case{kLargestRaw, 0x0FFFFFFF}}) {
    DriveFacts facts = SomeDrive();
    facts.sectors = c.sectors;
    const auto reading = SynthesizeSectors(facts);
    ASSERT_TRUE(reading.image) << reading.fault;
    EXPECT_EQ(Word(reading.image->identify, 60) | Word(reading.image->identify, 61) << 16, c.words60);
    EXPECT_EQ(Words100(reading.image->identify), c.sectors);
  }
  DriveFacts beyond = SomeDrive();
  beyond.sectors = kTwo48;
  const auto refused = SynthesizeSectors(beyond);
  EXPECT_FALSE(refused.image);
  EXPECT_EQ(refused.fault, "a capacity of 281474976710656 sectors, beyond the 48 bits of IDENTIFY");
}

TEST(SectorSynthesis, AGivenIdentifySectorIsUsedAsItIs) {
  DriveFacts facts = SomeDrive();
  std::array<std::uint8_t, 512> own;
  // Used byte for byte: neither the checksum nor the capacity beyond 48 bits nor the 60-character
  // model is checked once an IDENTIFY sector is given.
  for (std::size_t i = 0; i < own.size(); ++i) own[i] = static_cast<std::uint8_t>(i * 7 + 3);  // checksum not right
  facts.identify = own;
  facts.model = std::string(60, 'M');  // ignored along with the other identity fields
  facts.sectors = kTwo48;
  const auto reading = SynthesizeSectors(facts);
  ASSERT_TRUE(reading.image) << reading.fault;
  EXPECT_EQ(reading.image->identify, own);
}

TEST(SectorSynthesis, AttributeEntriesThresholdsAndStatus) {
  DriveFacts facts = SomeDrive();
  facts.revision = 16;
  // Thirty entries, the most the sector holds. Every field differs from entry to entry, so an
  // entry shifted by a byte or a slot shows up.
  for (int i = 0; i < 30; ++i)
    facts.attributes.push_back({.id = static_cast<std::uint8_t>(i + 1),
                                .flags = static_cast<std::uint16_t>(0x0100 + i),
                                .value = static_cast<std::uint8_t>(100 + i),
                                .worst = static_cast<std::uint8_t>(50 + i),
                                .raw = kLargestRaw - static_cast<std::uint64_t>(i),
                                .threshold = static_cast<std::uint8_t>(i),
                                .reserved = static_cast<std::uint8_t>(200 + i)});
  facts.status.extendedPollMinutes = 300;
  facts.status.errorLogging = true;
  const auto reading = SynthesizeSectors(facts);
  ASSERT_TRUE(reading.image) << reading.fault;
  const SectorBytes& d = reading.image->data;
  const SectorBytes& t = reading.image->thresholds;
  EXPECT_EQ(Word(d, 0), 16u);
  EXPECT_EQ(Word(t, 0), 16u);
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    const AttributeFact& a = facts.attributes[i];
    // Entry i starts at byte 2 + 12i. It holds id, two-byte flags, value, worst, a six-byte
    // little-endian raw at bytes 5 to 10, and reserved at byte 11.
    const std::uint8_t* e = d.data() + 2 + 12 * i;
    std::uint64_t raw = 0;
    for (int b = 5; b >= 0; --b) raw = raw << 8 | e[5 + b];
    EXPECT_EQ(e[0], a.id);
    EXPECT_EQ(e[1] | e[2] << 8, a.flags);
    EXPECT_EQ(e[3], a.value);
    EXPECT_EQ(e[4], a.worst);
    EXPECT_EQ(raw, a.raw);
    EXPECT_EQ(e[11], a.reserved);
    // The threshold sector uses the same 12-byte stride, with id at byte 2 + 12i and threshold
    // right after it.
    EXPECT_EQ(t[2 + 12 * i], a.id);
    EXPECT_EQ(t[3 + 12 * i], a.threshold);
  }
  EXPECT_EQ(d[373], 0xFF);  // 255 minutes or more: the word at 375 holds them
  EXPECT_EQ(d[375] | d[376] << 8, 300);
  // Byte 370 is 1 because errorLogging is set.
  EXPECT_EQ(d[370], 1);
  EXPECT_EQ(SumMod256(d), 0u);
  EXPECT_EQ(SumMod256(t), 0u);
}

TEST(SectorSynthesis, WhatTheAttributeSectorsCannotHold) {
  DriveFacts tooMany = SomeDrive();
  // Thirty-one default entries: the count alone is enough to refuse.
  tooMany.attributes.resize(31);
  const auto refused = SynthesizeSectors(tooMany);
  EXPECT_FALSE(refused.image);
  EXPECT_EQ(refused.fault, "31 attributes; the sector holds 30");

  DriveFacts wideRaw = SomeDrive();
  // A raw value of 2^48 is refused, and the message names the attribute's id.
  wideRaw.attributes.push_back({.id = 9, .raw = kTwo48});
  const auto tooWide = SynthesizeSectors(wideRaw);
  EXPECT_FALSE(tooWide.image);
  EXPECT_EQ(tooWide.fault, "attribute 9 has the raw value 281474976710656, beyond the 48 bits of its entry");
}

}  // namespace
