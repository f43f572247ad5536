// The chart's series query against the known history (chart_history.h): per
// range the points it gives, thinned in the query, its gaps, its hourly band.
#include <gtest/gtest.h>

#include <limits>

#include "tests/history/chart_history.h"
#include "tests/history/history_fixture.h"

namespace {

using history_test::kDay;
using history_test::kEnd;
constexpr std::int64_t kHour = 3600;

// One history for every row: recording it takes seconds.
class Series : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new corva_test::ScratchDir;
    file_ = new std::string(history_test::ChartHistoryFile(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete file_;
    delete dir_;
  }

  static history::SeriesResult Query(const history::SeriesQuery& query) {
    auto reader = history::Store::OpenForReading(*file_);
    EXPECT_TRUE(reader.store) << reader.message;
    if (!reader.store) return {};
    history::SeriesResult result = reader.store->Series(query);
    EXPECT_TRUE(result.ok) << result.message;
    return result;
  }

  static std::string* file_;
  static corva_test::ScratchDir* dir_;
};
std::string* Series::file_ = nullptr;
corva_test::ScratchDir* Series::dir_ = nullptr;

int Pieces(const std::vector<history::ChartPoint>& points) {
  int pieces = 0;
  for (const auto& p : points) pieces += p.gapBefore;
  return pieces;
}

struct RangeCase {
  const char* name;
  std::int64_t since;  // inclusive; the span is (E - length, E]
  std::int64_t until;
  int buckets;
  std::size_t points;
  int pieces;
  bool hourly;  // some points from the hourly rows
  bool thinned;
};

// Worked out from the history, bucket by bucket (width = span / buckets, the
// buckets ending at E):
const RangeCase kRanges[] = {
    // 60 readings, fewer than the buckets: each as stored.
    {"hour", kEnd - kHour + 1, kEnd, 100, 60, 1, false, false},
    // 3-minute buckets, 3 readings each; 39 empty while off, 19 while asleep.
    {"day", kEnd - kDay + 1, kEnd, 480, 480 - 39 - 19, 3, false, true},
    // 30-minute buckets, one reading each before the last day; in it 3 empty
    // while off, 1 while asleep.
    {"week", kEnd - 7 * kDay + 1, kEnd, 336, 336 - 3 - 1, 3, false, true},
    // 90-minute buckets: the short gaps fall inside buckets; the 2-day one
    // leaves 31 empty.
    {"month", kEnd - 30 * kDay + 1, kEnd, 480, 480 - 31, 2, false, true},
    // Clamped to the first row (E-60d): buckets of 14401 s; 17 empty while
    // off in the hourly band, 11 in the 10-minute part.
    {"year", kEnd - 365 * kDay + 1, kEnd, 360, 360 - 17 - 11, 3, true, true},
    {"all", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 360, 360 - 17 - 11, 3,
     true, true},
    // Around the time the machine was off: 121 readings, each as stored, a gap between.
    {"zoomed", kEnd - 11 * kHour + 1, kEnd - 7 * kHour, 1000, 121, 2, false, false},
    // Only the hourly band, fewer rows than buckets: each hour as stored, the
    // three days off a gap.
    {"band", kEnd - 55 * kDay + 1, kEnd - 45 * kDay, 1000, 5 * 24 + 1 + 2 * 24 + 1, 2, true, false},
};

class SeriesRanges : public Series, public testing::WithParamInterface<RangeCase> {};

TEST_P(SeriesRanges, GivesTheWorkedOutPoints) {
  const RangeCase& c = GetParam();
  const auto result = Query(
      {.drive = history_test::ChartDriveKey("ZDH10001"), .since = c.since, .until = c.until, .buckets = c.buckets});
  ASSERT_EQ(result.drives.size(), 1u);
  const auto& points = result.drives[0].points;
  EXPECT_EQ(points.size(), c.points);
  EXPECT_LE(points.size(), static_cast<std::size_t>(c.buckets));
  EXPECT_EQ(Pieces(points), c.pieces);
  bool hourly = false;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& p = points[i];
    hourly = hourly || p.hourly;
    EXPECT_EQ(p.bucket, c.thinned);
    EXPECT_LE(p.minimum, p.mean);
    EXPECT_LE(p.mean, p.maximum);
    if (i > 0) {
      EXPECT_LT(points[i - 1].time, p.time);
    }
    // Minute readings were 40..44 °C, hourly ones 30..33.
    EXPECT_GE(p.minimum, p.hourly ? 30 : 40);
    EXPECT_LE(p.maximum, 44);
  }
  EXPECT_EQ(hourly, c.hourly);
}

INSTANTIATE_TEST_SUITE_P(Ranges, SeriesRanges, testing::ValuesIn(kRanges),
                         [](const auto& info) { return std::string(info.param.name); });

// An hourly row keeps what its hour held: minimum, mean, maximum.
TEST_F(Series, TheBandKeepsEachHoursMinimumMeanAndMaximum) {
  const auto result = Query({.drive = history_test::ChartDriveKey("ZDH10001"),
                             .since = kEnd - 40 * kDay,
                             .until = kEnd - 39 * kDay - 1,
                             .buckets = 100});
  ASSERT_EQ(result.drives.size(), 1u);
  const auto& points = result.drives[0].points;
  ASSERT_EQ(points.size(), 24u);
  for (const auto& p : points) {
    EXPECT_TRUE(p.hourly);
    EXPECT_FALSE(p.bucket);
    EXPECT_EQ(p.time % kHour, 0);
    EXPECT_EQ(p.minimum, 30);
    EXPECT_DOUBLE_EQ(p.mean, 31.5);
    EXPECT_EQ(p.maximum, 33);
  }
}

// The marks of a day: both verdict changes, and the one attribute change that
// is not a running counter.
TEST_F(Series, MarksTheVerdictChangesAndTheAttributeChange) {
  const auto result = Query(
      {.drive = history_test::ChartDriveKey("ZDH10001"), .since = kEnd - kDay + 1, .until = kEnd, .buckets = 480});
  ASSERT_EQ(result.drives.size(), 1u);
  const auto& drive = result.drives[0];
  ASSERT_EQ(drive.events.size(), 2u);
  EXPECT_EQ(drive.events[0].time, kEnd - 5 * kHour);
  EXPECT_EQ(drive.events[0].verdict, health::Verdict::kWarning);
  EXPECT_EQ(drive.events[1].time, kEnd - 4 * kHour);
  EXPECT_EQ(drive.events[1].verdict, health::Verdict::kOk);
  ASSERT_EQ(drive.changes.size(), 1u);
  EXPECT_EQ(drive.changes[0].time, kEnd - 6 * kHour);
  EXPECT_EQ(drive.changes[0].values.id, 5u);
  EXPECT_EQ(drive.changes[0].values.raw, 8u);
}

// Without a drive, every drive the store knows; a drive it does not know, none.
TEST_F(Series, EveryDriveOrNone) {
  const auto all = Query({.drive = std::nullopt, .since = kEnd - kHour + 1, .until = kEnd, .buckets = 100});
  ASSERT_EQ(all.drives.size(), 2u);
  EXPECT_EQ(all.drives[0].drive.serial, "ZDH10001");
  EXPECT_EQ(all.drives[0].points.size(), 60u);
  EXPECT_EQ(all.drives[1].drive.serial, "ZDH10002");
  EXPECT_EQ(all.drives[1].points.size(), 60u);
  EXPECT_EQ(all.drives[1].events.size(), 1u);  // its first verdict

  // Known, but nothing in the span: the drive with no points.
  const auto before = Query({.drive = history_test::ChartDriveKey("ZDH10002"),
                             .since = kEnd - 10 * kDay,
                             .until = kEnd - 9 * kDay,
                             .buckets = 100});
  ASSERT_EQ(before.drives.size(), 1u);
  EXPECT_TRUE(before.drives[0].points.empty());

  EXPECT_TRUE(Query({.drive = history_test::ChartDriveKey("NOSUCH"), .buckets = 100}).drives.empty());
}

// The buckets are at most what was asked, whatever the count.
TEST_F(Series, NeverMoreThanTheBuckets) {
  for (int buckets : {1, 2, 7, 100, 999}) {
    SCOPED_TRACE(buckets);
    const auto result = Query({.drive = std::nullopt, .buckets = buckets});
    ASSERT_EQ(result.drives.size(), 2u);
    for (const auto& d : result.drives) EXPECT_LE(d.points.size(), static_cast<std::size_t>(buckets));
  }
}

}  // namespace
