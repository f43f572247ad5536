/*
 * Finds each drive's newest minute sample at or after a time, then looks up that drive's newest
 * verdict event with its reasons. Both reads share one transaction, so a recording that commits
 * meanwhile is wholly in or wholly out. A database error comes back as a Latest that is not ok,
 * carrying the path and the error text.
 */
#include "history/latest.h"

#include <algorithm>

#include "history/sqlite_db.h"
#include "history/store.h"
#include "history/stored_values.h"

namespace history {

Latest Store::LatestSince(std::int64_t since) {
  // When empty_ is set, the result is ok with no drives.
  if (empty_) return {};
  Database& db = *db_;
  Latest latest;
  try {
    // The sample key leads with time: the few minutes asked for are one short
    // range of it, however long the history.
    Statement samples(db,
                      "SELECT s.drive, s.time, s.temperature, s.verdict, s.asleep, d.model, d.serial, d.map_entry "
                      "FROM sample s JOIN drive d ON d.id = s.drive WHERE s.time >= ?1 ORDER BY s.time");
    Statement event(db, "SELECT id, time, verdict FROM event WHERE drive = ?1 ORDER BY time DESC, id DESC LIMIT 1");
    Statement reasons(db, "SELECT level, attribute, text FROM reason WHERE event = ?1 ORDER BY position");
    db.Execute("BEGIN");
    try {
      std::vector<std::int64_t> ids;
      samples.Bind(1, since);
      while (samples.Step()) {
        const std::int64_t id = samples.Integer(0);
        // A linear search keeps the drives in the order of their first sample, and ids[i] stays
        // paired with latest.drives[i].
        auto at = std::find(ids.begin(), ids.end(), id);
        if (at == ids.end()) {
          ids.push_back(id);
          latest.drives.push_back(
              {.drive = {.model = samples.Text(5), .serial = samples.Text(6), .mapEntry = samples.Text(7)},
               .sample = {},
               .event = std::nullopt});
          at = ids.end() - 1;
        }
        SeriesPoint& point = latest.drives[static_cast<std::size_t>(at - ids.begin())].sample;
        // Rows come in time order, so each later row overwrites the point. The point is reset
        // first so that no field of an older sample survives, such as a temperature when the newer
        // one is null.
        point = {};
        point.time = samples.Integer(1);
        if (!samples.IsNull(2)) point.temperature = static_cast<int>(samples.Integer(2));
        point.verdict = StoredVerdict(samples.Integer(3));
        point.asleep = samples.Integer(4) != 0;
        point.samples = 1;
      }
      for (std::size_t i = 0; i < ids.size(); ++i) {
        event.Reset().Bind(1, ids[i]);
        // A drive that has no event yet keeps its event empty.
        if (!event.Step()) continue;
        VerdictEvent found{.time = event.Integer(1), .verdict = StoredVerdict(event.Integer(2)), .reasons = {}};
        found.reasons = StoredReasons(reasons, event.Integer(0));
        latest.drives[i].event = std::move(found);
      }
    } catch (...) {
      try {
        db.Execute("ROLLBACK");
      } catch (const SqliteError&) {
        // The read failed already; that is what the caller hears.
      }
      throw;
    }
    // The statements are reset before COMMIT so that none is still mid-step when the transaction
    // ends.
    samples.Reset();
    event.Reset();
    reasons.Reset();
    db.Execute("COMMIT");
  } catch (const SqliteError& e) {
    return {.ok = false, .message = path_ + ": " + e.what(), .drives = {}};
  }
  return latest;
}

}  // namespace history
