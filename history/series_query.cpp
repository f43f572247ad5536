#include "history/series_query.h"

#include <algorithm>
#include <optional>

#include "history/running_attributes.h"
#include "history/sqlite_db.h"
#include "history/store.h"
#include "history/stored_values.h"

namespace history {
namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3600;

// A point while it is made: the readings it covers run from `first` to `end`
// (a minute sample covers its minute, an hourly row its hour).
struct Gathered {
  std::int64_t bucket = 0;
  std::int64_t first = 0;
  std::int64_t end = 0;
  int minimum = 0;
  double total = 0;  // of the temperatures, for the mean
  std::int64_t readings = 0;
  int maximum = 0;
  std::int64_t rows = 0;
  bool hourly = false;
};

void Merge(Gathered& into, const Gathered& other) {
  into.first = std::min(into.first, other.first);
  into.end = std::max(into.end, other.end);
  into.minimum = std::min(into.minimum, other.minimum);
  into.maximum = std::max(into.maximum, other.maximum);
  into.total += other.total;
  into.readings += other.readings;
  into.rows += other.rows;
  into.hourly = into.hourly || other.hourly;
}

// Two lists ordered by bucket (or by time, one row a bucket) into one; a
// bucket in both (the 30-day line falls in it) becomes one point.
std::vector<Gathered> MergeOrdered(std::vector<Gathered> hours, std::vector<Gathered> minutes) {
  std::vector<Gathered> all;
  all.reserve(hours.size() + minutes.size());
  auto h = hours.begin();
  auto m = minutes.begin();
  while (h != hours.end() || m != minutes.end()) {
    if (m == minutes.end() || (h != hours.end() && h->bucket < m->bucket)) {
      all.push_back(*h++);
    } else if (h == hours.end() || m->bucket < h->bucket) {
      all.push_back(*m++);
    } else {
      all.push_back(*h++);
      Merge(all.back(), *m++);
    }
  }
  return all;
}

class SeriesReader {
 public:
  SeriesReader(Database& db, const SeriesQuery& query) : db_(db), query_(query) {}

  SeriesResult Read() {
    SeriesResult result;
    result.since = query_.since;
    result.until = query_.until;
    const int buckets = std::max(query_.buckets, 1);
    // The bucket numbers the grouping joins against: scanned in order, so the
    // grouping by bucket needs no sort of the rows (a sort of a year's minutes
    // costs several times their scan).
    db_.Execute("PRAGMA temp_store = MEMORY");
    db_.Execute("CREATE TEMP TABLE IF NOT EXISTS chart_bucket(i INTEGER PRIMARY KEY)");
    Statement fill(db_,
                   "INSERT OR IGNORE INTO temp.chart_bucket(i) WITH RECURSIVE c(i) AS "
                   "(SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < ?1) SELECT i FROM c");
    fill.Bind(1, std::int64_t{buckets}).Run();

    // Reads in one transaction: a recording that commits meanwhile is wholly in or wholly out.
    db_.Execute("BEGIN");
    try {
      ReadIn(result, buckets);
    } catch (...) {
      try {
        db_.Execute("ROLLBACK");
      } catch (const SqliteError&) {
        // The read failed already; that is what the caller hears.
      }
      throw;
    }
    db_.Execute("COMMIT");
    return result;
  }

 private:
  // The span clamped to the rows there are, so "all" buckets only what is stored.
  bool Clamp(std::int64_t& since, std::int64_t& until) {
    Statement extent(db_,
                     "SELECT (SELECT min(time) FROM sample), (SELECT max(time) FROM sample), "
                     "(SELECT min(hour) FROM hourly), (SELECT max(hour) FROM hourly)");
    extent.Step();
    std::optional<std::int64_t> first, last;
    if (!extent.IsNull(0)) {
      first = extent.Integer(0);
      last = extent.Integer(1) + kMinute - 1;
    }
    if (!extent.IsNull(2)) {
      first = std::min(first.value_or(extent.Integer(2)), extent.Integer(2));
      last = std::max(last.value_or(extent.Integer(3) + kHour - 1), extent.Integer(3) + kHour - 1);
    }
    if (!first) return false;
    since = std::max(since, *first);
    until = std::min(until, *last);
    return since <= until;
  }

  void ReadIn(SeriesResult& result, int buckets) {
    Statement drives(db_, "SELECT id, model, serial, map_entry FROM drive ORDER BY id");
    std::vector<std::pair<std::int64_t, DriveKey>> chosen;
    while (drives.Step()) {
      DriveKey key{.model = drives.Text(1), .serial = drives.Text(2), .mapEntry = drives.Text(3)};
      if (query_.drive && !(key == *query_.drive)) continue;
      chosen.emplace_back(drives.Integer(0), std::move(key));
    }
    if (chosen.empty()) return;

    std::int64_t since = query_.since;
    std::int64_t until = query_.until;
    const bool any = Clamp(since, until);
    if (any) {
      result.since = since;
      result.until = until;
    }
    // Buckets of a whole number of seconds, the last one ending at or after `until`.
    const std::int64_t width = any ? (until - since) / buckets + 1 : 1;
    for (auto& [id, key] : chosen) {
      DriveSeries& series = result.drives.emplace_back();
      series.drive = std::move(key);
      if (any) series.points = Points(id, since, until, width, buckets);
      Marks(id, series);
    }
  }

  std::vector<ChartPoint> Points(std::int64_t drive, std::int64_t since, std::int64_t until, std::int64_t width,
                                 int buckets) {
    std::vector<Gathered> gathered = MergeOrdered(BucketedHours(drive, since, until, width, buckets),
                                                  BucketedMinutes(drive, since, until, width, buckets));
    std::int64_t rows = 0;
    for (const Gathered& g : gathered) rows += g.rows;
    // Few enough rows to draw each as it is: the rows themselves, one a "bucket".
    const bool asStored = rows <= buckets;
    if (asStored) gathered = MergeOrdered(StoredHours(drive, since, until), StoredMinutes(drive, since, until));

    std::vector<ChartPoint> points;
    points.reserve(gathered.size());
    const Gathered* previous = nullptr;
    for (const Gathered& g : gathered) {
      ChartPoint& p = points.emplace_back();
      p.hourly = g.hourly;
      p.bucket = !asStored;
      p.minimum = g.minimum;
      p.maximum = g.maximum;
      p.mean = g.total / static_cast<double>(g.readings);
      // A row stands at its own time; a bucket in the middle of its readings.
      p.time = asStored ? g.first : g.first + (g.end - g.first) / 2;
      // A gap: no reading for longer than the recorder's misses explain, and
      // where buckets are drawn, at least one bucket with none.
      p.gapBefore = previous == nullptr ||
                    (g.first - previous->end > kGapTolerance && (asStored || g.bucket - previous->bucket > 1));
      previous = &g;
    }
    return points;
  }

  std::vector<Gathered> BucketedMinutes(std::int64_t drive, std::int64_t since, std::int64_t until, std::int64_t width,
                                        int buckets) {
    Statement s(db_,
                "SELECT b.i, min(s.temperature), total(s.temperature), max(s.temperature), count(*), "
                "min(s.time), max(s.time) "
                "FROM temp.chart_bucket b JOIN sample s ON s.time BETWEEN ?1 + b.i * ?3 AND ?1 + b.i * ?3 + ?3 - 1 "
                "WHERE b.i < ?4 AND s.drive = ?5 AND s.temperature IS NOT NULL AND s.time <= ?2 "
                "GROUP BY b.i ORDER BY b.i");
    s.Bind(1, since).Bind(2, until).Bind(3, width).Bind(4, std::int64_t{buckets}).Bind(5, drive);
    std::vector<Gathered> out;
    while (s.Step())
      out.push_back({.bucket = s.Integer(0),
                     .first = s.Integer(5),
                     .end = s.Integer(6) + kMinute,
                     .minimum = static_cast<int>(s.Integer(1)),
                     .total = s.Real(2),
                     .readings = s.Integer(4),
                     .maximum = static_cast<int>(s.Integer(3)),
                     .rows = s.Integer(4),
                     .hourly = false});
    return out;
  }

  // An hour that overlaps the span's start belongs to its first bucket.
  std::vector<Gathered> BucketedHours(std::int64_t drive, std::int64_t since, std::int64_t until, std::int64_t width,
                                      int buckets) {
    Statement s(db_,
                "SELECT b.i, min(h.minimum), total(h.mean * h.readings), max(h.maximum), sum(h.readings), "
                "min(h.hour), max(h.hour), count(*) "
                "FROM temp.chart_bucket b JOIN hourly h ON h.hour BETWEEN "
                "(CASE WHEN b.i = 0 THEN ?1 - 3599 ELSE ?1 + b.i * ?3 END) AND ?1 + b.i * ?3 + ?3 - 1 "
                "WHERE b.i < ?4 AND h.drive = ?5 AND h.readings > 0 AND h.hour <= ?2 "
                "GROUP BY b.i ORDER BY b.i");
    s.Bind(1, since).Bind(2, until).Bind(3, width).Bind(4, std::int64_t{buckets}).Bind(5, drive);
    std::vector<Gathered> out;
    while (s.Step())
      out.push_back({.bucket = s.Integer(0),
                     .first = s.Integer(5),
                     .end = s.Integer(6) + kHour,
                     .minimum = static_cast<int>(s.Integer(1)),
                     .total = s.Real(2),
                     .readings = s.Integer(4),
                     .maximum = static_cast<int>(s.Integer(3)),
                     .rows = s.Integer(7),
                     .hourly = true});
    return out;
  }

  // Stored rows are keyed by their time, so that MergeOrdered orders them.
  std::vector<Gathered> StoredMinutes(std::int64_t drive, std::int64_t since, std::int64_t until) {
    Statement s(db_,
                "SELECT time, temperature FROM sample "
                "WHERE time BETWEEN ?1 AND ?2 AND drive = ?3 AND temperature IS NOT NULL ORDER BY time");
    s.Bind(1, since).Bind(2, until).Bind(3, drive);
    std::vector<Gathered> out;
    while (s.Step()) {
      const int t = static_cast<int>(s.Integer(1));
      out.push_back({.bucket = s.Integer(0),
                     .first = s.Integer(0),
                     .end = s.Integer(0) + kMinute,
                     .minimum = t,
                     .total = static_cast<double>(t),
                     .readings = 1,
                     .maximum = t,
                     .rows = 1,
                     .hourly = false});
    }
    return out;
  }

  std::vector<Gathered> StoredHours(std::int64_t drive, std::int64_t since, std::int64_t until) {
    Statement s(db_,
                "SELECT hour, minimum, mean, maximum FROM hourly "
                "WHERE hour BETWEEN ?1 - 3599 AND ?2 AND drive = ?3 AND readings > 0 ORDER BY hour");
    s.Bind(1, since).Bind(2, until).Bind(3, drive);
    std::vector<Gathered> out;
    while (s.Step())
      out.push_back({.bucket = s.Integer(0),
                     .first = s.Integer(0),
                     .end = s.Integer(0) + kHour,
                     .minimum = static_cast<int>(s.Integer(1)),
                     .total = s.Real(2),
                     .readings = 1,
                     .maximum = static_cast<int>(s.Integer(3)),
                     .rows = 1,
                     .hourly = true});
    return out;
  }

  void Marks(std::int64_t drive, DriveSeries& series) {
    const std::int64_t since = query_.since;
    const std::int64_t until = query_.until;
    // A change is a row with an earlier row of the same attribute before it;
    // an attribute's first row is only where its recording began.
    Statement changes(db_,
                      "SELECT a.time, a.id, a.value, a.worst, a.raw FROM attribute a "
                      "WHERE a.drive = ?1 AND a.time BETWEEN ?2 AND ?3 AND EXISTS "
                      "(SELECT 1 FROM attribute p WHERE p.drive = a.drive AND p.id = a.id AND p.rowid < a.rowid) "
                      "ORDER BY a.time, a.rowid");
    changes.Bind(1, drive).Bind(2, since).Bind(3, until);
    while (changes.Step()) {
      const auto id = static_cast<unsigned>(changes.Integer(1));
      if (IsRunningAttribute(id)) continue;
      series.changes.push_back({.time = changes.Integer(0),
                                .values = {.id = id,
                                           .value = static_cast<unsigned>(changes.Integer(2)),
                                           .worst = static_cast<unsigned>(changes.Integer(3)),
                                           .raw = static_cast<std::uint64_t>(changes.Integer(4))}});
    }

    Statement events(
        db_, "SELECT id, time, verdict FROM event WHERE drive = ?1 AND time BETWEEN ?2 AND ?3 ORDER BY time, id");
    Statement reasons(db_, "SELECT level, attribute, text FROM reason WHERE event = ?1 ORDER BY position");
    events.Bind(1, drive).Bind(2, since).Bind(3, until);
    while (events.Step()) {
      VerdictEvent& event = series.events.emplace_back();
      event.time = events.Integer(1);
      event.verdict = StoredVerdict(events.Integer(2));
      event.reasons = StoredReasons(reasons, events.Integer(0));
    }
  }

  Database& db_;
  const SeriesQuery& query_;
};

}  // namespace

SeriesResult Store::Series(const SeriesQuery& query) {
  if (empty_) return {.ok = true, .message = {}, .since = query.since, .until = query.until, .drives = {}};
  try {
    return SeriesReader(*db_, query).Read();
  } catch (const SqliteError& e) {
    return {.ok = false, .message = path_ + ": " + e.what(), .since = query.since, .until = query.until, .drives = {}};
  }
}

}  // namespace history
