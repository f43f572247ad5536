// The verdict from its reasons: the worst of them, ok without one, unknown
// without SMART data unless the temperature warns.
#include "health/verdict.h"

#include <gtest/gtest.h>

namespace {

using health::Verdict;

// A rotating ATA drive that raises nothing. Both thresholds are 0, and 40 °C is under the limit of
// 60. Entry 9's raw bytes read little-endian as 0x2710, which is 10000.
health::DriveReading Ata() {
  health::DriveReading d;
  d.rotation = 7200;
  d.attributes = {{.id = 9, .flags = 0x0032, .value = 90, .worst = 90, .raw = {0x10, 0x27}},
                  {.id = 194, .flags = 0x0022, .value = 40, .worst = 30, .raw = {40}}};
  d.thresholds = {{.id = 9, .threshold = 0}, {.id = 194, .threshold = 0}};
  d.temperature = 40;
  return d;
}

TEST(Verdict, WorstOfTheReasons) {
  health::DriveReading d = Ata();
  EXPECT_EQ(health::Judge(d).verdict, Verdict::kOk);
  EXPECT_TRUE(health::Judge(d).reasons.empty());
  // 61 °C passes the rotating limit of 60, giving one warning.
  d.temperature = 61;
  EXPECT_EQ(health::Judge(d).verdict, Verdict::kWarning);
  // Entry 5 with value 1 against threshold 10 adds two reasons. One is a failing reason, and the
  // other is a count read from raw 200.
  d.attributes.push_back({.id = 5, .flags = 0x0033, .value = 1, .worst = 1, .raw = {200}});
  d.thresholds.push_back({.id = 5, .threshold = 10});
  const health::Judgement j = health::Judge(d);
  // The verdict is the worst level among the reasons, so failing outranks the temperature warning.
  EXPECT_EQ(j.verdict, Verdict::kFailing);
  // In the order of the rules: attributes in sector order, then the temperature.
  ASSERT_EQ(j.reasons.size(), 3u);
  EXPECT_EQ(j.reasons[0].level, health::Level::kFailing);
  EXPECT_EQ(j.reasons[1].text, "200 reallocated sectors");
  EXPECT_EQ(j.reasons[2].id, 194u);
}

// Each case leaves nothing judgeable, so the verdict is unknown. Only the temperature can still
// raise a reason.
TEST(Verdict, UnknownWithoutSmartData) {
  const struct {
    const char* what;
    health::DriveReading drive;
  } cases[] = {
      {"no entries", health::DriveReading{}},
      {"empty entries only",
       [] {
         health::DriveReading d;
         // Thirty default-built entries count the same as no entries.
         d.attributes.resize(30);
         d.thresholds.resize(30);
         return d;
       }()},
      {"sysfs only",
       [] {
         health::DriveReading d = Ata();
         d.sysfsOnly = true;
         return d;
       }()},
      {"NVMe without its log",
       [] {
         health::DriveReading d = Ata();
         // The NVMe flag without an nvmeLog makes the ATA entries unusable.
         d.nvme = true;
         return d;
       }()},
  };
  for (const auto& c : cases) {
    health::DriveReading d = c.drive;
    d.temperature = 40;
    EXPECT_EQ(health::Judge(d).verdict, Verdict::kUnknown) << c.what;
    // The temperature rule still speaks.
    d.temperature = 75;
    const health::Judgement hot = health::Judge(d);
    EXPECT_EQ(hot.verdict, Verdict::kWarning) << c.what;
    EXPECT_EQ(hot.reasons.size(), 1u) << c.what;
  }
}

// A sysfs stand-in's entries are not judged, whatever they hold.
TEST(Verdict, SysfsEntriesAreNotJudged) {
  health::DriveReading d = Ata();
  d.attributes.push_back({.id = 5, .flags = 0x0033, .value = 1, .worst = 1, .raw = {200}});
  d.thresholds.push_back({.id = 5, .threshold = 10});
  // Once sysfsOnly is set, even a failing entry 5 is ignored.
  d.sysfsOnly = true;
  const health::Judgement j = health::Judge(d);
  EXPECT_EQ(j.verdict, Verdict::kUnknown);
  EXPECT_TRUE(j.reasons.empty());
}

// Each verdict and level has a fixed lowercase name.
TEST(Verdict, Names) {
  EXPECT_EQ(health::VerdictName(Verdict::kOk), "ok");
  EXPECT_EQ(health::VerdictName(Verdict::kWarning), "warning");
  EXPECT_EQ(health::VerdictName(Verdict::kFailing), "failing");
  EXPECT_EQ(health::VerdictName(Verdict::kUnknown), "unknown");
  EXPECT_EQ(health::LevelName(health::Level::kWarning), "warning");
  EXPECT_EQ(health::LevelName(health::Level::kFailing), "failing");
}

}  // namespace
