#include "history/schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "history/sqlite_db.h"
#include "tests/history/history_fixture.h"

namespace {

using history_test::Bytes;
using history_test::Drive;

std::int64_t UserVersion(const std::string& file) {
  history::Database db(file, true);
  return db.IntegerPragma("user_version");
}

class Schema : public history_test::StoreTest {};

// Every earlier version, made by the steps up to it, is brought up to this
// one and then records.
TEST_F(Schema, EveryEarlierVersionIsBroughtUp) {
  for (std::int64_t from = 0; from < history::kSchemaVersion; ++from) {
    SCOPED_TRACE("from version " + std::to_string(from));
    std::filesystem::remove(file);
    {
      history::Database db(file, false);
      for (std::int64_t v = 0; v < from; ++v) history::MigrationSteps()[static_cast<std::size_t>(v)](db);
      db.Execute("PRAGMA user_version = " + std::to_string(from));
    }
    EXPECT_EQ(UserVersion(file), from);
    auto store = Open();
    ASSERT_TRUE(store);
    EXPECT_EQ(UserVersion(file), history::kSchemaVersion);
    EXPECT_TRUE(store->Record({Drive("S1", 40)}).ok);
    ASSERT_EQ(ReadAll().size(), 1u);
  }
}

TEST_F(Schema, AFileOfThisVersionKeepsItsRecordings) {
  Open()->Record({Drive("S1", 40)});
  clock.now += 60;
  Open()->Record({Drive("S1", 41)});
  EXPECT_EQ(UserVersion(file), history::kSchemaVersion);
  const auto drives = ReadAll();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].samples.size(), 2u);
}

// A newer Corva's file: refused with one line, by a recorder and a reader,
// and not one byte of it changed.
TEST_F(Schema, ANewerVersionIsRefusedAndLeftAlone) {
  Open()->Record({Drive("S1", 40)});
  {
    history::Database db(file, false);
    db.Execute("PRAGMA user_version = " + std::to_string(history::kSchemaVersion + 1));
  }
  const std::string before = Bytes(file);
  const auto mtime = std::filesystem::last_write_time(file);

  history::OpenedStore recorder = history::Store::OpenForRecording(file);
  EXPECT_FALSE(recorder.store);
  EXPECT_EQ(recorder.message,
            file + ": history version 2 is newer than this Corva reads (1); the file is left as it is");
  history::OpenedStore reader = history::Store::OpenForReading(file);
  EXPECT_FALSE(reader.store);
  EXPECT_EQ(reader.message, recorder.message);

  EXPECT_EQ(Bytes(file), before);
  EXPECT_EQ(std::filesystem::last_write_time(file), mtime);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no journal, nothing aside
}

}  // namespace
