/*
 * Places one attribute within its drive's verdict. StatusOf tries, in order, a temperature reason
 * with the attribute's id, the NVMe path where only reasons decide, the health library's threshold
 * judgment of value and worst, and last a non-zero watched counter; the first that applies wins.
 * StatusText gives the column's words, and BehindAReason gives the model its bold mark.
 */
#include "corva/window/attribute_status.h"

#include <algorithm>

#include "corva/window/advice.h"
#include "health/attribute_state.h"

namespace window {

namespace {

bool WatchedCounter(unsigned id) { return id == 5 || id == 187 || id == 197 || id == 198; }

}  // namespace

// Matched by id alone: any reason with the attribute's id marks it, whatever its level.
bool BehindAReason(const readings::SlotReading& drive, const readings::AttributeReading& attribute) {
  return std::any_of(drive.health.reasons.begin(), drive.health.reasons.end(),
                     [&](const health::Reason& r) { return r.id == attribute.id; });
}

AttributeStatus StatusOf(const readings::SlotReading& drive, const readings::AttributeReading& a) {
  // An id of 0 is an empty entry and has no status.
  if (a.id == 0) return AttributeStatus::kNone;
  const auto reason = std::find_if(drive.health.reasons.begin(), drive.health.reasons.end(),
                                   [&](const health::Reason& r) { return r.id == a.id; });
  // Tested before the NVMe branch, so an NVMe drive's temperature reason also shows as too hot.
  if (reason != drive.health.reasons.end() && IsTemperatureReason(*reason)) return AttributeStatus::kTooHot;
  if (drive.nvme) {
    // Judged by the health log, not by the thresholds of its stand-in entries:
    // only the reasons tell.
    if (reason == drive.health.reasons.end()) return AttributeStatus::kNone;
    return reason->level == health::Level::kFailing ? AttributeStatus::kFailingNow : AttributeStatus::kWatchedCounter;
  }
  // The reading's fields are narrowed to the byte-wide fields the library's judgment takes.
  health::Attribute attribute;
  attribute.id = static_cast<std::uint8_t>(a.id);
  attribute.value = static_cast<std::uint8_t>(a.value);
  attribute.worst = static_cast<std::uint8_t>(a.worst);
  switch (health::StateOf(attribute, static_cast<std::uint8_t>(a.threshold))) {
    case health::AttributeState::kAtThreshold:
      return AttributeStatus::kFailingNow;
    case health::AttributeState::kWasAtThreshold:
      return AttributeStatus::kFailedInThePast;
    case health::AttributeState::kNotJudged:
    case health::AttributeState::kAbove:
      break;
  }
  // Only the low 32 bits of the raw value count: for id 5 with raw 0x1'0000'0000 the masked value
  // is 0, so the status stays none.
  if (WatchedCounter(a.id) && (a.raw & 0xFFFF'FFFFu) != 0) return AttributeStatus::kWatchedCounter;
  return AttributeStatus::kNone;
}

QString StatusText(AttributeStatus status) {
  switch (status) {
    case AttributeStatus::kFailingNow:
      return QStringLiteral("failing now");
    case AttributeStatus::kFailedInThePast:
      return QStringLiteral("failed in the past");
    case AttributeStatus::kWatchedCounter:
      return QStringLiteral("watched counter");
    case AttributeStatus::kTooHot:
      return QStringLiteral("too hot");
    case AttributeStatus::kNone:
      break;
  }
  return {};
}

}  // namespace window
