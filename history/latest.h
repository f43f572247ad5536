// Each drive's newest minute sample, with the verdict event it stands under:
// what a watcher looks at once a minute, without reading a series.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "history/drive_key.h"
#include "history/history_export.h"

namespace history {

struct LatestDrive {
  DriveKey drive;
  SeriesPoint sample;                 // a minute sample
  std::optional<VerdictEvent> event;  // the drive's newest, however old; none before its first
};

struct Latest {
  bool ok = true;
  std::string message;  // why not, when not ok
  // Only the drives with a sample at or after the time asked for, in the
  // order of their first sample since then.
  std::vector<LatestDrive> drives;
};

}  // namespace history
