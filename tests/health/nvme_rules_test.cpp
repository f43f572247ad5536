// The NVMe rules: every critical warning bit, the spare at and below its
// threshold, the percentage used and the media errors.
#include <gtest/gtest.h>

#include "health/verdict.h"

namespace {

using health::Level;

// Only the health log is set, with no attributes or thresholds, so every reason in these tests
// comes from the NVMe log rules.
health::DriveReading Nvme(health::NvmeLog log) {
  health::DriveReading d;
  d.nvme = true;
  d.nvmeLog = log;
  return d;
}

// No warning bits, spare 100 against a threshold of 10 and 3 % used, with other fields left at
// their defaults; the first LogFacts case shows it yields no reasons, so each case that starts
// from it changes a single fact.
constexpr health::NvmeLog kHealthy{.availableSpare = 100, .spareThreshold = 10, .percentageUsed = 3};

TEST(NvmeRules, EachCriticalWarningBit) {
  const struct {
    unsigned bit;
    Level level;
    const char* text;
  } cases[] = {
      {0, Level::kFailing, "critical warning: available spare is below its threshold"},
      {1, Level::kWarning, "critical warning: temperature is outside a threshold"},
      {2, Level::kFailing, "critical warning: reliability is degraded by media or internal errors"},
      {3, Level::kFailing, "critical warning: media are read-only"},
      {4, Level::kFailing, "critical warning: volatile memory backup has failed"},
      {5, Level::kWarning, "critical warning: persistent memory region is unreliable"},
      {6, Level::kWarning, "critical warning: bit 6 is set"},
      {7, Level::kWarning, "critical warning: bit 7 is set"},
  };
  for (const auto& c : cases) {
    health::NvmeLog log = kHealthy;
    // Exactly one bit per case, e.g. bit 3 gives 0x08, so the single reason expected can only come
    // from that bit.
    log.criticalWarning = static_cast<std::uint8_t>(1u << c.bit);
    const health::Judgement j = health::Judge(Nvme(log));
    ASSERT_EQ(j.reasons.size(), 1u) << "bit " << c.bit;
    // A critical warning names no attribute.
    EXPECT_EQ(j.reasons[0], (health::Reason{c.level, std::nullopt, c.text}));
    // The verdict follows the level of the one reason: a failing reason makes the drive failing, a
    // warning makes it warning.
    EXPECT_EQ(j.verdict, c.level == Level::kFailing ? health::Verdict::kFailing : health::Verdict::kWarning);
  }
  health::NvmeLog all = kHealthy;
  // With all eight bits set each bit adds its own reason; none are merged or dropped.
  all.criticalWarning = 0xFF;
  EXPECT_EQ(health::Judge(Nvme(all)).reasons.size(), 8u);
}

TEST(NvmeRules, LogFacts) {
  const struct {
    health::NvmeLog log;
    std::vector<health::Reason> reasons;
  } cases[] = {
      {kHealthy, {}},
      {{.availableSpare = 3, .spareThreshold = 10},
       {{Level::kFailing, 232u, "available spare 3 % is below the drive's threshold of 10 %"}}},
      {{.availableSpare = 10, .spareThreshold = 10}, {}},  // equal is not below
      {{.availableSpare = 9, .spareThreshold = 10},
       {{Level::kFailing, 232u, "available spare 9 % is below the drive's threshold of 10 %"}}},
      {{.availableSpare = 0, .spareThreshold = 0}, {}},
      {{.availableSpare = 100, .spareThreshold = 10, .percentageUsed = 99}, {}},
      {{.availableSpare = 100, .spareThreshold = 10, .percentageUsed = 100},
       {{Level::kWarning, 231u, "100 % of the drive's rated life used"}}},
      {{.availableSpare = 100, .spareThreshold = 10, .percentageUsed = 255},
       {{Level::kWarning, 231u, "255 % of the drive's rated life used"}}},
      {{.availableSpare = 100, .spareThreshold = 10, .mediaErrors = 1},
       {{Level::kWarning, 187u, "1 media and data integrity error"}}},
      {{.availableSpare = 100, .spareThreshold = 10, .mediaErrors = 1ull << 40},
       {{Level::kWarning, 187u, "1099511627776 media and data integrity errors"}}},
  };
  // Cases show the spare fails only when strictly below its threshold (9 of 10 fails, 10 of 10
  // does not), 0 of 0 says nothing, life used warns from 100 on, and 2^40 media errors print in
  // full.
  for (const auto& c : cases) {
    const health::Judgement j = health::Judge(Nvme(c.log));
    EXPECT_EQ(j.reasons, c.reasons) << "spare " << int(c.log.availableSpare) << " used " << int(c.log.percentageUsed);
  }
}

// The health log judges an NVMe drive, not the ATA rules over the entries it
// was synthesized into: the spare at its threshold is at the synthesized
// entry's threshold, which the ATA rule would call failing.
TEST(NvmeRules, SynthesizedEntriesAreNotJudgedAsAta) {
  // Spare 10 equals its threshold of 10, so the NVMe rule, which needs below, gives no reason.
  health::DriveReading d = Nvme({.availableSpare = 10, .spareThreshold = 10});
  // Entry 232 has the pre-failure bit (0x0033) and value 10 at threshold 10, which the ATA rule
  // would call failing, so an OK verdict proves the entries were not judged as ATA.
  d.attributes = {{.id = 232, .flags = 0x0033, .value = 10, .worst = 10, .raw = {10}},
                  {.id = 187, .flags = 0x0032, .value = 100, .worst = 100, .raw = {0, 0, 0, 0, 0, 0}}};
  d.thresholds = {{.id = 232, .threshold = 10}, {.id = 187, .threshold = 0}};
  EXPECT_EQ(health::Judge(d).verdict, health::Verdict::kOk);
}

}  // namespace
