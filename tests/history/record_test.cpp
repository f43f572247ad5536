/*
 * Checks what one call of Record stores per drive and how it reads back: the fixture's Open gives
 * a recording store, clock.now sets the time each recording is stored under, and ReadAll exports
 * the file per drive. Each test records through one store, moves the clock between calls, then
 * compares samples, attribute changes or verdict events with values worked out from those calls.
 * The tests cover sleeping drives, a drive whose map entry changes, a clock set back, and an
 * export limited to a span and one serial.
 */
#include <gtest/gtest.h>

#include "tests/history/history_fixture.h"

namespace {

using health::Verdict;
using history::AttributeValues;
using history_test::Drive;

class Record : public history_test::StoreTest {};

TEST_F(Record, EachDriveItsTimeTemperatureVerdictAndSleep) {
  auto store = Open();
  // A drive recorded asleep carries no temperature; its one sample keeps the time and the asleep
  // mark, and it adds no event.
  history::DriveRecord asleep = Drive("S2", std::nullopt, Verdict::kUnknown);
  asleep.asleep = true;
  ASSERT_TRUE(store->Record({Drive("S1", 41, Verdict::kWarning), asleep}).ok);

  const auto drives = ReadAll();
  ASSERT_EQ(drives.size(), 2u);
  ASSERT_EQ(drives[0].samples.size(), 1u);
  const history::SeriesPoint& awake = drives[0].samples[0];
  EXPECT_EQ(awake.time, clock.now);
  EXPECT_EQ(awake.temperature, 41);
  EXPECT_EQ(awake.verdict, Verdict::kWarning);
  EXPECT_FALSE(awake.asleep);
  // A sample just recorded is a minute row; only the rollup turns rows hourly.
  EXPECT_FALSE(awake.hourly);
  ASSERT_EQ(drives[1].samples.size(), 1u);
  EXPECT_EQ(drives[1].samples[0].temperature, std::nullopt);
  EXPECT_TRUE(drives[1].samples[0].asleep);
  EXPECT_TRUE(drives[1].events.empty());  // nothing was read of a sleeping drive
}

// A drive keeps its history when it moves to another slot or node.
TEST_F(Record, ADriveIsItsIdentityNotItsSlot) {
  auto store = Open();
  history::DriveRecord d = Drive("S1", 40);
  store->Record({d});
  clock.now += 60;
  // Only the map entry changes between the two recordings; model and serial stay, so the export
  // still shows one drive holding both samples.
  d.identity.mapEntry = "/dev/sdd";
  store->Record({d});
  const auto drives = ReadAll();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].samples.size(), 2u);
}

// Only what differs from the drive's last stored values is stored; a running
// counter at most once a day.
TEST_F(Record, AttributesOnlyWhenTheyChange) {
  auto store = Open();
  history::DriveRecord d = Drive("S1", 40);
  const std::int64_t start = clock.now;
  // Each call stores both attributes and then moves the clock on an hour, so the five calls land
  // at start, +1h, +2h, +3h and +4h.
  auto record = [&](AttributeValues reallocated, std::uint64_t hours) {
    d.attributes = {reallocated, {.id = 9, .value = 90, .worst = 90, .raw = hours}};
    ASSERT_TRUE(store->Record({d}).ok);
    clock.now += 3600;
  };
  record({.id = 5, .value = 100, .worst = 100, .raw = 0}, 1000);  // first: both stored
  record({.id = 5, .value = 100, .worst = 100, .raw = 0}, 1001);  // hours within the day: not
  record({.id = 5, .value = 100, .worst = 100, .raw = 8}, 1002);  // sectors moved: stored
  record({.id = 5, .value = 100, .worst = 100, .raw = 8}, 1003);
  record({.id = 5, .value = 99, .worst = 99, .raw = 8}, 1004);  // value moved: stored
  // The five calls left the clock at start + 5h; this sets it to exactly a day after the first, so
  // the hours counter 1024 is due again.
  clock.now = start + 86400;
  record({.id = 5, .value = 99, .worst = 99, .raw = 8}, 1024);  // a day on: the hours stored

  const auto drives = ReadAll();
  ASSERT_EQ(drives.size(), 1u);
  std::vector<std::tuple<std::int64_t, unsigned, unsigned, std::uint64_t>> got;
  for (const history::AttributeChange& c : drives[0].changes)
    got.emplace_back(c.time - start, c.values.id, c.values.value, c.values.raw);
  // Worked through: both attributes at 0; raw 8 at the third call (2h); value 99 at the fifth
  // (4h); the hours counter only again at 86400, the counts 1001 to 1004 within that day dropped.
  const decltype(got) expected = {
      {0, 5, 100, 0}, {0, 9, 90, 1000}, {2 * 3600, 5, 100, 8}, {4 * 3600, 5, 99, 8}, {86400, 9, 90, 1024}};
  EXPECT_EQ(got, expected);
}

TEST_F(Record, AVerdictChangeIsAnEventWithItsReasons) {
  auto store = Open();
  history::DriveRecord d = Drive("S1", 40, Verdict::kOk);
  const std::int64_t start = clock.now;
  store->Record({d});
  clock.now += 60;
  store->Record({d});
  clock.now += 60;
  // Two identical ok recordings gave one event at start; this warning at start + 120 is the second
  // event, and the repeat after it adds none.
  d.judgement = {.verdict = Verdict::kWarning,
                 .reasons = {{.level = health::Level::kWarning, .id = 5, .text = "8 sectors reallocated"},
                             {.level = health::Level::kWarning, .id = std::nullopt, .text = "hot"}}};
  store->Record({d});
  clock.now += 60;
  store->Record({d});

  const auto drives = ReadAll();
  ASSERT_EQ(drives.size(), 1u);
  const auto& events = drives[0].events;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].time, start);
  EXPECT_EQ(events[0].verdict, Verdict::kOk);
  EXPECT_TRUE(events[0].reasons.empty());
  EXPECT_EQ(events[1].time, start + 120);
  EXPECT_EQ(events[1].verdict, Verdict::kWarning);
  EXPECT_EQ(events[1].reasons, d.judgement.reasons);
}

// A clock set back: both samples kept under their own times and the export
// in the order of time; the same second twice keeps the first.
TEST_F(Record, AClockThatJumpsBackLosesNothing) {
  auto store = Open();
  const std::int64_t t = clock.now;
  store->Record({Drive("S1", 40)});
  clock.now = t + 7200;
  store->Record({Drive("S1", 42)});
  clock.now = t + 3600;
  store->Record({Drive("S1", 41)});
  clock.now = t;
  // The same second as the first sample: Record still reports ok, and the export keeps 40, not 99.
  EXPECT_TRUE(store->Record({Drive("S1", 99)}).ok);

  const auto drives = ReadAll();
  ASSERT_EQ(drives.size(), 1u);
  std::vector<std::pair<std::int64_t, std::optional<int>>> got;
  for (const auto& s : drives[0].samples) got.emplace_back(s.time - t, s.temperature);
  // Stored in the order 0, 7200, 3600 but read back sorted by time.
  const decltype(got) expected = {{0, 40}, {3600, 41}, {7200, 42}};
  EXPECT_EQ(got, expected);
}

TEST_F(Record, TheExportTakesTheSpanAndTheDriveAsked) {
  auto store = Open();
  const std::int64_t t = clock.now;
  // Samples at t to t + 240, a minute apart: S1 at 40 to 44, S2 at 30 to 34.
  for (int i = 0; i < 5; ++i, clock.now += 60) store->Record({Drive("S1", 40 + i), Drive("S2", 30 + i)});
  // Both ends of the span count: t + 60, t + 120 and t + 180 give S2's 31, 32 and 33.
  const auto drives = ReadAll({.since = t + 60, .until = t + 180, .serial = "S2"});
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].drive.serial, "S2");
  ASSERT_EQ(drives[0].samples.size(), 3u);
  EXPECT_EQ(drives[0].samples.front().temperature, 31);
  EXPECT_EQ(drives[0].samples.back().temperature, 33);
  EXPECT_TRUE(drives[0].events.empty());  // the first verdict came before the span
}

}  // namespace
