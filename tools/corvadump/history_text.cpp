#include "tools/corvadump/history_text.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "health/attribute_names.h"

namespace corvadump {
namespace {

using nlohmann::ordered_json;

// The series' one temperature: a minute's own, an hour's mean rounded.
std::optional<int> TemperatureOf(const history::SeriesPoint& point) {
  if (!point.hourly) return point.temperature;
  if (!point.mean) return std::nullopt;
  return static_cast<int>(std::lround(*point.mean));
}

std::string Number(std::optional<int> value) { return value ? std::to_string(*value) : std::string(); }

std::string Mean(std::optional<double> mean) {
  if (!mean) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", *mean);
  return text;
}

// The store keeps no drive kind: the names are the ATA ones.
std::string_view NameOf(unsigned id) { return health::AttributeName(id, false); }

std::string Field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// Padded to `width` characters on the terminal: UTF-8 continuation bytes
// ("°") take no column.
std::string Padded(std::string text, std::size_t width) {
  std::size_t columns = 0;
  for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (columns < width) text.append(width - columns, ' ');
  return text;
}

std::string Degrees(std::optional<int> value) { return value ? std::to_string(*value) + " °C" : "-"; }

}  // namespace

std::string IsoUtc(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string HistoryTable(const std::vector<history::DriveHistory>& drives) {
  std::string out;
  for (std::size_t n = 0; n < drives.size(); ++n) {
    const history::DriveHistory& d = drives[n];
    if (n > 0) out += '\n';
    out += "Drive " + std::to_string(n) + ": model \"" + d.drive.model + "\", serial \"" + d.drive.serial + "\"";
    if (!d.drive.mapEntry.empty()) out += ", device " + d.drive.mapEntry;
    out += '\n';
    out += "  " + Padded("time", 22) + Padded("temperature", 13) + "verdict\n";
    for (const history::SeriesPoint& p : d.samples) {
      out += "  " + Padded(IsoUtc(p.time), 22);
      if (p.hourly) {
        out += Padded(Degrees(TemperatureOf(p)), 13) + "hour of " + std::to_string(p.samples) + " samples: minimum " +
               Degrees(p.minimum) + ", mean " + (p.mean ? Mean(p.mean) + " °C" : "-") + ", maximum " +
               Degrees(p.maximum) + '\n';
      } else if (p.asleep) {
        out += "asleep\n";
      } else {
        out += Padded(Degrees(p.temperature), 13) + std::string(health::VerdictName(p.verdict)) + '\n';
      }
    }
    if (d.samples.empty()) out += "  no samples\n";
    if (!d.changes.empty()) out += "  attribute changes:\n";
    for (const history::AttributeChange& c : d.changes)
      out += "  " + Padded(IsoUtc(c.time), 22) + std::to_string(c.values.id) + " " + std::string(NameOf(c.values.id)) +
             ": value " + std::to_string(c.values.value) + ", worst " + std::to_string(c.values.worst) + ", raw " +
             std::to_string(c.values.raw) + '\n';
    if (!d.events.empty()) out += "  verdict changes:\n";
    for (const history::VerdictEvent& e : d.events) {
      out += "  " + Padded(IsoUtc(e.time), 22) + std::string(health::VerdictName(e.verdict));
      for (std::size_t r = 0; r < e.reasons.size(); ++r) {
        out += r == 0 ? ": " : "; ";
        out += e.reasons[r].text;
        if (e.reasons[r].id) out += " (" + std::to_string(*e.reasons[r].id) + ")";
      }
      out += '\n';
    }
  }
  if (drives.empty()) out = "No drives in the history.\n";
  return out;
}

std::string HistoryCsv(const std::vector<history::DriveHistory>& drives) {
  std::string out = "time,model,serial,temperature,minimum,mean,maximum,verdict,asleep\r\n";
  for (const history::DriveHistory& d : drives) {
    const std::string drive = Field(d.drive.model) + ',' + Field(d.drive.serial) + ',';
    for (const history::SeriesPoint& p : d.samples) {
      out += IsoUtc(p.time) + ',' + drive + Number(TemperatureOf(p)) + ',';
      if (p.hourly) {
        out += Number(p.minimum) + ',' + Mean(p.mean) + ',' + Number(p.maximum) + ",,\r\n";
      } else {
        out += ",,," + std::string(health::VerdictName(p.verdict)) + ',' + (p.asleep ? "1" : "0") + "\r\n";
      }
    }
  }
  return out;
}

std::string HistoryJson(const std::vector<history::DriveHistory>& drives) {
  ordered_json list = ordered_json::array();
  for (const history::DriveHistory& d : drives) {
    ordered_json drive;
    drive["model"] = d.drive.model;
    drive["serial"] = d.drive.serial;
    if (!d.drive.mapEntry.empty()) drive["device"] = d.drive.mapEntry;
    ordered_json samples = ordered_json::array();
    for (const history::SeriesPoint& p : d.samples) {
      ordered_json s;
      s["time"] = IsoUtc(p.time);
      const std::optional<int> temperature = TemperatureOf(p);
      s["temperature"] = temperature ? ordered_json(*temperature) : ordered_json(nullptr);
      if (p.hourly) {
        s["minimum"] = p.minimum ? ordered_json(*p.minimum) : ordered_json(nullptr);
        // One decimal, as the table and the CSV show it.
        s["mean"] = p.mean ? ordered_json(std::round(*p.mean * 10) / 10) : ordered_json(nullptr);
        s["maximum"] = p.maximum ? ordered_json(*p.maximum) : ordered_json(nullptr);
        s["samples"] = p.samples;
      } else {
        s["verdict"] = health::VerdictName(p.verdict);
        s["asleep"] = p.asleep;
      }
      samples.push_back(std::move(s));
    }
    drive["samples"] = std::move(samples);
    ordered_json changes = ordered_json::array();
    for (const history::AttributeChange& c : d.changes)
      changes.push_back({{"time", IsoUtc(c.time)},
                         {"id", c.values.id},
                         {"name", NameOf(c.values.id)},
                         {"value", c.values.value},
                         {"worst", c.values.worst},
                         {"raw", c.values.raw}});
    drive["changes"] = std::move(changes);
    ordered_json events = ordered_json::array();
    for (const history::VerdictEvent& e : d.events) {
      ordered_json reasons = ordered_json::array();
      for (const health::Reason& r : e.reasons) {
        ordered_json reason{{"level", health::LevelName(r.level)}, {"text", r.text}};
        if (r.id) reason["id"] = *r.id;
        reasons.push_back(std::move(reason));
      }
      events.push_back(
          {{"time", IsoUtc(e.time)}, {"verdict", health::VerdictName(e.verdict)}, {"reasons", std::move(reasons)}});
    }
    drive["events"] = std::move(events);
    list.push_back(std::move(drive));
  }
  ordered_json out;
  out["drives"] = std::move(list);
  return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + '\n';
}

}  // namespace corvadump
