/*
 * Tests how the history store handles a damaged file, a full disk, and two recorders on one file.
 * Faults builds on StoreTest's settable clock and scratch file. WrittenFile records 200 minutes of
 * two drives and returns the file's bytes, which each case then damages or compares. Each test
 * reopens through OpenForRecording and checks the single message line and what ReadAll exports.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "history/sqlite_db.h"
#include "tests/history/history_fixture.h"

namespace {

using history_test::Bytes;
using history_test::Drive;
using history_test::Write;

class Faults : public history_test::StoreTest {
 protected:
  // The clock advances 60 s per recording, so each recording lands in its own minute. S1's raw 5
  // value changes every time, and its temperature cycles through 40 to 44. The store is destroyed
  // before Bytes reads the file.
  std::string WrittenFile() {
    auto store = Open();
    for (int i = 0; i < 200; ++i, clock.now += 60) {
      history::DriveRecord d = Drive("S1", 40 + i % 5);
      d.attributes = {{.id = 5, .value = 100, .worst = 100, .raw = static_cast<std::uint64_t>(i)}};
      store->Record({d, Drive("S2", 30)});
    }
    return Bytes(file);
  }
};

// Whatever the damage, the file is moved aside whole, one line says so, and a
// new file takes this recording.
TEST_F(Faults, ADamagedFileIsMovedAsideAndANewOneStarted) {
  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
  };
  const Case cases[] = {
      {"not a database", [](std::string) { return std::string("temperature,serial\n41,S1\n"); }},
      {"truncated", [](std::string bytes) { return bytes.substr(0, bytes.size() / 2); }},
      {"header cut", [](std::string bytes) { return bytes.substr(0, 60); }},
      {"pages overwritten",
       [](std::string bytes) {
         // The first 4096 bytes are kept. Each later byte is XORed with its index, so the damage
         // is not one repeated value.
         for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5 ^ i);
         return bytes;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory is recreated so that no aside file or journal from the previous case remains.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
    const std::string damaged = c.damage(WrittenFile());
    Write(file, damaged);
    // The aside name's timestamp is this clock time, written in UTC.
    clock.now = 1'800'000'000;
    const std::string aside = file + ".corrupt-20270115T080000Z";

    history::OpenedStore opened = history::Store::OpenForRecording(file);
    history::Outcome outcome{};
    // Recording is tried before the assertions, so damage first found by a recording is covered as
    // well.
    if (opened.store) outcome = opened.store->Record({Drive("S9", 45)});
    ASSERT_TRUE(opened.store) << opened.message;
    EXPECT_TRUE(outcome.ok) << outcome.message;
    // Said once: on opening, or by the recording that met the damage.
    const std::string line = opened.message.empty() ? outcome.message : opened.message;
    EXPECT_EQ(line, file + ": not a history database or damaged; moved aside to " + aside + ", a new one started");
    // At most one of the two messages is non-empty, so the damage is reported once.
    EXPECT_TRUE(opened.message.empty() || outcome.message.empty());
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // The damaged file must be moved aside byte for byte, not rewritten.
    EXPECT_EQ(Bytes(aside), damaged);
    const auto drives = ReadAll();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].drive.serial, "S9");
  }
}

// A full disk fails that recording with one line and leaves the file as it
// was; once there is room the next one is stored.
TEST_F(Faults, AFullDiskFailsOneRecordingAndChangesNothing) {
  WrittenFile();
  std::int64_t pages = 0;
  {
    history::Database db(file, true);
    // The cap below is set to the file's current page count, which leaves no room for 400 new
    // drives.
    pages = db.IntegerPragma("page_count");
  }
  const std::string before = Bytes(file);
  {
    auto store = Open({.maxPages = pages, .durable = true});
    std::vector<history::DriveRecord> many;
    for (int i = 0; i < 400; ++i) many.push_back(Drive("NEW" + std::to_string(i), 40));
    const history::Outcome full = store->Record(many);
    EXPECT_FALSE(full.ok);
    EXPECT_EQ(full.message, file + ": disk full; this recording was not stored, the history is as it was");
  }
  // Neither the file nor a leftover journal changed: the failed recording was rolled back whole.
  EXPECT_EQ(Bytes(file), before);
  EXPECT_FALSE(std::filesystem::exists(file + "-journal"));
  clock.now += 60;
  EXPECT_TRUE(Open()->Record({Drive("NEW0", 40)}).ok);
  // The result is three drives: S1 and S2 from WrittenFile, plus NEW0.
  EXPECT_EQ(ReadAll().size(), 3u);
}

// One ThreadClock serves both threads, and each thread reads its own threadNow.
thread_local std::int64_t threadNow = 0;
struct ThreadClock : history::HistoryClock {
  std::int64_t NowUtc() const override { return threadNow; }
};

// Two recorders at once wait for each other and store each minute once.
TEST_F(Faults, TwoRecordersWaitAndNeverDuplicate) {
  // The fixture opens the store once, checking that it opens cleanly before the two threads share
  // the file.
  Open();
  const std::int64_t start = clock.now;
  ThreadClock threadClock;
  history::ScopedHistoryClock scoped(threadClock);
  auto recorder = [&](std::vector<bool>& ok) {
    history::OpenedStore opened = history::Store::OpenForRecording(file);
    // A failed ASSERT here returns only from this lambda, not from the test.
    ASSERT_TRUE(opened.store);
    for (int i = 0; i < 50; ++i) {
      threadNow = start + 60 * i;  // both recorders take each minute
      history::DriveRecord d = Drive("S1", 40);
      d.attributes = {{.id = 5, .value = 100, .worst = 100, .raw = 7}};
      ok.push_back(opened.store->Record({d, Drive("S2", 30)}).ok);
    }
  };
  std::vector<bool> a, b;
  std::thread first(recorder, std::ref(a));
  std::thread second(recorder, std::ref(b));
  first.join();
  second.join();
  // Every recording of both threads succeeds: a recorder waits rather than failing.
  EXPECT_EQ(std::count(a.begin(), a.end(), true), 50);
  EXPECT_EQ(std::count(b.begin(), b.end(), true), 50);

  const auto drives = ReadAll();
  ASSERT_EQ(drives.size(), 2u);
  for (const auto& d : drives) {
    std::set<std::int64_t> times;
    for (const auto& s : d.samples) times.insert(s.time);
    // Both threads record the same 50 minutes. 50 distinct times and 50 samples therefore mean no
    // minute was stored twice.
    EXPECT_EQ(times.size(), d.samples.size());
    EXPECT_EQ(d.samples.size(), 50u);
    EXPECT_EQ(d.events.size(), 1u);
  }
  // S1's raw 5 value stays 7 throughout, and the test expects exactly one change for it.
  EXPECT_EQ(drives[0].changes.size(), 1u);
}

}  // namespace
