// The times --history takes for --since and --until: a span back from now
// ("30m", "24h", "7d", "1y") or an ISO 8601 date or time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvadump {

// UTC seconds for `text`, spans counted back from `now`: a whole number and
// one of s, m, h, d, w or y (365 days); or YYYY-MM-DD, optionally followed by
// THH:MM or THH:MM:SS and a zone, Z or ±HH:MM (without one: UTC, as every
// time the history prints). Nothing for anything else, such as a day that the
// month lacks.
std::optional<std::int64_t> ParseWhen(std::string_view text, std::int64_t now);

}  // namespace corvadump
