// Each drive's newest sample since a time, with its newest verdict event
// however old: what the watcher reads each minute.
#include "history/latest.h"

#include <gtest/gtest.h>

#include "tests/history/history_fixture.h"

namespace {

using history_test::Drive;
using history_test::StoreTest;

class LatestTest : public StoreTest {
 protected:
  // Opens a fresh reader on each call, so the result reflects everything recorded so far.
  history::Latest Latest(std::int64_t since) {
    history::OpenedStore reader = history::Store::OpenForReading(file);
    EXPECT_TRUE(reader.store) << reader.message;
    if (!reader.store) return {};
    return reader.store->LatestSince(since);
  }
};

TEST_F(LatestTest, NewestSampleOfEachDriveWithItsEventFromBeforeTheSpan) {
  auto store = Open({.maxPages = 0, .durable = false});
  const std::int64_t start = clock.now;
  history::DriveRecord failing = Drive("A", 41, health::Verdict::kFailing);
  failing.judgement.reasons = {{health::Level::kFailing, 5u, "reallocated at threshold"}};
  // A's failing event is recorded at start. The repeats below keep the same verdict and reasons,
  // and the test expects that event's time to stay start.
  ASSERT_TRUE(store->Record({failing, Drive("B", 30)}).ok);
  for (int minute = 1; minute <= 60; ++minute) {
    clock.now = start + 60 * minute;
    history::DriveRecord a = failing;
    // The temperature cycles 41, 42, 43. The final recording reuses failing's 41.
    a.temperature = 41 + minute % 3;
    ASSERT_TRUE(store->Record({a, Drive("B", 30 + minute % 2)}).ok);
  }
  // C was last seen long ago; B sleeps in the newest minute.
  clock.now = start + 61 * 60;
  history::DriveRecord asleep = Drive("B", std::nullopt, health::Verdict::kUnknown);
  asleep.asleep = true;
  // B sleeps with verdict unknown, yet its expected event stays ok. This sleeping recording adds
  // no event of its own.
  ASSERT_TRUE(store->Record({failing, asleep}).ok);

  // The span begins 180 s before the newest recording, so only that recording's samples count.
  const history::Latest latest = Latest(clock.now - 180);
  ASSERT_TRUE(latest.ok) << latest.message;
  // Drives come back with A before B.
  ASSERT_EQ(latest.drives.size(), 2u);
  EXPECT_EQ(latest.drives[0].drive.serial, "A");
  EXPECT_EQ(latest.drives[0].sample.time, clock.now);
  EXPECT_EQ(latest.drives[0].sample.temperature, 41);
  EXPECT_EQ(latest.drives[0].sample.verdict, health::Verdict::kFailing);
  ASSERT_TRUE(latest.drives[0].event);
  // A's event is the one from start, far older than the span, yet it is still returned with its
  // reasons.
  EXPECT_EQ(latest.drives[0].event->time, start);
  EXPECT_EQ(latest.drives[0].event->verdict, health::Verdict::kFailing);
  ASSERT_EQ(latest.drives[0].event->reasons.size(), 1u);
  EXPECT_EQ(latest.drives[0].event->reasons[0].text, "reallocated at threshold");
  EXPECT_EQ(latest.drives[0].event->reasons[0].id, 5u);

  EXPECT_EQ(latest.drives[1].drive.serial, "B");
  EXPECT_TRUE(latest.drives[1].sample.asleep);
  EXPECT_EQ(latest.drives[1].sample.temperature, std::nullopt);
  ASSERT_TRUE(latest.drives[1].event);
  EXPECT_EQ(latest.drives[1].event->verdict, health::Verdict::kOk);
}

// The newest event of several, and nothing of a drive without a sample in the span.
TEST_F(LatestTest, NewestEventOnlyAndOnlyDrivesSeenSince) {
  auto store = Open({.maxPages = 0, .durable = false});
  const std::int64_t start = clock.now;
  // A's verdict goes ok, then warning at start+60, then failing at start+600. C is last recorded
  // at start+60.
  ASSERT_TRUE(store->Record({Drive("A", 40), Drive("C", 35)}).ok);
  clock.now = start + 60;
  ASSERT_TRUE(store->Record({Drive("A", 40, health::Verdict::kWarning), Drive("C", 35)}).ok);
  clock.now = start + 600;
  ASSERT_TRUE(store->Record({Drive("A", 40, health::Verdict::kFailing)}).ok);

  // From start+300 on, only A has a sample. C is dropped even though it has an event.
  const history::Latest latest = Latest(start + 300);
  ASSERT_TRUE(latest.ok);
  ASSERT_EQ(latest.drives.size(), 1u);
  EXPECT_EQ(latest.drives[0].drive.serial, "A");
  ASSERT_TRUE(latest.drives[0].event);
  // Of A's three events, only the newest (failing at start+600) is returned.
  EXPECT_EQ(latest.drives[0].event->time, start + 600);
  EXPECT_EQ(latest.drives[0].event->verdict, health::Verdict::kFailing);
  // After A's last sample, the span holds no drives at all.
  EXPECT_TRUE(Latest(start + 601).drives.empty());
}

// A file without tables yet (a recorder that has not recorded) has nothing.
TEST_F(LatestTest, AnEmptyFileHasNoDrives) {
  // An empty file has no tables yet. Reading it succeeds with no drives rather than failing.
  history_test::Write(file, "");
  const history::Latest latest = Latest(0);
  EXPECT_TRUE(latest.ok) << latest.message;
  EXPECT_TRUE(latest.drives.empty());
}

}  // namespace
