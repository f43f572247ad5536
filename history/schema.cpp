#include "history/schema.h"

#include <array>
#include <string>

#include "history/sqlite_db.h"

namespace history {
namespace {

// Times are UTC seconds. Minute samples are keyed by time first, so that the
// rollup and the retention take the oldest rows by one range of the key; the
// key also makes a second recorder's copy of the same minute a no-op.
void CreateVersion1(Database& db) {
  db.Execute(R"(
    CREATE TABLE drive(
      id INTEGER PRIMARY KEY,
      model TEXT NOT NULL,
      serial TEXT NOT NULL,
      map_entry TEXT NOT NULL,
      last_verdict INTEGER,
      UNIQUE(model, serial, map_entry));
    CREATE TABLE sample(
      time INTEGER NOT NULL,
      drive INTEGER NOT NULL REFERENCES drive(id),
      temperature INTEGER,
      verdict INTEGER NOT NULL,
      asleep INTEGER NOT NULL,
      PRIMARY KEY(time, drive)) WITHOUT ROWID;
    CREATE TABLE hourly(
      hour INTEGER NOT NULL,
      drive INTEGER NOT NULL REFERENCES drive(id),
      samples INTEGER NOT NULL,
      readings INTEGER NOT NULL,
      minimum INTEGER,
      mean REAL,
      maximum INTEGER,
      PRIMARY KEY(hour, drive)) WITHOUT ROWID;
    CREATE TABLE attribute(
      drive INTEGER NOT NULL REFERENCES drive(id),
      id INTEGER NOT NULL,
      time INTEGER NOT NULL,
      value INTEGER NOT NULL,
      worst INTEGER NOT NULL,
      raw INTEGER NOT NULL);
    CREATE INDEX attribute_by_drive ON attribute(drive, id);
    CREATE TABLE event(
      id INTEGER PRIMARY KEY,
      drive INTEGER NOT NULL REFERENCES drive(id),
      time INTEGER NOT NULL,
      verdict INTEGER NOT NULL);
    CREATE INDEX event_by_drive ON event(drive, time);
    CREATE TABLE reason(
      event INTEGER NOT NULL REFERENCES event(id),
      position INTEGER NOT NULL,
      level INTEGER NOT NULL,
      attribute INTEGER,
      text TEXT NOT NULL,
      PRIMARY KEY(event, position)) WITHOUT ROWID;
  )");
}

const std::array<std::function<void(Database&)>, kSchemaVersion> kSteps = {CreateVersion1};

}  // namespace

std::span<const std::function<void(Database&)>> MigrationSteps() { return kSteps; }

void Migrate(Database& db, std::int64_t from) {
  for (std::int64_t version = from; version < kSchemaVersion; ++version) kSteps[static_cast<std::size_t>(version)](db);
  if (from != kSchemaVersion) db.Execute("PRAGMA user_version = " + std::to_string(kSchemaVersion));
}

}  // namespace history
