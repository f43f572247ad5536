/*
 * Turns DriveFacts into the IDENTIFY, SMART READ DATA and SMART READ THRESHOLDS sectors, and turns
 * an NVMe health log into SMART attribute entries. SynthesizeSectors first runs Unfit, which
 * reports the first fact too large for its field. Only if every fact fits does it copy the drive's
 * own IDENTIFY sector or build one, then fill the two SMART sectors from the attribute list and
 * status bytes. Each sector built here ends with SealSector, so any byte written after sealing is
 * left out of the checksum. NvmeHealthAttributes gives an attribute list that a caller can put in
 * DriveFacts before synthesizing.
 */
#include "devices/sectors/drive_facts.h"

#include <algorithm>
#include <string>

#include "common/little_endian.h"
#include "common/sector_checksum.h"

namespace sectors {
namespace {

// Writes the low `width` bytes of `value`, little-endian, starting at a byte offset, so offset +
// width must stay within the 512-byte sector.
void PutLe(SectorBytes& sector, std::size_t offset, std::uint64_t value, std::size_t width) {
  common::PutLe(sector.data() + offset, value, width);
}

// IDENTIFY word N sits at byte 2N, low byte first.
void PutWord(SectorBytes& sector, std::size_t word, std::uint64_t value) { PutLe(sector, 2 * word, value, 2); }

// ATA text: blank-padded, two characters to a word with the first in the high byte.
void PutAtaText(SectorBytes& sector, std::size_t firstWord, std::size_t fieldLength, const std::string& text) {
  // The field length counts characters, so each pass fills one word. For "ABC" in a 4-character
  // field the bytes become 'B','A',' ','C'. Text longer than the field is cut off here; Unfit
  // rejects such text before this runs.
  for (std::size_t i = 0; i < fieldLength; i += 2) {
    const win::BYTE first = i < text.size() ? static_cast<win::BYTE>(text[i]) : ' ';
    const win::BYTE second = i + 1 < text.size() ? static_cast<win::BYTE>(text[i + 1]) : ' ';
    sector[2 * firstWord + i] = second;
    sector[2 * firstWord + i + 1] = first;
  }
}

// The checksum is taken over the sector as it stands, so this must be the last write to it.
void SealSector(SectorBytes& sector) { sector[win::kSectorSize - 1] = common::SectorChecksum(sector); }

// The first fact the sectors cannot hold, or nothing.
std::optional<std::string> Unfit(const DriveFacts& facts) {
  // Text lengths and capacity only matter when IDENTIFY is built here. A drive's own sector is
  // copied unchanged, so these checks are skipped for it, while the attribute checks always run.
  if (!facts.identify) {
    const auto tooLong = [](const char* what, const std::string& text,
                            std::size_t field) -> std::optional<std::string> {
      if (text.size() <= field) return std::nullopt;
      return std::string(what) + " holds " + std::to_string(text.size()) + " characters; its IDENTIFY field holds " +
             std::to_string(field);
    };
    if (auto fault = tooLong("model", facts.model, kModelLength)) return fault;
    if (auto fault = tooLong("serial", facts.serial, kSerialLength)) return fault;
    if (auto fault = tooLong("firmware", facts.firmware, kFirmwareLength)) return fault;
    if (facts.sectors > kLargestRaw)
      return "a capacity of " + std::to_string(facts.sectors) + " sectors, beyond the 48 bits of IDENTIFY";
  }
  if (facts.attributes.size() > kAttributeSlots)
    return std::to_string(facts.attributes.size()) + " attributes; the sector holds " + std::to_string(kAttributeSlots);
  // Each raw value fills six bytes of its 12-byte entry, hence the 48-bit limit.
  for (const AttributeFact& a : facts.attributes)
    if (a.raw > kLargestRaw)
      return "attribute " + std::to_string(a.id) + " has the raw value " + std::to_string(a.raw) +
             ", beyond the 48 bits of its entry";
  return std::nullopt;
}

SectorBytes Identify(const DriveFacts& facts) {
  const std::uint64_t sectors = facts.sectors;
  SectorBytes s{};
  PutWord(s, 0, 0x0040);  // fixed, non-removable ATA device
  // Cylinders are sectors / (16 heads x 63 sectors), capped at 16383. For example, 1,000,000
  // sectors gives 992, and any drive past 16,514,064 sectors reports 16383.
  PutWord(s, 1, std::min<std::uint64_t>(sectors / (16 * 63), 16383));
  PutWord(s, 3, 16);
  PutWord(s, 6, 63);
  PutAtaText(s, 10, kSerialLength, facts.serial);
  PutWord(s, 21, 0);  // buffer size: unknown, as on every drive since ATA-4
  PutAtaText(s, 23, kFirmwareLength, facts.firmware);
  PutAtaText(s, 27, kModelLength, facts.model);
  PutWord(s, 49, 0x0300);  // LBA and DMA
  PutWord(s, 53, 0x0006);
  // Words 60-61 take the 28-bit count: a drive of 2^30 sectors shows 268,435,455 here, and its
  // full count goes into words 100-103 below.
  PutLe(s, 2 * 60, std::min(sectors, kLargest28BitCount), 4);
  PutWord(s, 80, 0x01F0);           // ATA/ATAPI-4 to ATA8-ACS
  PutWord(s, 82, 0x0001);           // SMART feature set supported
  PutWord(s, 83, 0x4000 | 0x0400);  // 48-bit addressing supported
  PutWord(s, 84, 0x4003);           // SMART error logging and self-test
  PutWord(s, 85, 0x0001);           // SMART enabled
  PutWord(s, 86, 0x0400);           // 48-bit addressing enabled
  PutWord(s, 87, 0x4003);
  PutLe(s, 2 * 100, sectors, 8);
  // RotationRate in health_facts reads this same word back.
  PutWord(s, kRotationRateWord, facts.rotation);
  s[510] = 0xA5;  // integrity word signature; its checksum byte follows
  SealSector(s);
  return s;
}

// Only the bytes the source has are written; the rest keep the zeros SmartSectors cleared them to.
void PutSmartStatus(const SmartStatusFacts& status, SectorBytes& data) {
  if (status.offlineStatus) data[362] = *status.offlineStatus;
  if (status.selfTestStatus) data[363] = *status.selfTestStatus;
  if (status.offlineSeconds) PutLe(data, 364, *status.offlineSeconds, 2);
  if (status.shortPollMinutes) data[372] = *status.shortPollMinutes;
  // For example, 300 minutes puts 255 at byte 373 and 300 in bytes 375-376, while 200 minutes puts
  // 200 at 373 and leaves the word zero.
  if (const auto minutes = status.extendedPollMinutes) {
    // A time of 255 minutes or more stands in the word at 375, its byte at 373 saying so.
    data[373] = win::BYTE(std::min<std::uint16_t>(*minutes, 0xFF));
    if (*minutes >= 0xFF) PutLe(data, 375, *minutes, 2);
  }
  if (status.conveyancePollMinutes) data[374] = *status.conveyancePollMinutes;
  if (status.offlineCapability) data[367] = *status.offlineCapability;
  if (status.smartCapability) PutLe(data, 368, *status.smartCapability, 2);
  if (status.errorLogging) data[370] = *status.errorLogging ? 1 : 0;
}

// Both sectors are cleared first, so unused attribute slots and unknown status bytes read as zero.
void SmartSectors(const DriveFacts& facts, SectorBytes& data, SectorBytes& thresholds) {
  data = {};
  thresholds = {};
  PutWord(data, 0, facts.revision);
  PutWord(thresholds, 0, facts.revision);
  for (std::size_t i = 0; i < facts.attributes.size(); ++i) {
    const AttributeFact& a = facts.attributes[i];
    // Entry i starts at byte 2 + 12i, so slot 29 begins at 350 and ends at 361. That is why 30
    // slots fit before the status bytes at 362.
    const std::size_t at = 2 + 12 * i;
    data[at] = thresholds[at] = a.id;
    PutLe(data, at + 1, a.flags, 2);
    data[at + 3] = a.value;
    data[at + 4] = a.worst;
    PutLe(data, at + 5, a.raw, 6);
    data[at + 11] = a.reserved;
    // The thresholds sector repeats the id at the same offset and puts the threshold in the byte
    // after it.
    thresholds[at + 1] = a.threshold;
  }
  PutSmartStatus(facts.status, data);
  // Sealing comes after PutSmartStatus so the status bytes are covered.
  SealSector(data);
  SealSector(thresholds);
}

// A 16-byte counter of the health log, saturating at what an entry's raw value holds.
std::uint64_t Counter(std::span<const std::uint8_t, 512> log, std::size_t offset) {
  // The upper 8 bytes of a counter being non-zero means a value beyond 64 bits, which saturates
  // just as a large 64-bit value does.
  const std::uint8_t* counter = log.data() + offset;
  if (std::any_of(counter + 8, counter + nvme_health::kCounterSize, [](std::uint8_t b) { return b != 0; }))
    return kLargestRaw;
  return std::min(common::ReadLe(counter, 8), kLargestRaw);
}

// Data units are thousands of 512-byte sectors.
std::uint64_t Sectors(std::uint64_t units) { return units > kLargestRaw / 1000 ? kLargestRaw : units * 1000; }

}  // namespace

// On a fault the image stays empty; on success the fault text stays empty.
SectorsReading SynthesizeSectors(const DriveFacts& facts) {
  SectorsReading reading;
  if (auto fault = Unfit(facts)) {
    reading.fault = std::move(*fault);
    return reading;
  }
  DriveSectors image;
  // A supplied sector is taken byte for byte and is not sealed again.
  image.identify = facts.identify ? *facts.identify : Identify(facts);
  SmartSectors(facts, image.data, image.thresholds);
  image.nvme = facts.nvme;
  reading.image = image;
  return reading;
}

std::vector<AttributeFact> NvmeHealthAttributes(std::span<const std::uint8_t, 512> log) {
  using namespace nvme_health;
  constexpr std::uint16_t kFlags = 0x0032;  // online, event count, self-preserving
  // Plain counters report value and worst as 100 with a zero threshold, so only the raw value
  // carries the reading.
  const auto counter = [](std::uint8_t id, std::uint64_t raw) {
    return AttributeFact{.id = id, .flags = kFlags, .value = 100, .worst = 100, .raw = raw};
  };
  std::vector<AttributeFact> attributes;
  // Nine entries at most; eight when the log gives no temperature.
  attributes.reserve(9);
  attributes.push_back(counter(9, Counter(log, kPowerOnHours)));
  attributes.push_back(counter(12, Counter(log, kPowerCycles)));
  attributes.push_back(counter(187, Counter(log, kMediaErrors)));
  attributes.push_back(counter(192, Counter(log, kUnsafeShutdowns)));
  // 0 K is the log's way of saying the drive has no temperature sensor.
  if (const auto kelvin = common::ReadLe(log.data() + kCompositeTemperature, 2); kelvin != 0)
    attributes.push_back(counter(194, std::clamp<std::uint64_t>(kelvin, 273, 273 + 255) - 273));
  // The percentage used may pass 100, so it is capped before subtracting. Used 7 gives a value of
  // 93; used 130 gives a value of 0 and a raw value of 130.
  const std::uint8_t used = log[kPercentageUsed];
  const auto lifeLeft = static_cast<std::uint8_t>(100 - std::min<std::uint8_t>(used, 100));
  attributes.push_back({.id = 231, .flags = kFlags, .value = lifeLeft, .worst = lifeLeft, .raw = used});
  const std::uint8_t spare = log[kAvailableSpare];
  // Prefailure: the spare falling to its threshold is what the drive calls failing.
  attributes.push_back({.id = 232,
                        .flags = kFlags | 0x0001,
                        .value = spare,
                        .worst = spare,
                        .raw = spare,
                        .threshold = log[kSpareThreshold]});
  // Units pass through Counter, then become sectors at 1000 each. A count above 281,474,976,710
  // units saturates at 2^48 - 1 rather than overflowing.
  attributes.push_back(counter(241, Sectors(Counter(log, kDataUnitsWritten))));
  attributes.push_back(counter(242, Sectors(Counter(log, kDataUnitsRead))));
  return attributes;
}

}  // namespace sectors
