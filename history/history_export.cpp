/*
 * Exports stored history within a span, optionally for one serial. The sample and hourly tables
 * are each read once for all drives and grouped by drive id; then the drive table is walked by id,
 * and each drive takes its grouped series and runs per-drive queries for its changes and events.
 * Export turns a SqliteError into a result that is not ok.
 */
#include <algorithm>
#include <map>

#include "history/sqlite_db.h"
#include "history/store.h"
#include "history/stored_values.h"

namespace history {
namespace {

std::optional<int> OptionalInt(const Statement& s, int column) {
  if (s.IsNull(column)) return std::nullopt;
  return static_cast<int>(s.Integer(column));
}

bool EarlierPoint(const SeriesPoint& a, const SeriesPoint& b) { return a.time < b.time; }

}  // namespace

std::vector<DriveHistory> Store::ExportIn(const ExportQuery& query) {
  if (empty_) return {};
  Database& db = *db_;
  Statement drives(db, "SELECT id, model, serial, map_entry FROM drive ORDER BY id");
  // The series of all drives in one pass over each table's time key; the
  // key leads with time, so a query per drive would read every drive's rows.
  Statement minutes(db,
                    "SELECT drive, time, temperature, verdict, asleep FROM sample "
                    "WHERE time BETWEEN ?1 AND ?2 ORDER BY time");
  // An hour that overlaps the span is in it.
  Statement hours(db,
                  "SELECT drive, hour, samples, minimum, mean, maximum FROM hourly "
                  "WHERE hour BETWEEN ?1 - 3599 AND ?2 ORDER BY hour");
  Statement changes(db,
                    "SELECT time, id, value, worst, raw FROM attribute "
                    "WHERE drive = ?1 AND time BETWEEN ?2 AND ?3 ORDER BY time, rowid");
  Statement events(db,
                   "SELECT id, time, verdict FROM event WHERE drive = ?1 AND time BETWEEN ?2 AND ?3 ORDER BY time, id");
  Statement reasons(db, "SELECT level, attribute, text FROM reason WHERE event = ?1 ORDER BY position");

  // Reads in one transaction: a recording that commits meanwhile is wholly in
  // or wholly out.
  db.Execute("BEGIN");
  std::vector<DriveHistory> result;
  try {
    // Raises since so that the hourly query's ?1 - 3599 cannot overflow; the default since,
    // INT64_MIN, is bound as INT64_MIN + 3600, making the bound INT64_MIN + 1.
    const std::int64_t since = query.since <= std::numeric_limits<std::int64_t>::min() + 3600
                                   ? std::numeric_limits<std::int64_t>::min() + 3600
                                   : query.since;
    std::map<std::int64_t, std::vector<SeriesPoint>> series;
    hours.Bind(1, since).Bind(2, query.until);
    while (hours.Step()) {
      // operator[] creates a drive's list on first use, and hours are read before minutes, so each
      // list holds its hours and then its minutes.
      SeriesPoint& hour = series[hours.Integer(0)].emplace_back();
      hour.time = hours.Integer(1);
      hour.hourly = true;
      hour.minimum = OptionalInt(hours, 3);
      if (!hours.IsNull(4)) hour.mean = hours.Real(4);
      hour.maximum = OptionalInt(hours, 5);
      hour.samples = static_cast<int>(hours.Integer(2));
    }
    minutes.Bind(1, query.since).Bind(2, query.until);
    while (minutes.Step()) {
      SeriesPoint& minute = series[minutes.Integer(0)].emplace_back();
      minute.time = minutes.Integer(1);
      minute.temperature = OptionalInt(minutes, 2);
      minute.verdict = StoredVerdict(minutes.Integer(3));
      minute.asleep = minutes.Integer(4) != 0;
      minute.samples = 1;
    }
    while (drives.Step()) {
      DriveHistory drive;
      drive.drive = {.model = drives.Text(1), .serial = drives.Text(2), .mapEntry = drives.Text(3)};
      if (query.serial && drive.drive.serial != *query.serial) continue;
      const std::int64_t id = drives.Integer(0);

      // A drive with no rows in the span gets an empty list. The stable sort below keeps an hour
      // ahead of a minute that has the same time, because hours were appended first.
      drive.samples = std::move(series[id]);
      // Hours and minutes apart in time but for a late sample of a rolled hour.
      if (!std::is_sorted(drive.samples.begin(), drive.samples.end(), EarlierPoint))
        std::stable_sort(drive.samples.begin(), drive.samples.end(), EarlierPoint);

      // Reset ends the previous drive's pass before the statement is rebound; ties in time keep
      // insertion order.
      changes.Reset().Bind(1, id).Bind(2, query.since).Bind(3, query.until);
      while (changes.Step())
        drive.changes.push_back({.time = changes.Integer(0),
                                 .values = {.id = static_cast<unsigned>(changes.Integer(1)),
                                            .value = static_cast<unsigned>(changes.Integer(2)),
                                            .worst = static_cast<unsigned>(changes.Integer(3)),
                                            .raw = static_cast<std::uint64_t>(changes.Integer(4))}});

      events.Reset().Bind(1, id).Bind(2, query.since).Bind(3, query.until);
      while (events.Step()) {
        // Column 0 is the event id that the shared reasons statement is keyed by.
        VerdictEvent event{.time = events.Integer(1), .verdict = StoredVerdict(events.Integer(2)), .reasons = {}};
        event.reasons = StoredReasons(reasons, events.Integer(0));
        drive.events.push_back(std::move(event));
      }
      result.push_back(std::move(drive));
    }
  } catch (...) {
    // Rolled back so the connection does not stay inside the open transaction, then the original
    // exception is rethrown.
    try {
      db.Execute("ROLLBACK");
    } catch (const SqliteError&) {
      // The read failed already; that is what the caller hears.
    }
    throw;
  }
  // All statements are reset before COMMIT so that none is still mid-step when the transaction
  // ends.
  drives.Reset();
  hours.Reset();
  minutes.Reset();
  changes.Reset();
  events.Reset();
  reasons.Reset();
  db.Execute("COMMIT");
  return result;
}

Exported Store::Export(const ExportQuery& query) {
  try {
    return {.ok = true, .message = {}, .drives = ExportIn(query)};
  } catch (const SqliteError& e) {
    // Only SqliteError becomes a result, with the store's path put before the error text; other
    // exceptions propagate.
    return {.ok = false, .message = path_ + ": " + e.what(), .drives = {}};
  }
}

}  // namespace history
