// What the store's tests share: a clock a test sets, a scratch file, drives.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "history/history_clock.h"
#include "history/store.h"
#include "tests/support/scratch_dir.h"

namespace history_test {

// Tests move time by assigning now. It is atomic so that other threads may read it.
class FixedClock : public history::HistoryClock {
 public:
  std::int64_t NowUtc() const override { return now; }
  std::atomic<std::int64_t> now{1'797'000'000};  // 2026-12-12
};

// Returns the whole file as bytes. A file that cannot be opened yields an empty string.
inline std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void Write(const std::string& path, const std::string& bytes) {
  // Replaces the file's contents entirely, in binary mode.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every drive shares one model and /dev/sda and has no attributes. Only the serial, temperature
// and verdict vary.
inline history::DriveRecord Drive(const std::string& serial, std::optional<int> temperature,
                                  health::Verdict verdict = health::Verdict::kOk) {
  history::DriveRecord d;
  d.identity = {.model = "WDC WD40EFRX-68N32N0", .serial = serial, .mapEntry = "/dev/sda"};
  d.temperature = temperature;
  d.judgement.verdict = verdict;
  return d;
}

class StoreTest : public testing::Test {
 protected:
  // Expects success with no message. A test that expects a message calls OpenForRecording directly
  // instead.
  std::unique_ptr<history::Store> Open(const history::StoreOptions& options = {}) {
    history::OpenedStore opened = history::Store::OpenForRecording(file, options);
    EXPECT_TRUE(opened.store) << opened.message;
    EXPECT_EQ(opened.message, "");
    return std::move(opened.store);
  }
  // Opens a separate reader each time and returns no drives if opening or exporting fails.
  std::vector<history::DriveHistory> ReadAll(const history::ExportQuery& query = {}) {
    history::OpenedStore reader = history::Store::OpenForReading(file);
    EXPECT_TRUE(reader.store) << reader.message;
    if (!reader.store) return {};
    const history::Exported exported = reader.store->Export(query);
    EXPECT_TRUE(exported.ok) << exported.message;
    return exported.drives;
  }

  corva_test::ScratchDir dir;
  std::string file = dir / "history.sqlite";
  FixedClock clock;
  // Members are built in declaration order, so the clock exists before it is installed here. The
  // clock is then uninstalled before it is destroyed.
  history::ScopedHistoryClock scopedClock{clock};
};

}  // namespace history_test
