#include <gtest/gtest.h>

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
