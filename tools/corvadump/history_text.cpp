/*
 * Turns exported drive histories into the three --history outputs (an aligned table, CSV rows and
 * a JSON document), each built by appending to one string. Small helpers pick a sample's single
 * temperature, format optional numbers, quote CSV fields, escape JSON texts and pad table columns
 * by counted characters. Times go through AppendIsoUtc, which writes straight into the output, so
 * the per-sample CSV and JSON loops need no temporary string; IsoUtc wraps it for the table and
 * for the change and event lists.
 */
#include "tools/corvadump/history_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "health/attribute_names.h"

namespace corvadump {
namespace {

// The series' one temperature: a minute's own, an hour's mean rounded.
std::optional<int> TemperatureOf(const history::SeriesPoint& point) {
  if (!point.hourly) return point.temperature;
  if (!point.mean) return std::nullopt;
  // lround rounds halves away from zero: a mean of 40.5 gives 41, and 40.4 gives 40.
  return static_cast<int>(std::lround(*point.mean));
}

// An empty text rather than "null", because only the CSV uses it, where a missing value is an
// empty field.
std::string Number(std::optional<int> value) { return value ? std::to_string(*value) : std::string(); }

// One decimal, as the table, the CSV and JSON's "mean" number all print it; an absent mean is
// empty text, and the callers put "-" or "null" in its place.
std::string Mean(std::optional<double> mean) {
  if (!mean) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", *mean);
  return text;
}

// The store keeps no drive kind: the names are the ATA ones.
std::string_view NameOf(unsigned id) { return health::AttributeName(id, false); }

std::string Field(std::string_view text) {
  // Only a text holding a comma, quote, CR or LF is quoted, with each inner quote doubled, so ab"c
  // becomes "ab""c".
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
// A JSON string, escaped as nlohmann does, bytes that are no UTF-8 replaced.
std::string Text(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Padded(std::string text, std::size_t width) {
  std::size_t columns = 0;
  // A byte of the form 10xxxxxx continues a character and adds no column: "38 °C" is six bytes but
  // five columns, so padding it to 13 adds eight blanks. A text already wider than `width` is kept
  // whole.
  for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (columns < width) text.append(width - columns, ' ');
  return text;
}

std::string Degrees(std::optional<int> value) { return value ? std::to_string(*value) + " °C" : "-"; }

// "2026-12-16T21:38:00Z" appended to `out`. A year of samples is some
// 200,000 times: days to a civil date by arithmetic (H. Hinnant's
// civil_from_days) and the digits written by hand, rather than gmtime and
// strftime.
void AppendIsoUtc(std::string& out, std::int64_t seconds) {
  // Division rounds down, so a time before 1970 lands on the day before: -1 gives days -1 and
  // second 86399, that is 23:59:59.
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const std::int64_t second = seconds - days * 86400;
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // The month count starts at March (mp 0), so mp 10 and 11 are January and February, which belong
  // to the next calendar year; hence the one added to the year below.
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2);
  // A year outside four digits, a negative one for instance, goes through snprintf, because the
  // fixed template below cannot hold it.
  if (year < 0 || year > 9999) {
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(year), month, day,
                  static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
    out += text;
    return;
  }
  const auto two = [](int n, char* at) {
    at[0] = static_cast<char>('0' + n / 10);
    at[1] = static_cast<char>('0' + n % 10);
  };
  // The 20-character template is filled two digits at a time, the year as its hundreds and its
  // remainder: 2026 as 20 and 26.
  char text[] = "0000-00-00T00:00:00Z";
  two(static_cast<int>(year / 100), text);
  two(static_cast<int>(year % 100), text + 2);
  two(month, text + 5);
  two(day, text + 8);
  two(static_cast<int>(second / 3600), text + 11);
  two(static_cast<int>(second / 60 % 60), text + 14);
  two(static_cast<int>(second % 60), text + 17);
  out.append(text, sizeof text - 1);
}

void AppendNumber(std::string& out, std::optional<int> value) {
  if (!value) {
    out += "null";
    return;
  }
  // Sixteen bytes hold the eleven characters of the most negative 32-bit int.
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, *value);
  out.append(digits, result.ptr);
}

}  // namespace

std::string IsoUtc(std::int64_t seconds) {
  std::string text;
  AppendIsoUtc(text, seconds);
  return text;
}

std::string HistoryTable(const std::vector<history::DriveHistory>& drives, const std::vector<std::size_t>& places) {
  std::string out;
  for (std::size_t n = 0; n < drives.size(); ++n) {
    const history::DriveHistory& d = drives[n];
    if (n > 0) out += '\n';
    // With --drive, `places` keeps each drive's place in the full list, so a chosen drive 2 is
    // still headed "Drive 2"; without it, each drive is numbered by its own index.
    out += "Drive " + std::to_string(n < places.size() ? places[n] : n) + ": model \"" + d.drive.model +
           "\", serial \"" + d.drive.serial + "\"";
    if (!d.drive.mapEntry.empty()) out += ", device " + d.drive.mapEntry;
    out += '\n';
    // The time column is 22 wide: the 20-character ISO time and two blanks.
    out += "  " + Padded("time", 22) + Padded("temperature", 13) + "verdict\n";
    for (const history::SeriesPoint& p : d.samples) {
      out += "  " + Padded(IsoUtc(p.time), 22);
      if (p.hourly) {
        out += Padded(Degrees(TemperatureOf(p)), 13) + "hour of " + std::to_string(p.samples) + " samples: minimum " +
               Degrees(p.minimum) + ", mean " + (p.mean ? Mean(p.mean) + " °C" : "-") + ", maximum " +
               Degrees(p.maximum) + '\n';
      } else if (p.asleep) {
        // A minute recorded asleep shows only this word, in place of a temperature and a verdict.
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
      // The reasons follow the verdict after a colon and are separated by semicolons, each with
      // its attribute's id in brackets where it has one.
      for (std::size_t r = 0; r < e.reasons.size(); ++r) {
        out += r == 0 ? ": " : "; ";
        out += e.reasons[r].text;
        if (e.reasons[r].id) out += " (" + std::to_string(*e.reasons[r].id) + ")";
      }
      out += '\n';
    }
  }
  // With no drives the loop wrote nothing, and this one line is the whole output.
  if (drives.empty()) out = "No drives in the history.\n";
  return out;
}

std::string HistoryCsv(const std::vector<history::DriveHistory>& drives) {
  std::string out = "time,model,serial,temperature,minimum,mean,maximum,verdict,asleep\r\n";
  for (const history::DriveHistory& d : drives) {
    // The model and serial, quoted where needed, are the same on every row of a drive, so they are
    // built once per drive.
    const std::string drive = Field(d.drive.model) + ',' + Field(d.drive.serial) + ',';
    for (const history::SeriesPoint& p : d.samples) {
      AppendIsoUtc(out, p.time);
      out += ',';
      out += drive;
      // An absent temperature leaves an empty cell, not AppendNumber's "null".
      if (const std::optional<int> temperature = TemperatureOf(p)) AppendNumber(out, temperature);
      out += ',';
      if (p.hourly) {
        // An hour row leaves verdict and asleep empty, and a minute row leaves minimum, mean and
        // maximum empty, so every row has nine fields.
        out += Number(p.minimum) + ',' + Mean(p.mean) + ',' + Number(p.maximum) + ",,\r\n";
      } else {
        out += ",,,";
        out += health::VerdictName(p.verdict);
        out += p.asleep ? ",1\r\n" : ",0\r\n";
      }
    }
  }
  return out;
}

std::string HistoryJson(const std::vector<history::DriveHistory>& drives) {
  // Written out directly: a year of four drives is some 200,000 samples, which
  // as nlohmann objects would cost more than the export itself. Texts are
  // escaped by nlohmann; everything else is numbers and fixed words.
  std::string out = "{\"drives\":[";
  for (std::size_t n = 0; n < drives.size(); ++n) {
    const history::DriveHistory& d = drives[n];
    if (n > 0) out += ',';
    out += "{\"model\":" + Text(d.drive.model) + ",\"serial\":" + Text(d.drive.serial);
    if (!d.drive.mapEntry.empty()) out += ",\"device\":" + Text(d.drive.mapEntry);
    out += ",\"samples\":[";
    for (std::size_t i = 0; i < d.samples.size(); ++i) {
      const history::SeriesPoint& p = d.samples[i];
      if (i > 0) out += ',';
      out += "{\"time\":\"";
      AppendIsoUtc(out, p.time);
      out += "\",\"temperature\":";
      // Null where TemperatureOf finds none.
      AppendNumber(out, TemperatureOf(p));
      if (p.hourly) {
        out += ",\"minimum\":";
        AppendNumber(out, p.minimum);
        out += ",\"mean\":";
        // The mean goes out as a bare JSON number with one decimal, such as 40.0.
        out += p.mean ? Mean(p.mean) : "null";
        out += ",\"maximum\":";
        AppendNumber(out, p.maximum);
        out += ",\"samples\":";
        AppendNumber(out, p.samples);
        out += '}';
      } else {
        out += ",\"verdict\":\"";
        out += health::VerdictName(p.verdict);
        out += p.asleep ? "\",\"asleep\":true}" : "\",\"asleep\":false}";
      }
    }
    out += "],\"changes\":[";
    for (std::size_t i = 0; i < d.changes.size(); ++i) {
      const history::AttributeChange& c = d.changes[i];
      if (i > 0) out += ',';
      out += "{\"time\":\"" + IsoUtc(c.time) + "\",\"id\":" + std::to_string(c.values.id) +
             ",\"name\":" + Text(NameOf(c.values.id)) + ",\"value\":" + std::to_string(c.values.value) +
             ",\"worst\":" + std::to_string(c.values.worst) + ",\"raw\":" + std::to_string(c.values.raw) + '}';
    }
    out += "],\"events\":[";
    for (std::size_t i = 0; i < d.events.size(); ++i) {
      const history::VerdictEvent& e = d.events[i];
      if (i > 0) out += ',';
      out += "{\"time\":\"" + IsoUtc(e.time) + "\",\"verdict\":\"" + std::string(health::VerdictName(e.verdict)) +
             "\",\"reasons\":[";
      for (std::size_t r = 0; r < e.reasons.size(); ++r) {
        const health::Reason& reason = e.reasons[r];
        if (r > 0) out += ',';
        out += "{\"level\":\"" + std::string(health::LevelName(reason.level)) + "\",\"text\":" + Text(reason.text);
        // The "id" key is written only for a reason tied to an attribute and is left out
        // otherwise.
        if (reason.id) out += ",\"id\":" + std::to_string(*reason.id);
        out += '}';
      }
      out += "]}";
    }
    out += "]}";
  }
  return out + "]}\n";
}

}  // namespace corvadump
