// The check's state from the drives' verdicts, by the monitoring plugins'
// convention: the worst verdict wins; UNKNOWN only when no drive could be read.
#include "tools/corvadump/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using corvadump::CheckState;
using health::Verdict;

// An opened drive with `verdict` (unopened: std::nullopt).
readings::SlotReading Drive(int slot, std::optional<Verdict> verdict) {
  // An unopened drive gets only its slot and opened=false, with no device or health.
  readings::SlotReading r;
  r.slot = slot;
  r.opened = verdict.has_value();
  if (!verdict) return r;
  // The device name is derived from the slot: slot 0 gives /dev/sda and slot 1 gives /dev/sdb. The
  // check line names each drive by the part after the last slash, such as "sdb".
  r.device = "/dev/sd" + std::string(1, static_cast<char>('a' + slot));
  r.health.verdict = *verdict;
  // Only warnings and failures carry a reason. Its level matches the verdict, its id is 5, and its
  // text names the device, so each reason in the line can be traced back to its drive.
  if (*verdict == Verdict::kWarning || *verdict == Verdict::kFailing)
    r.health.reasons.push_back({*verdict == Verdict::kFailing ? health::Level::kFailing : health::Level::kWarning, 5u,
                                "reason of " + r.device});
  return r;
}

TEST(Check, TheWorstVerdictOfTheDrivesReadIsTheState) {
  const std::optional<Verdict> none;
  struct Case {
    std::vector<std::optional<Verdict>> drives;
    CheckState state;
    // Only the start of the line is compared, so the tail (temperatures, perfdata) is free in
    // these cases.
    std::string start;  // of the line
  };
  // The drive count counts opened drives, including those with an UNKNOWN verdict: {OK, unopened,
  // UNKNOWN} reads "2 drives". UNKNOWN is the state only when no opened drive has another verdict.
  // Failing reasons come before warnings (sdb before sda in the fifth case), and one drive is
  // written in the singular.
  const std::vector<Case> cases = {
      {{Verdict::kOk, Verdict::kOk}, CheckState::kOk, "CORVA OK - 2 drives"},
      {{Verdict::kOk, none, Verdict::kUnknown}, CheckState::kOk, "CORVA OK - 2 drives"},
      {{Verdict::kOk, Verdict::kWarning}, CheckState::kWarning, "CORVA WARNING - sdb: reason of /dev/sdb; 2 drives"},
      {{Verdict::kUnknown, Verdict::kWarning}, CheckState::kWarning, "CORVA WARNING - sdb: reason of /dev/sdb; "},
      {{Verdict::kWarning, Verdict::kFailing, Verdict::kOk},
       CheckState::kCritical,
       "CORVA CRITICAL - sdb: reason of /dev/sdb; sda: reason of /dev/sda; 3 drives"},
      {{Verdict::kFailing}, CheckState::kCritical, "CORVA CRITICAL - sda: reason of /dev/sda; 1 drive,"},
      {{none, none, none, none}, CheckState::kUnknown, "CORVA UNKNOWN - no drive could be read\n"},
      {{}, CheckState::kUnknown, "CORVA UNKNOWN - no drive could be read\n"},
      {{Verdict::kUnknown, none}, CheckState::kUnknown, "CORVA UNKNOWN - no SMART data; 1 drive"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<readings::SlotReading> slots;
    for (std::size_t s = 0; s < cases[i].drives.size(); ++s)
      slots.push_back(Drive(static_cast<int>(s), cases[i].drives[s]));
    EXPECT_EQ(corvadump::StateOf(slots), cases[i].state);
    const std::string line = corvadump::CheckLine(slots);
    // rfind from position 0 is a starts-with test: it returns 0 only when the line begins with the
    // expected text.
    EXPECT_EQ(line.rfind(cases[i].start, 0), 0u) << line;
    // The check output is a single line ended by exactly one newline.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  }
}

// Perfdata: each drive with a temperature, its limit as the warning
// threshold; a name that would break the line's syntax is made safe.
TEST(Check, PerfdataIsEachTemperatureWithItsLimit) {
  // Slot 2 has no temperature, so it adds nothing to the perfdata or to "hottest". The hottest is
  // the largest of 38 and 41.
  std::vector<readings::SlotReading> slots = {Drive(0, Verdict::kOk), Drive(1, Verdict::kOk), Drive(2, Verdict::kOk)};
  slots[0].hasTemperature = true;
  slots[0].temperature = 38;
  slots[0].temperatureLimit = 60;
  // The label is built from the part after the last slash. The quote, pipe, equals sign and
  // newline each become an underscore, giving 'it_s_a_drive_.json_temp'. Each value is written as
  // temperature;limit, for example 41;70.
  slots[1].device = "/images/it's|a=drive\n.json";
  slots[1].hasTemperature = true;
  slots[1].temperature = 41;
  slots[1].temperatureLimit = 70;
  EXPECT_EQ(corvadump::CheckLine(slots),
            "CORVA OK - 3 drives, hottest 41 °C | 'sda_temp'=38;60 'it_s_a_drive_.json_temp'=41;70\n");
  // With no temperature anywhere, the summary says so and the perfdata section with its '|' is
  // left out entirely.
  for (readings::SlotReading& r : slots) r.hasTemperature = false;
  EXPECT_EQ(corvadump::CheckLine(slots), "CORVA OK - 3 drives, no temperature\n");
}

}  // namespace
