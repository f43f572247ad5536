/*
 * Opens the history file for writing or reading and records each round of drive readings in one
 * transaction. Writable opens migrate an older file under a write lock, refuse a newer one, and
 * move a damaged file aside and start a fresh one, retrying once. Record finds or adds each
 * drive's row, stores its minute sample, the attribute values that changed, and an event with its
 * reasons when the verdict moved. It then folds minute samples past thirty days into hourly rows
 * and drops expired ones. The statements are prepared once per writable connection; a reader has
 * none.
 */
#include "history/store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "history/history_clock.h"
#include "history/running_attributes.h"
#include "history/schema.h"
#include "history/sqlite_db.h"

namespace history {
namespace {

std::string NewerVersionLine(const std::string& path, std::int64_t version) {
  return path + ": history version " + std::to_string(version) + " is newer than this Corva reads (" +
         std::to_string(kSchemaVersion) + "); the file is left as it is";
}

// A type separate from SqliteError, so the open paths return its line at once instead of treating
// it as damage to move aside.
struct Refused {
  std::string line;
};

// The file brought up to this version, or Refused when it is newer.
std::unique_ptr<Database> OpenWritable(const std::string& path) {
  auto db = std::make_unique<Database>(path, false);
  std::int64_t version = db->IntegerPragma("user_version");
  // Checked before any transaction, so a newer file is never written.
  if (version > kSchemaVersion) throw Refused{NewerVersionLine(path, version)};
  if (version < kSchemaVersion) {
    // BEGIN IMMEDIATE takes the write lock; only the version read inside it is certain to be
    // current.
    Transaction migration(*db);
    // Another recorder may have brought it up while this one waited.
    version = db->IntegerPragma("user_version");
    if (version > kSchemaVersion) throw Refused{NewerVersionLine(path, version)};
    Migrate(*db, version);
    migration.Commit();
  }
  // Reading a page of each table finds most damage now, before a recording.
  db->Execute("SELECT count(*) FROM (SELECT 1 FROM drive LIMIT 1)");
  return db;
}

// A damaged file and its journal renamed aside; a journal left beside the
// new file would be played into it.
std::string MoveAside(const std::string& path) {
  const std::string aside = path + ".corrupt-" + CompactUtc(NowUtc());
  if (std::rename(path.c_str(), aside.c_str()) != 0)
    throw Refused{path + ": damaged, and cannot be moved aside: " + std::strerror(errno)};
  // The journal rename's result is ignored: usually there is no journal to move.
  std::rename((path + "-journal").c_str(), (aside + "-journal").c_str());
  return path + ": not a history database or damaged; moved aside to " + aside + ", a new one started";
}

}  // namespace

struct Store::Statements {
  // In rollUp, count(*) counts samples and count(temperature) only those with a reading. An hour
  // already present is merged: counts add, min and max go through coalesce because an hour with
  // only NULL temperatures has NULL bounds, and means are weighted by readings; 30 readings at
  // mean 40 plus 10 at 44 give (1200 + 440) / 40 = 41.
  explicit Statements(Database& db)
      : findDrive(db, "SELECT id, last_verdict FROM drive WHERE model = ?1 AND serial = ?2 AND map_entry = ?3"),
        addDrive(db, "INSERT INTO drive(model, serial, map_entry) VALUES (?1, ?2, ?3) RETURNING id"),
        setVerdict(db, "UPDATE drive SET last_verdict = ?2 WHERE id = ?1"),
        addSample(
            db, "INSERT OR IGNORE INTO sample(time, drive, temperature, verdict, asleep) VALUES (?1, ?2, ?3, ?4, ?5)"),
        lastAttribute(db,
                      "SELECT value, worst, raw, time FROM attribute WHERE drive = ?1 AND id = ?2 "
                      "ORDER BY rowid DESC LIMIT 1"),
        addAttribute(db, "INSERT INTO attribute(drive, id, time, value, worst, raw) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
        addEvent(db, "INSERT INTO event(drive, time, verdict) VALUES (?1, ?2, ?3) RETURNING id"),
        addReason(db, "INSERT INTO reason(event, position, level, attribute, text) VALUES (?1, ?2, ?3, ?4, ?5)"),
        rollUp(db, R"(
          INSERT INTO hourly(hour, drive, samples, readings, minimum, mean, maximum)
            SELECT time - time % 3600 AS h, drive, count(*), count(temperature),
                   min(temperature), avg(temperature), max(temperature)
            FROM sample WHERE time < ?1 GROUP BY h, drive
          ON CONFLICT(hour, drive) DO UPDATE SET
            samples = samples + excluded.samples,
            readings = readings + excluded.readings,
            minimum = coalesce(min(minimum, excluded.minimum), minimum, excluded.minimum),
            maximum = coalesce(max(maximum, excluded.maximum), maximum, excluded.maximum),
            mean = CASE WHEN readings + excluded.readings = 0 THEN NULL
                   ELSE (coalesce(mean, 0) * readings + coalesce(excluded.mean, 0) * excluded.readings)
                        / (readings + excluded.readings) END)"),
        dropSamples(db, "DELETE FROM sample WHERE time < ?1"),
        dropHours(db, "DELETE FROM hourly WHERE hour < ?1") {}

  Statement findDrive, addDrive, setVerdict, addSample, lastAttribute, addAttribute, addEvent, addReason, rollUp,
      dropSamples, dropHours;
};

// A reader skips Prepare, so statements_ stays null and Record refuses it.
Store::Store(std::string path, std::unique_ptr<Database> db, StoreOptions options, bool readOnly)
    : path_(std::move(path)), options_(options), db_(std::move(db)) {
  if (!readOnly) Prepare();
}

Store::~Store() = default;

void Store::Prepare() {
  if (options_.maxPages > 0) db_->Execute("PRAGMA max_page_count = " + std::to_string(options_.maxPages));
  if (!options_.durable) db_->Execute("PRAGMA synchronous = OFF");
  statements_ = std::make_unique<Statements>(*db_);
}

OpenedStore Store::OpenForRecording(const std::string& path, const StoreOptions& options) {
  std::string said;
  // Attempt 0 meets damage, moves the file aside, keeps that line in said and loops; attempt 1
  // opens the fresh file and returns said with the store, or gives up on any further SqliteError.
  for (int attempt = 0;; ++attempt) {
    try {
      // A raw new, since the constructor is private to make_unique.
      return {std::unique_ptr<Store>(new Store(path, OpenWritable(path), options, false)), said};
    } catch (const Refused& refused) {
      return {nullptr, refused.line};
    } catch (const SqliteError& e) {
      if (!e.Damaged() || attempt > 0) return {nullptr, path + ": " + e.what()};
      try {
        said = MoveAside(path);
      } catch (const Refused& refused) {
        return {nullptr, refused.line};
      }
    }
  }
}

OpenedStore Store::OpenForReading(const std::string& path) {
  try {
    // Read-only never creates, so a missing file fails here and comes back as a message.
    auto db = std::make_unique<Database>(path, true);
    const std::int64_t version = db->IntegerPragma("user_version");
    if (version > kSchemaVersion) return {nullptr, NewerVersionLine(path, version)};
    auto store = std::unique_ptr<Store>(new Store(path, std::move(db), {}, true));
    // user_version 0 means no migration has run yet, so the file has no tables to query.
    store->empty_ = version == 0;
    return {std::move(store), {}};
  } catch (const SqliteError& e) {
    return {nullptr, path + ": " + e.what()};
  }
}

Outcome Store::Record(const std::vector<DriveRecord>& drives) {
  if (!statements_) return {false, path_ + ": opened for reading"};
  // Taken once, so a retry into a fresh file carries the same stamp.
  const std::int64_t now = NowUtc();
  try {
    RecordIn(drives, now);
    return {};
  } catch (const SqliteError& e) {
    // RecordIn's Transaction destructor has already rolled back, so nothing of this recording
    // remains.
    if (e.Full()) return {false, path_ + ": disk full; this recording was not stored, the history is as it was"};
    if (!e.Damaged()) return {false, path_ + ": this recording was not stored: " + e.what()};
  }
  // Damage found while recording: the file is moved aside like one found on
  // opening, and the recording goes into the new one.
  statements_.reset();
  db_.reset();
  try {
    const std::string said = MoveAside(path_);
    db_ = OpenWritable(path_);
    Prepare();
    RecordIn(drives, now);
    // ok, with the line saying where the damaged file went.
    return {true, said};
  } catch (const Refused& refused) {
    return {false, refused.line};
  } catch (const SqliteError& e) {
    return {false, path_ + ": this recording was not stored: " + e.what()};
  }
}

// An unknown drive is inserted and lastVerdict cleared; an empty optional never equals a verdict,
// so a new drive always gets its first event.
std::int64_t Store::DriveId(const DriveKey& key, std::optional<std::int64_t>& lastVerdict) {
  Statements& s = *statements_;
  s.findDrive.Reset().Bind(1, key.model).Bind(2, key.serial).Bind(3, key.mapEntry);
  if (s.findDrive.Step()) {
    lastVerdict = s.findDrive.OptionalInteger(1);
    return s.findDrive.Integer(0);
  }
  lastVerdict.reset();
  s.addDrive.Reset().Bind(1, key.model).Bind(2, key.serial).Bind(3, key.mapEntry);
  s.addDrive.Step();
  const std::int64_t id = s.addDrive.Integer(0);
  // Finishes the RETURNING statement after its one row is read.
  s.addDrive.Reset();
  return id;
}

void Store::RecordIn(const std::vector<DriveRecord>& drives, std::int64_t now) {
  Statements& s = *statements_;
  Transaction transaction(*db_);
  for (const DriveRecord& drive : drives) {
    std::optional<std::int64_t> lastVerdict;
    const std::int64_t id = DriveId(KeyOf(drive.identity), lastVerdict);
    const auto verdict = static_cast<std::int64_t>(drive.judgement.verdict);
    // Reset clears bindings, so a drive without a temperature stores NULL in column 3.
    s.addSample.Reset().Bind(1, now).Bind(2, id);
    if (drive.temperature) s.addSample.Bind(3, std::int64_t{*drive.temperature});
    s.addSample.Bind(4, verdict).Bind(5, std::int64_t{drive.asleep}).Run();
    // A sleeping drive gets only its sample: no attributes, and no event even when its verdict
    // differs.
    if (drive.asleep) continue;

    for (const AttributeValues& a : drive.attributes) {
      s.lastAttribute.Reset().Bind(1, id).Bind(2, std::int64_t{a.id});
      if (s.lastAttribute.Step()) {
        const AttributeValues last{.id = a.id,
                                   .value = static_cast<unsigned>(s.lastAttribute.Integer(0)),
                                   .worst = static_cast<unsigned>(s.lastAttribute.Integer(1)),
                                   .raw = static_cast<std::uint64_t>(s.lastAttribute.Integer(2))};
        const std::int64_t lastTime = s.lastAttribute.Integer(3);
        // A first row for an attribute is always stored. A running attribute's change is stored
        // only when kRunningAttributeStep seconds have passed since its last stored row, or when
        // now falls before that row's time.
        if (last == a) continue;
        // Every other attribute's change is kept when it happens.
        if (IsRunningAttribute(a.id) && now >= lastTime && now - lastTime < kRunningAttributeStep) continue;
      }
      s.addAttribute.Reset()
          .Bind(1, id)
          .Bind(2, std::int64_t{a.id})
          .Bind(3, now)
          .Bind(4, std::int64_t{a.value})
          .Bind(5, std::int64_t{a.worst})
          .Bind(6, static_cast<std::int64_t>(a.raw))
          .Run();
    }
    // Releases the last read of the attribute table.
    s.lastAttribute.Reset();

    if (lastVerdict == verdict) continue;
    s.addEvent.Reset().Bind(1, id).Bind(2, now).Bind(3, verdict);
    s.addEvent.Step();
    const std::int64_t event = s.addEvent.Integer(0);
    s.addEvent.Reset();
    // Reasons are numbered from 0 in the judgement's order.
    std::int64_t position = 0;
    for (const health::Reason& reason : drive.judgement.reasons) {
      s.addReason.Reset().Bind(1, event).Bind(2, position++).Bind(3, static_cast<std::int64_t>(reason.level));
      if (reason.id) s.addReason.Bind(4, std::int64_t{*reason.id});
      s.addReason.Bind(5, reason.text).Run();
    }
    // Updated after the event, so the next recording compares against this verdict.
    s.setVerdict.Reset().Bind(1, id).Bind(2, verdict).Run();
  }
  // Inside the same transaction, so the roll-up and drops commit with the recording or not at all.
  RollUp(now);
  transaction.Commit();
}

// Only the hours wholly past the 30-day line, and only those not rolled yet
// (their minute rows are gone once rolled): one small range of the key a
// recording, and none at all most minutes.
void Store::RollUp(std::int64_t now) {
  Statements& s = *statements_;
  const std::int64_t line = now - kMinuteSamplesKept;
  const std::int64_t hourLine = line - ((line % 3600) + 3600) % 3600;
  // Rolled up before the delete, which would otherwise lose those hours' samples.
  s.rollUp.Reset().Bind(1, hourLine).Run();
  s.dropSamples.Reset().Bind(1, hourLine).Run();
  // Hourly rows older than kHourlyRowsKept go; attributes and events are never dropped here.
  s.dropHours.Reset().Bind(1, now - kHourlyRowsKept).Run();
}

}  // namespace history
