/*
 * ThresholdOf finds the threshold paired with a data entry; StateOf judges the value, then the
 * worst, against it, so a current fall outranks a past one.
 */
#include "health/attribute_state.h"

namespace health {

std::optional<std::uint8_t> ThresholdOf(const DriveReading& drive, std::size_t index) {
  const std::uint8_t id = drive.attributes.at(index).id;
  // The same position is tried first; at() throws std::out_of_range for an index past the
  // attributes.
  if (index < drive.thresholds.size() && drive.thresholds[index].id == id) return drive.thresholds[index].threshold;
  for (const Threshold& t : drive.thresholds)
    if (t.id == id) return t.threshold;
  return std::nullopt;
}

AttributeState StateOf(const Attribute& a, std::optional<std::uint8_t> threshold) {
  if (a.id == 0 || !threshold || !TakesPart(*threshold) || !TakesPart(a.value)) return AttributeState::kNotJudged;
  if (a.value <= *threshold) return AttributeState::kAtThreshold;
  if (TakesPart(a.worst) && a.worst <= *threshold) return AttributeState::kWasAtThreshold;
  return AttributeState::kAbove;
}

}  // namespace health
