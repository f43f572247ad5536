/*
 * Converts stored integers and reason rows back into health values; an out-of-range verdict
 * becomes unknown and an out-of-range level is clamped.
 */
#include "history/stored_values.h"

#include <algorithm>

#include "history/sqlite_db.h"

namespace history {

health::Verdict StoredVerdict(std::int64_t stored) {
  return stored >= 0 && stored <= static_cast<std::int64_t>(health::Verdict::kFailing)
             ? static_cast<health::Verdict>(stored)
             : health::Verdict::kUnknown;
}

std::vector<health::Reason> StoredReasons(Statement& reasons, std::int64_t event) {
  std::vector<health::Reason> found;
  reasons.Reset().Bind(1, event);
  while (reasons.Step()) {
    // Levels are clamped to 0..2, so a stored 7 reads as level 2 and -3 as level 0.
    health::Reason reason{
        .level = static_cast<health::Level>(std::clamp<std::int64_t>(reasons.Integer(0), 0, std::int64_t{2})),
        .id = std::nullopt,
        .text = reasons.Text(2)};
    if (!reasons.IsNull(1)) reason.id = static_cast<unsigned>(reasons.Integer(1));
    found.push_back(std::move(reason));
  }
  return found;
}

}  // namespace history
