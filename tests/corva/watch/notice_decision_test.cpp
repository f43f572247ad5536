// When the watcher tells: each row a drive's looks, one a minute or at the
// times given, and what each look must tell of it.
#include "corva/watch/notice_decision.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "health/verdict.h"

namespace {

using corva_watch::DriveStatus;
using corva_watch::Notice;
using corva_watch::NoticeDecision;
using corva_watch::Urgency;
using health::Level;
using health::Verdict;

// What one look must tell: nothing, or a notice of this kind.
enum class Told { kNothing, kWarning, kFailing, kHot };

struct Look {
  std::int64_t time = 0;  // seconds after the first look
  Verdict verdict = Verdict::kOk;
  std::optional<int> temperature;
  std::optional<int> limit = 60;
  Told told = Told::kNothing;
};

struct Sequence {
  const char* name;
  std::vector<Look> looks;
};

void PrintTo(const Sequence& s, std::ostream* os) { *os << s.name; }

constexpr std::int64_t kStart = 1'797'000'000;

// A drive as a status: its verdict's reason at the verdict's weight, and the
// temperature rule's own reason where the drive is at its limit, which makes
// an ok drive's verdict a warning, as health::Judge does.
DriveStatus Status(const Look& look) {
  DriveStatus s{.key = "WDC WD40EFRX\x1fWD-1\x1f",
                .name = "WDC WD40EFRX (serial WD-1)",
                .open = "WD-1",
                .verdict = look.verdict,
                .reasons = {},
                .temperature = look.temperature,
                .limit = look.limit};
  if (look.verdict == Verdict::kWarning) s.reasons.push_back({Level::kWarning, 5u, "8 reallocated sectors"});
  if (look.verdict == Verdict::kFailing)
    s.reasons.push_back(
        {Level::kFailing, 5u, "pre-failure attribute Reallocated_Sector_Ct is 5, at or below its threshold of 5"});
  if (look.temperature && look.limit && *look.temperature >= *look.limit) {
    if (s.verdict == Verdict::kOk) s.verdict = Verdict::kWarning;
    s.reasons.push_back({Level::kWarning, 194u,
                         "temperature " + std::to_string(*look.temperature) + " °C is at or above the limit of " +
                             std::to_string(*look.limit) + " °C"});
  }
  return s;
}

Told KindOf(const Notice& n) {
  if (n.summary.starts_with("Drive failing: ")) return Told::kFailing;
  if (n.summary.starts_with("Drive warning: ")) return Told::kWarning;
  if (n.summary.starts_with("Drive too hot: ")) return Told::kHot;
  ADD_FAILURE() << "a notice of no kind: " << n.summary;
  return Told::kNothing;
}

class Sequences : public ::testing::TestWithParam<Sequence> {};

TEST_P(Sequences, EachLookTellsWhatItShould) {
  NoticeDecision decision;
  const std::vector<Look>& looks = GetParam().looks;
  for (std::size_t i = 0; i < looks.size(); ++i) {
    const std::vector<Notice> notices = decision.Look({Status(looks[i])}, kStart + looks[i].time);
    SCOPED_TRACE("look " + std::to_string(i) + " at " + std::to_string(looks[i].time) + " s");
    if (looks[i].told == Told::kNothing) {
      EXPECT_TRUE(notices.empty()) << notices.front().summary;
      continue;
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(KindOf(notices[0]), looks[i].told) << notices[0].summary;
    EXPECT_EQ(notices[0].urgency, looks[i].told == Told::kFailing ? Urgency::kCritical : Urgency::kNormal);
  }
}

constexpr Verdict kOk = Verdict::kOk;
constexpr Verdict kWarn = Verdict::kWarning;
constexpr Verdict kFail = Verdict::kFailing;
constexpr Verdict kUnknown = Verdict::kUnknown;
constexpr std::int64_t kMin = 60;

INSTANTIATE_TEST_SUITE_P(
    Looks, Sequences,
    ::testing::Values(
        Sequence{"HealthyStaysSilent", {{0, kOk, 40}, {kMin, kOk, 41}, {2 * kMin, kOk, 40}}},
        Sequence{"EachWorseningOnceThenNothingWhileItStays",
                 {{0, kOk, 40},
                  {kMin, kWarn, 40, 60, Told::kWarning},
                  {2 * kMin, kWarn, 40},
                  {3 * kMin, kFail, 40, 60, Told::kFailing},
                  {4 * kMin, kFail, 40},
                  {5 * kMin, kFail, 40}}},
        Sequence{"FailingAtStartIsToldOnceAtStart",
                 {{0, kFail, 40, 60, Told::kFailing}, {kMin, kFail, 40}, {2 * kMin, kFail, 40}}},
        Sequence{"WarningAtStartThenFailing",
                 {{0, kWarn, 40, 60, Told::kWarning}, {kMin, kWarn, 40}, {2 * kMin, kFail, 40, 60, Told::kFailing}}},
        // Worse than the last told, not than the last seen: no flapping
        // between two verdicts.
        Sequence{"BetterThenAsBadAgainSaysNothing",
                 {{0, kFail, 40, 60, Told::kFailing},
                  {kMin, kWarn, 40},
                  {2 * kMin, kFail, 40},
                  {3 * kMin, kOk, 40},
                  {4 * kMin, kFail, 40}}},
        Sequence{
            "UnknownIsNotWorse",
            {{0, kOk, 40}, {kMin, kUnknown, std::nullopt}, {2 * kMin, kOk, 40}, {3 * kMin, kUnknown, std::nullopt}}},
        Sequence{
            "AsleepAtStartToldWhenReadFailing",
            {{0, kUnknown, std::nullopt}, {kMin, kFail, 35, 60, Told::kFailing}, {2 * kMin, kUnknown, std::nullopt}}},
        Sequence{"UnknownBetweenDoesNotTellAgain",
                 {{0, kWarn, 40, 60, Told::kWarning}, {kMin, kUnknown, std::nullopt}, {2 * kMin, kWarn, 40}}},
        Sequence{"HotOnceWhileItStaysHot",
                 {{0, kOk, 59}, {kMin, kOk, 60, 60, Told::kHot}, {2 * kMin, kOk, 62}, {3 * kMin, kOk, 61}}},
        // Its temperature reason makes the verdict a warning; that is the
        // heat, told once as heat, not also as a verdict.
        Sequence{"HotFromTheStartIsOneNotice", {{0, kOk, 64, 60, Told::kHot}, {kMin, kOk, 64}}},
        Sequence{"TwoDegreesBelowIsNotCool",
                 {{0, kOk, 60, 60, Told::kHot}, {kMin, kOk, 58}, {20 * kMin, kOk, 58}, {21 * kMin, kOk, 60}}},
        Sequence{"ThreeDegreesBelowForNineMinutesIsNotCool",
                 {{0, kOk, 60, 60, Told::kHot}, {kMin, kOk, 57}, {10 * kMin, kOk, 57}, {11 * kMin - 1, kOk, 60}}},
        Sequence{"ThreeDegreesBelowForTenMinutesThenHotAgain",
                 {{0, kOk, 60, 60, Told::kHot},
                  {kMin, kOk, 57},
                  {11 * kMin, kOk, 55},
                  {12 * kMin, kOk, 60, 60, Told::kHot},
                  {13 * kMin, kOk, 61}}},
        Sequence{"WarmerBetweenStartsTheTenMinutesAgain",
                 {{0, kOk, 60, 60, Told::kHot},
                  {kMin, kOk, 57},
                  {6 * kMin, kOk, 58},
                  {7 * kMin, kOk, 57},
                  {16 * kMin, kOk, 57},
                  {17 * kMin - 1, kOk, 60}}},
        // Asleep: no reading, which neither cools it nor breaks the cooling.
        Sequence{"AsleepNeitherCoolsNorWarms",
                 {{0, kOk, 60, 60, Told::kHot},
                  {kMin, kOk, 57},
                  {5 * kMin, kUnknown, std::nullopt},
                  {11 * kMin, kOk, 57},
                  {12 * kMin, kOk, 61, 60, Told::kHot}}},
        // A recording names the limit only while the drive is at it: the
        // limit learnt then is the one it must cool below.
        Sequence{"LimitLearntOnceIsKept",
                 {{0, kOk, 64, 60, Told::kHot},
                  {kMin, kOk, 56, std::nullopt},
                  {11 * kMin, kOk, 56, std::nullopt},
                  {12 * kMin, kOk, 61, 60, Told::kHot}}},
        // Heat and health are told apart, each once.
        Sequence{"WarningThenHot",
                 {{0, kWarn, 40, 60, Told::kWarning}, {kMin, kWarn, 61, 60, Told::kHot}, {2 * kMin, kWarn, 61}}},
        Sequence{"HotThenWarning",
                 {{0, kOk, 61, 60, Told::kHot}, {kMin, kWarn, 61, 60, Told::kWarning}, {2 * kMin, kWarn, 61}}},
        Sequence{"NoLimitKnownNoHeat", {{0, kOk, 90, std::nullopt}, {kMin, kOk, 95, std::nullopt}}},
        Sequence{"FailingAndHotAtOnceIsOneNotice",
                 {{0, kFail, 65, 60, Told::kFailing}, {kMin, kFail, 66}, {12 * kMin, kFail, 55}}}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

TEST(NoticeDecision, NoticeNamesTheDriveAndEveryReason) {
  NoticeDecision decision;
  DriveStatus failing = Status({0, kFail, 65});
  failing.reasons.insert(failing.reasons.begin(), {Level::kWarning, 197u, "2 sectors pending reallocation"});
  const std::vector<Notice> notices = decision.Look({failing}, kStart);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].summary, "Drive failing: WDC WD40EFRX (serial WD-1)");
  EXPECT_EQ(notices[0].body,
            "2 sectors pending reallocation\n"
            "pre-failure attribute Reallocated_Sector_Ct is 5, at or below its threshold of 5\n"
            "temperature 65 °C is at or above the limit of 60 °C");
  EXPECT_EQ(notices[0].open, "WD-1");
  EXPECT_EQ(notices[0].drive, failing.key);
}

// Two drives are told apart by their key: one's state never silences the other.
TEST(NoticeDecision, EachDriveHasItsOwnState) {
  NoticeDecision decision;
  DriveStatus a = Status({0, kWarn, 40});
  DriveStatus b = Status({0, kOk, 40});
  b.key = "WDC WD40EFRX\x1fWD-2\x1f";
  b.name = "WDC WD40EFRX (serial WD-2)";
  std::vector<Notice> notices = decision.Look({a, b}, kStart);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].drive, a.key);
  b.verdict = kWarn;
  b.reasons = a.reasons;
  notices = decision.Look({a, b}, kStart + kMin);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].drive, b.key);
  EXPECT_TRUE(decision.Look({a, b}, kStart + 2 * kMin).empty());
}

// A drive that is not seen in one look (unplugged, or a recording without
// it) keeps what it was told.
TEST(NoticeDecision, AMissingLookForgetsNothing) {
  NoticeDecision decision;
  ASSERT_EQ(decision.Look({Status({0, kFail, 40})}, kStart).size(), 1u);
  EXPECT_TRUE(decision.Look({}, kStart + kMin).empty());
  EXPECT_TRUE(decision.Look({Status({0, kFail, 40})}, kStart + 2 * kMin).empty());
}

// A verdict whose reasons were not kept still weighs what it says; its body
// says the verdict.
TEST(NoticeDecision, AVerdictWithoutReasonsIsStillTold) {
  NoticeDecision decision;
  DriveStatus s = Status({0, kWarn, 40});
  s.reasons.clear();
  const std::vector<Notice> notices = decision.Look({s}, kStart);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].summary, "Drive warning: WDC WD40EFRX (serial WD-1)");
  EXPECT_EQ(notices[0].body, "warning");
}

}  // namespace
