// The temperature rule: each drive's limit, at and just below it.
#include <gtest/gtest.h>

#include <optional>

#include "health/rules.h"
#include "health/verdict.h"

namespace {

// One drive setup, the limit TemperatureLimit must return for it, and the one reason text expected
// when the temperature equals that limit.
struct Case {
  bool nvme;
  std::optional<std::uint16_t> rotation;  // IDENTIFY word 217
  std::uint16_t warningKelvin;            // NVMe WCTEMP, 0 for none
  int limit;
  const char* text;  // at the limit
};

// For ATA the limit is 60, or 70 when word 217 is 1. For NVMe it is 70, or WCTEMP converted to °C:
// 348 K gives 75 and 273 K gives 0. 200 K falls back to 70.
constexpr Case kCases[] = {
    {false, std::nullopt, 0, 60, "temperature 60 °C is at or above the limit of 60 °C"},  // word 217 not told
    {false, 0, 0, 60, "temperature 60 °C is at or above the limit of 60 °C"},             // not reported
    {false, 7200, 0, 60, "temperature 60 °C is at or above the limit of 60 °C"},          // rotating
    {false, 1, 0, 70, "temperature 70 °C is at or above the limit of 70 °C"},             // non-rotating
    {true, std::nullopt, 0, 70, "temperature 70 °C is at or above the limit of 70 °C"},   // NVMe without WCTEMP
    {true, std::nullopt, 348, 75, "temperature 75 °C is at or above the drive's warning threshold of 75 °C"},
    {true, std::nullopt, 333, 60, "temperature 60 °C is at or above the drive's warning threshold of 60 °C"},
    {true, std::nullopt, 273, 0, "temperature 0 °C is at or above the drive's warning threshold of 0 °C"},
    {true, std::nullopt, 200, 70, "temperature 70 °C is at or above the limit of 70 °C"},  // below freezing: none
    {false, 1, 348, 70, "temperature 70 °C is at or above the limit of 70 °C"},            // WCTEMP is NVMe's alone
};

TEST(TemperatureRule, AtAndBelowEachLimit) {
  for (const Case& c : kCases) {
    health::DriveReading d;
    d.nvme = c.nvme;
    d.rotation = c.rotation;
    d.warningTemperatureKelvin = c.warningKelvin;
    // The limit is checked on its own first, so a wrong limit shows apart from a wrong judgement.
    EXPECT_EQ(health::TemperatureLimit(d), c.limit) << c.text;
    d.temperature = c.limit;
    const health::Judgement at = health::Judge(d);
    ASSERT_EQ(at.reasons.size(), 1u) << c.text;
    // The reason is always a warning filed under id 194, NVMe drives included.
    EXPECT_EQ(at.reasons[0], (health::Reason{health::Level::kWarning, 194u, c.text}));
    // One degree under the limit raises nothing. For the 0 °C row that means -1.
    d.temperature = c.limit - 1;
    EXPECT_TRUE(health::Judge(d).reasons.empty()) << c.text;
  }
}

// A drive with entries but no temperature gets no temperature reason, so its verdict stays ok.
TEST(TemperatureRule, NoTemperatureNoReason) {
  health::DriveReading d;
  d.attributes = {{.id = 9, .flags = 0x0032, .value = 100, .worst = 100}};
  EXPECT_EQ(health::Judge(d).verdict, health::Verdict::kOk);
}

}  // namespace
