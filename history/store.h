// The history store: one SQLite file of every drive's recordings (docs/history.md).
// The store says nothing itself: each call returns what happened, and the one
// line a user should read, for the caller to print.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/history_export.h"
#include "history/latest.h"
#include "history/recording.h"
#include "history/series_query.h"

namespace history {

class Database;

// Every minute sample is kept 30 days; beyond that one row per drive and hour
// (minimum, mean, maximum) is kept ten years; attribute changes and events for good.
inline constexpr std::int64_t kMinuteSamplesKept = 30 * 86400;
inline constexpr std::int64_t kHourlyRowsKept = 3653 * 86400;

struct StoreOptions {
  // The most pages the file may grow to (PRAGMA max_page_count); 0: no limit.
  // What a full disk looks like to SQLite, without filling one.
  std::int64_t maxPages = 0;
  // false: no fsync at commit (PRAGMA synchronous = OFF). Only for a
  // simulation of years of recordings, where each commit's fsync would take
  // hours; a recorder keeps it true, so a crash loses no recording.
  bool durable = true;
};

struct Outcome {
  bool ok = true;
  std::string message;  // one line when there is something to say, else empty
};

class Store;

struct OpenedStore {
  std::unique_ptr<Store> store;  // null: not opened (message says why)
  std::string message;           // also set when opened after moving a damaged file aside
};

class Store {
 public:
  // For the recorder: creates the file, or brings an older one up to this
  // version; a file that is no database or a damaged one is renamed
  // `PATH.corrupt-TIME` and a new one started. A newer version is refused
  // and left as it is.
  static OpenedStore OpenForRecording(const std::string& path, const StoreOptions& options = {});
  // For any reader: read-only, never creates or changes the file.
  static OpenedStore OpenForReading(const std::string& path);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // One transaction, stamped with NowUtc(): all the drives or none. Rolls
  // the hours that just passed the 30-day line and drops what is past keeping.
  Outcome Record(const std::vector<DriveRecord>& drives);

  // The drives' series, attribute changes and events between two times.
  Exported Export(const ExportQuery& query);
  Latest LatestSince(std::int64_t since);  // each drive's newest sample from `since` on (latest.h)

  // A chart's points between two times, thinned by the query to its buckets (series_query.cpp).
  SeriesResult Series(const SeriesQuery& query);

 private:
  struct Statements;
  Store(std::string path, std::unique_ptr<Database> db, StoreOptions options, bool readOnly);
  void Prepare();
  void RecordIn(const std::vector<DriveRecord>& drives, std::int64_t now);
  std::int64_t DriveId(const DriveKey& key, std::optional<std::int64_t>& lastVerdict);
  void RollUp(std::int64_t now);
  std::vector<DriveHistory> ExportIn(const ExportQuery& query);

  std::string path_;
  StoreOptions options_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<Statements> statements_;  // a recorder's only
  bool empty_ = false;                      // a reader's file without tables yet
};

}  // namespace history
