/*
 * Turns each non-empty ATA attribute into zero, one or two reasons: one from its state against its
 * threshold, one from a nonzero raw count on the four counters CounterText knows. A pre-failure
 * attribute at its threshold is failing; every other finding is a warning. Names come from
 * AttributeName, with the id standing in where that name is the neutral one.
 */
#include <optional>
#include <string>

#include "health/attribute_names.h"
#include "health/attribute_state.h"
#include "health/rules.h"

namespace health {
namespace {

// Bit 0 of the flags word, set on pre-failure attributes and clear on advisory ones.
constexpr std::uint16_t kPreFailure = 0x0001;

// The attribute by its name, or by its id where it has only the neutral one.
std::string Subject(std::uint8_t id, bool preFailure) {
  const std::string_view name = AttributeName(id, false);
  // Id 170 gives "attribute 170" or "pre-failure attribute 170"; id 5 gives
  // "Reallocated_Sector_Ct", with the prefix only when pre-failure.
  if (name == kNeutralName) return (preFailure ? "pre-failure attribute " : "attribute ") + std::to_string(id);
  return (preFailure ? "pre-failure attribute " : "") + std::string(name);
}

std::string Plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The counters whose rise published field studies of large fleets single out
// as foretelling failure. Only the low 32 bits count: some drives pack other
// numbers into the high bytes.
std::optional<std::string> CounterText(std::uint8_t id, std::uint64_t n) {
  switch (id) {
    case 5:
      return Plural(n, "reallocated sector", "reallocated sectors");
    case 187:
      return Plural(n, "reported uncorrectable error", "reported uncorrectable errors");
    case 197:
      return Plural(n, "sector pending reallocation", "sectors pending reallocation");
    case 198:
      return Plural(n, "offline-uncorrectable sector", "offline-uncorrectable sectors");
    default:
      return std::nullopt;
  }
}

}  // namespace

void AtaReasons(const DriveReading& drive, std::vector<Reason>& reasons) {
  for (std::size_t i = 0; i < drive.attributes.size(); ++i) {
    const Attribute& a = drive.attributes[i];
    if (a.id == 0) continue;
    const std::optional<std::uint8_t> threshold = ThresholdOf(drive, i);
    // The threshold is dereferenced only in the two judged cases, and StateOf returns kNotJudged
    // wherever there is none.
    switch (StateOf(a, threshold)) {
      case AttributeState::kAtThreshold: {
        const bool preFailure = (a.flags & kPreFailure) != 0;
        reasons.push_back({preFailure ? Level::kFailing : Level::kWarning, a.id,
                           Subject(a.id, preFailure) + " is " + std::to_string(a.value) +
                               ", at or below its threshold of " + std::to_string(*threshold)});
        break;
      }
      case AttributeState::kWasAtThreshold:
        // A past fall is only a warning even on a pre-failure attribute, and its subject carries
        // no pre-failure prefix.
        reasons.push_back({Level::kWarning, a.id,
                           Subject(a.id, false) + " fell to " + std::to_string(a.worst) +
                               " in the past, at or below its threshold of " + std::to_string(*threshold)});
        break;
      case AttributeState::kNotJudged:
      case AttributeState::kAbove:
        break;
    }
    // Raw bytes 01 00 00 00 05 00 read as 0x500000001; the mask leaves 1, so id 5 gives "1
    // reallocated sector".
    if (const std::uint64_t count = RawValue(a) & 0xFFFF'FFFF; count != 0)
      if (auto text = CounterText(a.id, count)) reasons.push_back({Level::kWarning, a.id, std::move(*text)});
  }
}

}  // namespace health
