/*
 * Turns the slots' readings into one monitoring-plugin status line and its exit state. CheckLine
 * takes the state from StateOf, then lists the failing drives' problems before the warning ones
 * through AddProblems. In the same pass it counts the opened drives, keeps the hottest temperature
 * and builds the perfdata. DriveName gives each drive the same cleaned name in the problem text
 * and in the perfdata labels.
 */
#include "tools/corvadump/check.h"

#include <algorithm>
#include <optional>

namespace corvadump {

namespace {

// A name a monitoring system can show and parse: the map entry's last
// component, without the characters the line gives a meaning ('|' ends the
// text, '=' and '\'' end a perfdata label) and without control characters.
std::string DriveName(const readings::SlotReading& r) {
  // With no '/', find_last_of gives npos and npos + 1 wraps to 0, so the whole entry is kept;
  // "/dev/sdb" gives "sdb", while "disks/" gives an empty name and falls back to "slot 3" for slot
  // 3.
  std::string name = r.device.substr(r.device.find_last_of('/') + 1);
  if (name.empty()) name = "slot " + std::to_string(r.slot);
  for (char& c : name)
    if (c == '|' || c == '=' || c == '\'' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  return name;
}

const char* StateName(CheckState state) {
  switch (state) {
    case CheckState::kOk:
      return "OK";
    case CheckState::kWarning:
      return "WARNING";
    case CheckState::kCritical:
      return "CRITICAL";
    case CheckState::kUnknown:
      return "UNKNOWN";
  }
  return "UNKNOWN";
}

// The problems of the drives with `verdict`: "sdb: 8 reallocated sectors, ...".
void AddProblems(const std::vector<readings::SlotReading>& slots, health::Verdict verdict, std::string& text) {
  for (const readings::SlotReading& r : slots) {
    if (!r.opened || r.health.verdict != verdict) continue;
    text += DriveName(r) + ": ";
    // Reasons are joined with ", ", and each drive ends with "; ", which the later text follows
    // directly.
    for (std::size_t i = 0; i < r.health.reasons.size(); ++i) text += (i ? ", " : "") + r.health.reasons[i].text;
    text += "; ";
  }
}

}  // namespace

CheckState StateOf(const std::vector<readings::SlotReading>& slots) {
  std::optional<health::Verdict> worst;
  for (const readings::SlotReading& r : slots)
    if (r.opened && r.health.verdict != health::Verdict::kUnknown)
      worst = std::max(worst.value_or(r.health.verdict), r.health.verdict);
  if (!worst) return CheckState::kUnknown;
  switch (*worst) {
    case health::Verdict::kFailing:
      return CheckState::kCritical;
    case health::Verdict::kWarning:
      return CheckState::kWarning;
    default:
      return CheckState::kOk;
  }
}

std::string CheckLine(const std::vector<readings::SlotReading>& slots) {
  const CheckState state = StateOf(slots);
  std::string text = std::string("CORVA ") + StateName(state) + " - ";
  AddProblems(slots, health::Verdict::kFailing, text);
  AddProblems(slots, health::Verdict::kWarning, text);
  int read = 0;
  std::optional<int> hottest;
  std::string perfdata;
  for (const readings::SlotReading& r : slots) {
    if (!r.opened) continue;
    ++read;
    if (!r.hasTemperature) continue;
    hottest = std::max(hottest.value_or(r.temperature), r.temperature);
    perfdata +=
        " '" + DriveName(r) + "_temp'=" + std::to_string(r.temperature) + ";" + std::to_string(r.temperatureLimit);
  }
  // No drive opened, so StateOf already gave UNKNOWN, and the counts and perfdata are left out.
  if (read == 0) return text + "no drive could be read\n";
  // Drives were read, but every verdict is unknown.
  if (state == CheckState::kUnknown) text += "no SMART data; ";
  text += std::to_string(read) + (read == 1 ? " drive" : " drives");
  text += hottest ? ", hottest " + std::to_string(*hottest) + " °C" : ", no temperature";
  if (!perfdata.empty()) text += " |" + perfdata;
  return text + "\n";
}

}  // namespace corvadump
