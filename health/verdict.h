// Is this disk OK? A drive's verdict and the reasons for it, from its reading
// alone (docs/health.md has each rule and why it is there).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "health/drive_reading.h"

namespace health {

// In the order of their weight: the verdict is the heaviest of its reasons.
enum class Level { kOk, kWarning, kFailing };

enum class Verdict { kUnknown, kOk, kWarning, kFailing };

struct Reason {
  Level level = Level::kWarning;
  std::optional<unsigned> id;  // the attribute that is the cause, where one is
  std::string text;            // a sentence a user understands
  friend bool operator==(const Reason&, const Reason&) = default;
};

struct Judgement {
  Verdict verdict = Verdict::kUnknown;
  std::vector<Reason> reasons;  // in the order of the rules
};

Judgement Judge(const DriveReading& drive);

// "ok", "warning", "failing", "unknown"; "warning", "failing".
std::string_view VerdictName(Verdict verdict);
std::string_view LevelName(Level level);

}  // namespace health
