#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/history/history_fixture.h"

namespace {

using history_test::Bytes;
using history_test::Drive;

class Readers : public history_test::StoreTest {};

TEST_F(Readers, ReadingNeverChangesTheFile) {
  Open()->Record({Drive("S1", 40)});
  const std::string before = Bytes(file);
  const auto mtime = std::filesystem::last_write_time(file);
  history::OpenedStore reader = history::Store::OpenForReading(file);
  ASSERT_TRUE(reader.store);
  EXPECT_EQ(reader.store->Export({}).drives.size(), 1u);
  EXPECT_FALSE(reader.store->Record({Drive("S1", 41)}).ok);
  EXPECT_EQ(Bytes(file), before);
  EXPECT_EQ(std::filesystem::last_write_time(file), mtime);
}

TEST_F(Readers, AMissingFileIsNotCreated) {
  history::OpenedStore reader = history::Store::OpenForReading(file);
  EXPECT_FALSE(reader.store);
  EXPECT_EQ(reader.message.rfind(file + ": ", 0), 0u) << reader.message;
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A reader while the recorder writes sees whole recordings: every drive the
// same number of samples, always.
TEST_F(Readers, AReaderWhileRecordingSeesWholeRecordings) {
  Open();
  std::atomic<bool> done = false;
  std::thread recorder([&] {
    auto store = history::Store::OpenForRecording(file).store;
    for (int i = 0; i < 200; ++i) {
      clock.now += 60;
      store->Record({Drive("S1", 40), Drive("S2", 41), Drive("S3", 42), Drive("S4", 43)});
    }
    done = true;
  });
  int reads = 0;
  while (!done) {
    history::OpenedStore reader = history::Store::OpenForReading(file);
    ASSERT_TRUE(reader.store) << reader.message;
    const history::Exported exported = reader.store->Export({});
    ASSERT_TRUE(exported.ok) << exported.message;
    const auto& drives = exported.drives;
    for (const auto& d : drives) EXPECT_EQ(d.samples.size(), drives[0].samples.size());
    ++reads;
  }
  recorder.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(ReadAll()[3].samples.size(), 200u);
}

}  // namespace

namespace {

class ReaderFaults : public history_test::StoreTest {};

// Damage found by a reader is its one line, never an exception or a crash.
TEST_F(ReaderFaults, ADamagedFileIsALineForTheReader) {
  Open()->Record({Drive("S1", 40)});
  history::OpenedStore reader = history::Store::OpenForReading(file);
  ASSERT_TRUE(reader.store);
  std::string bytes = history_test::Bytes(file);
  for (std::size_t i = 100; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0x5A);
  history_test::Write(file, bytes);
  const history::Exported exported = reader.store->Export({});
  EXPECT_FALSE(exported.ok);
  EXPECT_EQ(exported.message.rfind(file + ": ", 0), 0u) << exported.message;
  EXPECT_EQ(exported.message.find('\n'), std::string::npos);
  EXPECT_TRUE(exported.drives.empty());
}

}  // namespace

namespace {

// The reader half of the test below, run as `nobody`: it reads the file
// named in its environment, whole recordings each time.
TEST(ReaderAsAnotherUser, ReadsWholeRecordings) {
  const char* file = std::getenv("CORVA_HISTORY_READER_FILE");
  if (!file) GTEST_SKIP() << "run by Readers.NobodyReadsWhileRootRecords";
  ASSERT_NE(geteuid(), 0u);
  for (int i = 0; i < 40; ++i) {
    history::OpenedStore reader = history::Store::OpenForReading(file);
    ASSERT_TRUE(reader.store) << reader.message;
    const history::Exported exported = reader.store->Export({});
    ASSERT_TRUE(exported.ok) << exported.message;
    ASSERT_EQ(exported.drives.size(), 2u);
    EXPECT_EQ(exported.drives[0].samples.size(), exported.drives[1].samples.size());
  }
}

// Every user reads the system's history, without write access to the file or
// its directory, while root records.
TEST_F(Readers, NobodyReadsWhileRootRecords) {
  if (geteuid() != 0 || access("/usr/sbin/runuser", X_OK) != 0) GTEST_SKIP() << "needs root and runuser";
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  Open()->Record({Drive("S1", 40), Drive("S2", 41)});
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  std::atomic<bool> done = false;
  std::thread recorder([&] {
    auto store = history::Store::OpenForRecording(file).store;
    while (!done) {
      clock.now += 60;
      store->Record({Drive("S1", 40), Drive("S2", 41)});
      // A recorder records once a minute; one that never let go of the file
      // would keep every reader out.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string command = "runuser -u nobody -- env CORVA_HISTORY_READER_FILE='" + file + "' '" + self +
                              "' --gtest_filter=ReaderAsAnotherUser.ReadsWholeRecordings >&2";
  const int status = std::system(command.c_str());
  done = true;
  recorder.join();
  EXPECT_EQ(status, 0);
  EXPECT_GT(ReadAll()[0].samples.size(), 1u);
}

}  // namespace
