// A verdict's reasons in plain words, each with what to do about it
// (docs/health.md, "What to do").
#pragma once

#include <QString>
#include <vector>

#include "readings/slot_reading.h"

namespace window {

struct ReasonLine {
  health::Level level = health::Level::kWarning;
  QString text;    // the reason as a sentence: "8 reallocated sectors."
  QString advice;  // "Back up and watch this drive."
};

// Each reason of the drive's verdict, in the verdict's order.
std::vector<ReasonLine> ReasonLines(const readings::SlotReading& drive);

// Is this reason the temperature's (the limit, or an NVMe drive's own alarm)?
bool IsTemperatureReason(const health::Reason& reason);

// What the verdict as a whole asks of the user, for a drive with no reasons
// (ok, unknown, asleep) or as the sum of them.
QString VerdictAdvice(const readings::SlotReading& drive);

}  // namespace window
