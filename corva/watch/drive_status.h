// One drive as the watcher sees it each minute, whether the recorder's
// newest sample or a refresh of its own read it: plain values the decision
// takes, apart from where they came from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "health/verdict.h"
#include "history/latest.h"
#include "readings/slot_reading.h"

namespace corva_watch {

struct DriveStatus {
  std::string key;   // the same drive whichever source read it: its history key
  std::string name;  // for a person: the model and serial, or the map entry where the serial tells nothing
  std::string open;  // what `corva --drive` is given: the serial, or the map entry where the serial tells nothing
  health::Verdict verdict = health::Verdict::kUnknown;  // unknown: asleep, or not read
  std::vector<health::Reason> reasons;
  std::optional<int> temperature;
  std::optional<int> limit;  // the temperature the drive is judged against, where known
};

// An opened slot of a refresh; the temperature only where the drive has one
// and was awake.
DriveStatus StatusOf(const readings::SlotReading& reading);

// The recorder's newest sample: a drive asleep in it is unknown; the reasons
// are its newest verdict event's, where that is the verdict the sample has
// (the store keeps the reasons only when the verdict changes), and the limit
// the one its temperature reason names.
DriveStatus StatusOf(const history::LatestDrive& latest);

// Is this the temperature rule's reason (health/temperature_rule.cpp), not an
// attribute's? It is told apart from the health of the drive: a drive at its
// limit is told once per heat, not as a verdict.
bool IsTemperatureReason(const health::Reason& reason);

// The limit the temperature rule names in its reason ("... at or above the
// limit of 60 °C"); none for any other reason.
std::optional<int> LimitIn(const health::Reason& reason);

}  // namespace corva_watch
