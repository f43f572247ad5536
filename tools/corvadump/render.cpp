/*
 * Renders the readings of every slot as one of four outputs. Render picks the output by format:
 * Table and JsonText walk the slots directly, while the Prometheus path first groups samples into
 * families with DriveMetrics and hands them to PrometheusText, and Check goes to CheckLine. Table
 * builds its lines with Append, a printf into a growing string, and with HealthLine. JsonText
 * makes one JSON object per slot with SlotJson and joins their dumps by hand. None of these
 * functions reads a drive or keeps state between calls.
 */
#include "tools/corvadump/render.h"

#include <cstdarg>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "common/text.h"
#include "tools/corvadump/check.h"

namespace corvadump {

namespace {

// printf into a string.
[[gnu::format(printf, 2, 3)]] void Append(std::string& out, const char* format, ...) {
  // Most lines fit this 512-byte buffer; vsnprintf reports the full length even when it truncates,
  // so n decides whether a second pass is needed.
  char line[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // A formatting error appends nothing.
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof line) {
    out.append(line, static_cast<std::size_t>(n));
    return;
  }
  // Room for n characters plus the terminator vsnprintf writes. The argument list is started again
  // because the first pass consumed it, and only the n characters are appended.
  std::string longer(static_cast<std::size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(longer.data(), longer.size(), format, args);
  va_end(args);
  out.append(longer, 0, static_cast<std::size_t>(n));
}

// "WARNING: 8 reallocated sectors (5); ...": the verdict, then each reason
// with the attribute that is its cause.
std::string HealthLine(const health::Judgement& judgement) {
  std::string line;
  // Upper-cases the verdict name by shifting each letter, so "warning" gives "WARNING"; this holds
  // for names made of lowercase letters.
  for (const char c : health::VerdictName(judgement.verdict)) line += static_cast<char>(c - 'a' + 'A');
  for (std::size_t i = 0; i < judgement.reasons.size(); ++i) {
    const health::Reason& reason = judgement.reasons[i];
    // The first reason follows a colon and later ones a semicolon, so two reasons give "WARNING: a
    // (5); b".
    line += (i ? "; " : ": ") + reason.text;
    if (reason.id) line += " (" + std::to_string(*reason.id) + ")";
  }
  return line;
}

// The texts as the drive sent them, so that padding and control characters show.
std::string Table(const std::vector<readings::SlotReading>& slots) {
  std::string out;
  for (const readings::SlotReading& r : slots) {
    if (!r.opened) {
      Append(out, "Slot %d: not opened\n", r.slot);
      continue;
    }
    Append(out, "Slot %d: model %s  firmware %s  serial %s\n", r.slot, common::Quoted(r.model).c_str(),
           common::Quoted(r.firmware).c_str(), common::Quoted(r.serial).c_str());
    out += "  health: " + HealthLine(r.health) + "\n";
    Append(out, "  LBA %d, %lld sectors, buffer %d KiB, temperature %d, %d attributes\n", r.lbaMode,
           static_cast<long long>(r.capacity), r.bufferSize, r.temperature, r.attributeCount);
    Append(out, "  %5s %3s %-31s %6s %5s %5s %15s %9s\n", "index", "id", "name", "flags", "value", "worst", "raw",
           "threshold");
    for (const readings::AttributeReading& e : r.attributes)
      Append(out, "  %5d %3u %-31.*s 0x%04X %5u %5u %15llu %9d\n", e.index, e.id, static_cast<int>(e.name.size()),
             e.name.data(), e.flags, e.value, e.worst, static_cast<unsigned long long>(e.raw), e.threshold);
  }
  return out;
}

using Json = nlohmann::ordered_json;

Json SlotJson(const readings::SlotReading& r) {
  Json j;
  j["slot"] = r.slot;
  j["opened"] = r.opened;
  // An unopened slot carries only its number and the flag; the other fields have meaning only for
  // an opened slot.
  if (!r.opened) return j;
  j["source"] = r.source;
  j["device"] = r.device;
  j["model"] = r.model;
  j["firmware"] = r.firmware;
  j["serial"] = r.serial;
  j["lba_mode"] = r.lbaMode;
  j["capacity"] = r.capacity;
  j["buffer_size"] = r.bufferSize;
  j["attribute_count"] = r.attributeCount;
  j["temperature"] = r.temperature;
  Json health;
  health["verdict"] = health::VerdictName(r.health.verdict);
  health["reasons"] = Json::array();
  for (const health::Reason& reason : r.health.reasons) {
    Json one;
    one["level"] = health::LevelName(reason.level);
    // "id" appears only when an attribute is the reason's cause.
    if (reason.id) one["id"] = *reason.id;
    one["text"] = reason.text;
    health["reasons"].push_back(std::move(one));
  }
  j["health"] = std::move(health);
  Json attributes = Json::array();
  for (const readings::AttributeReading& e : r.attributes) {
    Json a;
    a["index"] = e.index;
    a["id"] = e.id;
    a["name"] = e.name;
    a["flags"] = e.flags;
    a["value"] = e.value;
    a["worst"] = e.worst;
    a["raw"] = e.raw;
    a["threshold"] = e.threshold;
    attributes.push_back(std::move(a));
  }
  j["attributes"] = std::move(attributes);
  return j;
}

// {"slots":[...]} as one dump of the whole would write it, made a slot at a
// time into a text sized once: a tree of a whole map of drives, and a text
// that grows by copies, cost more per drive the more drives there are.
std::string JsonText(const std::vector<readings::SlotReading>& slots) {
  std::vector<std::string> parts;
  parts.reserve(slots.size());
  // 16 covers the ten characters of the opening and the three of the closing. Each part adds its
  // length plus one for a separating comma, so the single reserve is never short.
  std::size_t size = 16;
  for (const readings::SlotReading& r : slots) size += (parts.emplace_back(SlotJson(r).dump())).size() + 1;
  std::string text;
  text.reserve(size);
  text += "{\"slots\":[";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) text += ',';
    text += parts[i];
  }
  text += "]}\n";
  return text;
}

// `text` without leading and trailing blanks.
std::string TrimBlanks(std::string_view text) {
  // Only spaces count as blanks; an empty or all-space text gives an empty string.
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

}  // namespace

std::vector<PrometheusFamily> DriveMetrics(const std::vector<readings::SlotReading>& slots) {
  // The families start empty and are filled slot by slot, so each family's samples end up
  // together, as the format requires.
  PrometheusFamily info{"corva_drive_info",
                        "The drive read in a slot (always 1): device is the drive map's entry, source what read it "
                        "(image, sat, nvme, hwmon).",
                        "gauge",
                        {}};
  PrometheusFamily temperature{"corva_drive_temperature_celsius",
                               "Drive temperature in degrees Celsius: raw byte 0 of SMART attribute 194.",
                               "gauge",
                               {}};
  PrometheusFamily verdict{"corva_drive_health",
                           "The drive's health verdict as a state set: 1 for the verdict it has (ok, warning, failing, "
                           "unknown), 0 for the three others.",
                           "gauge",
                           {}};
  PrometheusFamily value{"corva_smart_attribute_value", "SMART attribute's normalised value.", "gauge", {}};
  PrometheusFamily worst{"corva_smart_attribute_worst", "SMART attribute's worst normalised value.", "gauge", {}};
  PrometheusFamily threshold{"corva_smart_attribute_threshold",
                             "SMART attribute's failure threshold, from the drive's threshold sector.",
                             "gauge",
                             {}};
  PrometheusFamily raw{
      "corva_smart_attribute_raw", "SMART attribute's raw value: six bytes, little-endian.", "gauge", {}};

  for (const readings::SlotReading& s : slots) {
    // Unopened slots give no sample in any family.
    if (!s.opened) continue;
    const std::string slot = std::to_string(s.slot);
    info.samples.push_back({{{"slot", slot},
                             {"device", s.device},
                             {"model", TrimBlanks(s.model)},
                             {"serial", TrimBlanks(s.serial)},
                             {"firmware", TrimBlanks(s.firmware)},
                             {"source", s.source}},
                            "1"});
    if (s.hasTemperature) temperature.samples.push_back({{{"slot", slot}}, std::to_string(s.temperature)});
    // Each opened slot gives four samples here: with verdict warning, warning gets 1 and ok,
    // failing and unknown get 0.
    for (const health::Verdict v :
         {health::Verdict::kOk, health::Verdict::kWarning, health::Verdict::kFailing, health::Verdict::kUnknown})
      verdict.samples.push_back(
          {{{"slot", slot}, {"verdict", std::string(health::VerdictName(v))}}, v == s.health.verdict ? "1" : "0"});
    std::set<unsigned> seen;
    for (const readings::AttributeReading& a : s.attributes) {
      // id 0 and repeated ids are skipped: with two entries of id 194, only the first gives
      // samples, so no label set appears twice.
      if (a.id == 0 || !seen.insert(a.id).second) continue;
      const std::vector<std::pair<std::string, std::string>> labels = {
          {"slot", slot}, {"id", std::to_string(a.id)}, {"name", std::string(a.name)}};
      value.samples.push_back({labels, std::to_string(a.value)});
      worst.samples.push_back({labels, std::to_string(a.worst)});
      threshold.samples.push_back({labels, std::to_string(a.threshold)});
      raw.samples.push_back({labels, std::to_string(a.raw)});
    }
  }
  // This order is the output order, with the temperature family before info; families left without
  // samples are dropped by PrometheusText.
  return {temperature, info, verdict, value, worst, threshold, raw};
}

std::string Render(Format format, const std::vector<readings::SlotReading>& slots) {
  switch (format) {
    case Format::Table:
      return Table(slots);
    case Format::Json:
      return JsonText(slots);
    case Format::Prometheus:
      return PrometheusText(DriveMetrics(slots));
    case Format::Check:
      return CheckLine(slots);
  }
  // Reached only for a value outside the four enumerators.
  return "";
}

}  // namespace corvadump
