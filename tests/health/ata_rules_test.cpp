// The ATA rules: each row of the table and its boundaries.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "health/attribute_state.h"
#include "health/verdict.h"

namespace {

using health::AttributeState;
using health::Level;

constexpr std::uint16_t kPreFailure = 0x0001;

// A drive with one judged attribute (id 1, no raw counter rule) and its threshold.
health::DriveReading OneAttribute(std::uint8_t id, std::uint16_t flags, std::uint8_t value, std::uint8_t worst,
                                  std::uint8_t threshold, std::array<std::uint8_t, 6> raw = {}) {
  health::DriveReading d;
  d.attributes.push_back({.id = id, .flags = flags, .value = value, .worst = worst, .raw = raw});
  d.thresholds.push_back({.id = id, .threshold = threshold});
  return d;
}

struct StateCase {
  std::uint8_t threshold, value, worst;
  AttributeState state;
};

// Thresholds and values take part only from 1 to 253.
constexpr StateCase kStateCases[] = {
    {0, 0, 0, AttributeState::kNotJudged},       // a threshold of 0 never fails
    {0, 1, 1, AttributeState::kNotJudged},       //
    {1, 1, 1, AttributeState::kAtThreshold},     // the lowest threshold, reached
    {1, 2, 1, AttributeState::kWasAtThreshold},  //
    {1, 2, 2, AttributeState::kAbove},           //
    {1, 0, 0, AttributeState::kNotJudged},       // value 0 is no value
    {10, 10, 10, AttributeState::kAtThreshold},  // equal is at
    {10, 9, 200, AttributeState::kAtThreshold},  // below
    {10, 11, 10, AttributeState::kWasAtThreshold},
    {10, 11, 11, AttributeState::kAbove},
    {10, 11, 0, AttributeState::kAbove},          // worst 0 is no worst
    {10, 10, 255, AttributeState::kAtThreshold},  // worst 255 changes nothing now
    {10, 254, 1, AttributeState::kNotJudged},     // value 254 and 255 are no values
    {10, 255, 1, AttributeState::kNotJudged},
    {253, 253, 253, AttributeState::kAtThreshold},  // the highest threshold
    {253, 254, 100, AttributeState::kNotJudged},
    {254, 100, 100, AttributeState::kNotJudged},  // thresholds 254 and 255 cannot be reached
    {254, 253, 1, AttributeState::kNotJudged},
    {255, 1, 1, AttributeState::kNotJudged},
};

TEST(AtaRules, StateOfEachBoundary) {
  for (const StateCase& c : kStateCases) {
    const health::DriveReading d = OneAttribute(1, 0, c.value, c.worst, c.threshold);
    EXPECT_EQ(health::StateOf(d.attributes[0], health::ThresholdOf(d, 0)), c.state)
        << "threshold " << int(c.threshold) << " value " << int(c.value) << " worst " << int(c.worst);
  }
}

struct RuleCase {
  std::uint8_t id;
  std::uint16_t flags;
  std::uint8_t threshold, value, worst;
  std::vector<health::Reason> reasons;
};

TEST(AtaRules, ReasonsAndLevels) {
  const RuleCase cases[] = {
      {5,
       kPreFailure,
       36,
       30,
       30,
       {{Level::kFailing, 5u, "pre-failure attribute Reallocated_Sector_Ct is 30, at or below its threshold of 36"}}},
      {190,
       0x0022,
       40,
       36,
       34,
       {{Level::kWarning, 190u, "Airflow_Temperature_Cel is 36, at or below its threshold of 40"}}},
      {190,
       0x0022,
       45,
       68,
       44,
       {{Level::kWarning, 190u, "Airflow_Temperature_Cel fell to 44 in the past, at or below its threshold of 45"}}},
      // A pre-failure attribute that only fell in the past warns.
      {3,
       kPreFailure,
       21,
       90,
       21,
       {{Level::kWarning, 3u, "Spin_Up_Time fell to 21 in the past, at or below its threshold of 21"}}},
      {173,
       kPreFailure,
       1,
       1,
       1,
       {{Level::kFailing, 173u, "pre-failure attribute 173 is 1, at or below its threshold of 1"}}},
      {232, 0x0032, 10, 5, 5, {{Level::kWarning, 232u, "attribute 232 is 5, at or below its threshold of 10"}}},
      {1, kPreFailure, 6, 100, 99, {}},
      {1, kPreFailure, 0, 1, 1, {}},
  };
  for (const RuleCase& c : cases) {
    const health::Judgement j = health::Judge(OneAttribute(c.id, c.flags, c.value, c.worst, c.threshold));
    EXPECT_EQ(j.reasons, c.reasons) << "id " << int(c.id);
  }
}

TEST(AtaRules, ThresholdFoundByIdWhereTheSectorsDisagreeInOrder) {
  health::DriveReading d;
  d.attributes = {{.id = 1, .flags = kPreFailure, .value = 100, .worst = 100},
                  {.id = 5, .flags = kPreFailure, .value = 8, .worst = 8}};
  // Entry 1's threshold in place would be 6, which 8 is above.
  d.thresholds = {{.id = 5, .threshold = 10}, {.id = 1, .threshold = 6}};
  const health::Judgement j = health::Judge(d);
  ASSERT_EQ(j.reasons.size(), 1u);
  EXPECT_EQ(j.reasons[0].id, 5u);
  EXPECT_EQ(j.verdict, health::Verdict::kFailing);
  // An attribute whose id the threshold sector lacks is not judged.
  d.thresholds = {{.id = 1, .threshold = 6}};
  EXPECT_EQ(health::Judge(d).verdict, health::Verdict::kOk);
}

struct CounterCase {
  std::uint8_t id;
  std::array<std::uint8_t, 6> raw;
  const char* text;  // nullptr: no reason
};

// The sector counters warn on their low 32 bits alone.
TEST(AtaRules, SectorCountersOnTheirLow32Bits) {
  const CounterCase cases[] = {
      {5, {8, 0, 0, 0, 0, 0}, "8 reallocated sectors"},
      {5, {1, 0, 0, 0, 0, 0}, "1 reallocated sector"},
      {5, {0, 0, 0, 0, 1, 0}, nullptr},  // only high bytes set
      {5, {0, 0, 0, 0, 0, 0xFF}, nullptr},
      {5, {0, 0, 0, 0, 0xFF, 0xFF}, nullptr},
      {5, {0, 0, 0, 1, 0xFF, 0xFF}, "16777216 reallocated sectors"},  // the highest low byte counts
      {197, {2, 0, 0, 0, 0, 0}, "2 sectors pending reallocation"},
      {198, {0, 1, 0, 0, 0, 0}, "256 offline-uncorrectable sectors"},
      {187, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, "4294967295 reported uncorrectable errors"},
      {187, {0, 0, 0, 0, 6, 0}, nullptr},
      {196, {3, 0, 0, 0, 0, 0}, nullptr},  // reallocation events: not a counter the rule watches
      {9, {1, 0, 0, 0, 0, 0}, nullptr},
  };
  for (const CounterCase& c : cases) {
    const health::Judgement j = health::Judge(OneAttribute(c.id, 0x0032, 100, 100, 0, c.raw));
    if (!c.text) {
      EXPECT_TRUE(j.reasons.empty()) << "id " << int(c.id);
      EXPECT_EQ(j.verdict, health::Verdict::kOk);
      continue;
    }
    ASSERT_EQ(j.reasons.size(), 1u) << c.text;
    EXPECT_EQ(j.reasons[0], (health::Reason{Level::kWarning, c.id, c.text}));
    EXPECT_EQ(j.verdict, health::Verdict::kWarning);
  }
}

TEST(AtaRules, ACounterAtItsThresholdGivesBothReasons) {
  const health::Judgement j = health::Judge(OneAttribute(5, kPreFailure, 9, 9, 10, {40, 0, 0, 0, 0, 0}));
  ASSERT_EQ(j.reasons.size(), 2u);
  EXPECT_EQ(j.reasons[0].level, Level::kFailing);
  EXPECT_EQ(j.reasons[1].text, "40 reallocated sectors");
  EXPECT_EQ(j.verdict, health::Verdict::kFailing);
}

}  // namespace
