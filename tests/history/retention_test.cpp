#include <gtest/gtest.h>

#include "tests/history/history_fixture.h"

namespace {

using history_test::Drive;

class Retention : public history_test::StoreTest {};

// A year of four drives at a step of a quarter hour (the full minute cadence is
// the benchmark's): minute rows for 30 days, hourly rows before, the rollup's
// values, and the size.
TEST_F(Retention, AYearKeepsThirtyDaysOfSamplesAndHoursBefore) {
  constexpr std::int64_t kStep = 900;
  constexpr int kPerHour = 3600 / kStep;
  const std::int64_t start = clock.now - clock.now % 3600;
  const std::int64_t end = start + 365 * 86400;
  auto store = Open({.maxPages = 0, .durable = false});
  std::uint64_t counter = 0;
  for (clock.now = start; clock.now < end; clock.now += kStep) {
    const std::int64_t minute = (clock.now - start) / kStep;
    std::vector<history::DriveRecord> drives;
    for (int d = 0; d < 4; ++d) {
      // Within each hour the temperatures run 30..33 (+ the drive's number).
      history::DriveRecord r = Drive("S" + std::to_string(d), static_cast<int>(30 + d + minute % kPerHour));
      r.attributes = {{.id = 9, .value = 99, .worst = 99, .raw = ++counter}, {.id = 5, .value = 100, .worst = 100}};
      drives.push_back(std::move(r));
    }
    ASSERT_TRUE(store->Record(drives).ok);
  }
  const std::int64_t last = clock.now - kStep;
  const std::int64_t line = last - history::kMinuteSamplesKept;

  const auto drives = ReadAll();
  ASSERT_EQ(drives.size(), 4u);
  for (int d = 0; d < 4; ++d) {
    SCOPED_TRACE("drive " + std::to_string(d));
    const auto& samples = drives[d].samples;
    std::size_t hourly = 0;
    for (const auto& s : samples) {
      if (s.hourly) {
        ++hourly;
        EXPECT_LT(s.time + 3600, line + 3600);
        ASSERT_EQ(s.samples, kPerHour);
        EXPECT_EQ(s.minimum, 30 + d);
        EXPECT_EQ(s.maximum, 33 + d);
        EXPECT_DOUBLE_EQ(s.mean.value_or(0), 31.5 + d);
      } else {
        EXPECT_GE(s.time, line - 3600);
      }
    }
    // Every hour before the line rolled, every sample after it kept.
    EXPECT_NEAR(static_cast<double>(hourly), 335 * 24, 1);
    EXPECT_NEAR(static_cast<double>(samples.size() - hourly), 30 * 24 * kPerHour, kPerHour);
    EXPECT_TRUE(
        std::is_sorted(samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.time < b.time; }));
    EXPECT_EQ(samples.front().time, start);
    // The hours counter: once a day, and the first.
    EXPECT_EQ(drives[d].changes.size(), 365u + 1u);
  }
  const auto size = std::filesystem::file_size(file);
  RecordProperty("bytes", std::to_string(size));
  EXPECT_LT(size, 10u << 20);
}

// Hourly rows go after ten years; attribute changes and events stay.
TEST_F(Retention, HoursAfterTenYearsChangesAndEventsForGood) {
  auto store = Open();
  const std::int64_t start = clock.now;
  history::DriveRecord d = Drive("S1", 40);
  d.attributes = {{.id = 5, .value = 100, .worst = 100, .raw = 0}};
  store->Record({d});
  clock.now = start + 31 * 86400 + 3600;
  store->Record({d});
  auto drives = ReadAll();
  ASSERT_EQ(drives[0].samples.size(), 2u);
  EXPECT_TRUE(drives[0].samples[0].hourly);
  EXPECT_EQ(drives[0].samples[0].mean, 40.0);

  clock.now = start + history::kHourlyRowsKept + 3600;
  store->Record({d});
  drives = ReadAll();
  ASSERT_EQ(drives[0].samples.size(), 2u);  // the first hour gone, the second rolled, the new minute
  EXPECT_EQ(drives[0].samples[0].time, start + 31 * 86400 + 3600 - (start + 31 * 86400 + 3600) % 3600);
  EXPECT_EQ(drives[0].changes.size(), 1u);
  EXPECT_EQ(drives[0].events.size(), 1u);
  EXPECT_EQ(drives[0].events[0].time, start);
}

// A sample that arrives late for an hour already rolled (a clock set back)
// joins that hour's row.
TEST_F(Retention, ALateSampleJoinsItsRolledHour) {
  auto store = Open();
  const std::int64_t hour = clock.now - clock.now % 3600;
  clock.now = hour;
  store->Record({Drive("S1", 40)});
  clock.now = hour + 300;
  store->Record({Drive("S1", 42)});
  clock.now = hour + 31 * 86400;
  store->Record({Drive("S1", 50)});
  clock.now = hour + 600;
  store->Record({Drive("S1", 46)});
  clock.now = hour + 31 * 86400 + 60;
  store->Record({Drive("S1", 50)});
  const auto drives = ReadAll();
  ASSERT_GE(drives[0].samples.size(), 1u);
  const auto& first = drives[0].samples[0];
  ASSERT_TRUE(first.hourly);
  EXPECT_EQ(first.time, hour);
  EXPECT_EQ(first.samples, 3);
  EXPECT_EQ(first.minimum, 40);
  EXPECT_EQ(first.maximum, 46);
  EXPECT_DOUBLE_EQ(first.mean.value_or(0), (40 + 42 + 46) / 3.0);
}

}  // namespace
