// The reading's entries from the sectors' bytes, and an NVMe drive's log back
// from the entries the device layer synthesized it into.
#include "health/sector_entries.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "common/little_endian.h"
#include "devices/sectors/drive_facts.h"
#include "health/nvme_from_entries.h"
#include "health/verdict.h"

namespace {

TEST(SectorEntries, AttributesAndThresholdsByteForByte) {
  // Two entries as the sectors hold them from byte 2 on.
  const std::vector<std::uint8_t> data = {5,   0x33, 0x01, 97, 95, 0x08, 0x00, 0x00, 0x00, 0x07, 0x00, 0xEE,  //
                                          194, 0x22, 0x00, 60, 40, 0x26, 0x00, 0x14, 0x00, 0x35, 0x00, 0x00,  //
                                          1,   2,    3,    4,  5,  6,    7,    8,    9,    10,   11,   12};
  const std::vector<health::Attribute> a = health::AttributesFromSector(data, 2);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].id, 5);
  EXPECT_EQ(a[0].flags, 0x0133);
  EXPECT_EQ(a[0].value, 97);
  EXPECT_EQ(a[0].worst, 95);
  EXPECT_EQ(health::RawValue(a[0]), 0x0007'0000'0008u);
  EXPECT_EQ(a[1].raw, (std::array<std::uint8_t, 6>{0x26, 0, 0x14, 0, 0x35, 0}));
  // A count beyond the bytes stops at their end.
  EXPECT_EQ(health::AttributesFromSector(data, 300).size(), 3u);
  const std::vector<health::Threshold> t = health::ThresholdsFromSector(data);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[1].id, 194);
  EXPECT_EQ(t[1].threshold, 0x22);
  // The module's copy runs on past the sector's 30 entries: no thresholds there.
  std::vector<std::uint8_t> copy(3072, 0);
  copy[12 * 29] = 9;
  copy[12 * 30] = 5;
  copy[12 * 30 + 1] = 200;
  const std::vector<health::Threshold> sector = health::ThresholdsFromSector(copy);
  ASSERT_EQ(sector.size(), 30u);
  EXPECT_EQ(sector[29].id, 9);
}

// The log facts survive the synthesis into entries: the verdict from the
// entries equals the verdict from the log.
TEST(NvmeFromEntries, TheSynthesizedEntriesGiveTheLogBack) {
  const struct {
    std::uint8_t spare, threshold, used;
    std::uint64_t mediaErrors;
  } cases[] = {{100, 10, 3, 0}, {3, 10, 110, 5}, {10, 10, 255, 0}, {0, 0, 100, 1ull << 50}};
  for (const auto& c : cases) {
    std::array<std::uint8_t, 512> log{};
    log[sectors::nvme_health::kAvailableSpare] = c.spare;
    log[sectors::nvme_health::kSpareThreshold] = c.threshold;
    log[sectors::nvme_health::kPercentageUsed] = c.used;
    common::PutLe(log.data() + sectors::nvme_health::kMediaErrors, c.mediaErrors, 8);
    health::DriveReading d;
    d.nvme = true;
    for (const sectors::AttributeFact& f : sectors::NvmeHealthAttributes(log)) {
      health::Attribute a{.id = f.id, .flags = f.flags, .value = f.value, .worst = f.worst};
      common::PutLe(a.raw.data(), f.raw, health::kRawSize);
      d.attributes.push_back(a);
      d.thresholds.push_back({.id = f.id, .threshold = f.threshold});
    }
    const health::NvmeLog got = health::NvmeLogFromEntries(d, 0x04);
    EXPECT_EQ(got.criticalWarning, 0x04);
    EXPECT_EQ(got.availableSpare, c.spare);
    EXPECT_EQ(got.spareThreshold, c.threshold);
    EXPECT_EQ(got.percentageUsed, c.used);
    // The entry's raw value saturates at 48 bits; zero stays zero.
    EXPECT_EQ(got.mediaErrors, std::min<std::uint64_t>(c.mediaErrors, 0xFFFF'FFFF'FFFFu));
  }
}

}  // namespace
