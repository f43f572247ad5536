/*
 * Turns a --since or --until argument into UTC seconds. ParseWhen chooses by shape: a text of at
 * least ten characters with '-' in fifth place goes to Iso, and anything else goes to Span. Iso
 * reads its fields left to right with Digits and Take, which both move a shared position forward
 * only on success. It checks the ranges before handing the fields to timegm.
 */
#include "tools/corvadump/when.h"

#include <ctime>

namespace corvadump {
namespace {

// Exactly `count` decimal digits from `at`, which then moves past them.
std::optional<int> Digits(std::string_view text, std::size_t& at, std::size_t count) {
  // Too few characters left, or any non-digit, refuses the whole field; at moves only when all
  // count digits are read.
  if (text.size() < at + count) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

bool Take(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

std::optional<std::int64_t> Span(std::string_view text, std::int64_t now) {
  if (text.size() < 2 || text.size() > 10) return std::nullopt;  // up to nine digits: no overflow below
  std::int64_t unit = 0;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    case 'w':
      unit = 7 * 86400;
      break;
    case 'y':
      // A year is a flat 365 days; leap days are not counted.
      unit = 365 * 86400;
      break;
    default:
      return std::nullopt;
  }
  std::int64_t count = 0;
  for (const char c : text.substr(0, text.size() - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + (c - '0');
  }
  // "7d" gives unit 86400 and count 7, so the result is now - 604800.
  return now - count * unit;
}

std::optional<std::int64_t> Iso(std::string_view text) {
  std::size_t at = 0;
  const std::optional<int> year = Digits(text, at, 4);
  if (!year || !Take(text, at, '-')) return std::nullopt;
  const std::optional<int> month = Digits(text, at, 2);
  if (!month || !Take(text, at, '-')) return std::nullopt;
  const std::optional<int> day = Digits(text, at, 2);
  if (!day) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  std::int64_t offset = 0;
  // A date alone stands for midnight UTC.
  if (at < text.size()) {
    if (!Take(text, at, 'T')) return std::nullopt;
    const std::optional<int> h = Digits(text, at, 2);
    if (!h || !Take(text, at, ':')) return std::nullopt;
    const std::optional<int> m = Digits(text, at, 2);
    if (!m) return std::nullopt;
    hour = *h;
    minute = *m;
    if (Take(text, at, ':')) {
      const std::optional<int> s = Digits(text, at, 2);
      if (!s) return std::nullopt;
      second = *s;
    }
    if (Take(text, at, 'Z')) {
      // UTC, as without a zone.
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      const int sign = text[at++] == '+' ? 1 : -1;
      const std::optional<int> oh = Digits(text, at, 2);
      if (!oh || !Take(text, at, ':')) return std::nullopt;
      const std::optional<int> om = Digits(text, at, 2);
      if (!om || *oh > 23 || *om > 59) return std::nullopt;
      // "+02:00" gives offset 7200, so the result is 7200 seconds before the same fields read as
      // UTC; "-05:30" gives -19800.
      offset = sign * (*oh * 3600 + *om * 60);
    }
  }
  // Any trailing character is refused here, as are out-of-range fields; the day is only checked to
  // be above zero here, and its upper limit is checked after timegm.
  if (at != text.size() || *month < 1 || *month > 12 || *day < 1 || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const std::time_t utc = ::timegm(&tm);
  // timegm carries 31 November into December: such a day is refused.
  if (tm.tm_mday != *day || tm.tm_mon != *month - 1) return std::nullopt;
  // A time with an offset is that much ahead of UTC.
  return static_cast<std::int64_t>(utc) - offset;
}

}  // namespace

std::optional<std::int64_t> ParseWhen(std::string_view text, std::int64_t now) {
  if (text.empty()) return std::nullopt;
  // A span never contains '-', so a dash after four year digits marks a date.
  if (text.size() >= 10 && text[4] == '-') return Iso(text);
  return Span(text, now);
}

}  // namespace corvadump
