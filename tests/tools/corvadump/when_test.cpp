// --since and --until: spans back from now and ISO 8601 dates and times.
#include "tools/corvadump/when.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

// A fixed now, passed to ParseWhen, makes every span an exact subtraction without reading the
// clock.
constexpr std::int64_t kNow = 1'797'000'000;
constexpr std::int64_t kDecember1 = 1'796'083'200;  // 2026-12-01T00:00:00Z

struct Case {
  const char* text;
  // An empty optional means ParseWhen must refuse the text.
  std::optional<std::int64_t> when;  // none: refused
};

// Lets gtest name a failing case by its text rather than by its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class When : public testing::TestWithParam<Case> {};

TEST_P(When, IsParsed) { EXPECT_EQ(corvadump::ParseWhen(GetParam().text, kNow), GetParam().when); }

// A count and one of s, m, h, d, w, y, with y as 365 days and 0 allowed; refused are a missing
// count, an unknown or uppercase unit, a sign, a fraction, a space, "" and 1234567890m.
INSTANTIATE_TEST_SUITE_P(Spans, When,
                         testing::Values(Case{"90s", kNow - 90}, Case{"30m", kNow - 1800}, Case{"24h", kNow - 86400},
                                         Case{"7d", kNow - 7 * 86400}, Case{"2w", kNow - 14 * 86400},
                                         Case{"1y", kNow - 365 * 86400}, Case{"0m", kNow},
                                         Case{"999999999s", kNow - 999'999'999}, Case{"m", {}}, Case{"3x", {}},
                                         Case{"-5m", {}}, Case{"1.5h", {}}, Case{"5 m", {}}, Case{"5M", {}},
                                         Case{"1234567890m", {}}, Case{"", {}}));

// A date alone is midnight UTC, and a time without an offset is UTC too; an offset is subtracted,
// so +01:00 gives 36000 - 3600 = 32400 and -05:30 adds 19800. Impossible days, fields out of
// range, an hour without minutes, a space, an offset without a colon, +24:00, unpadded fields and
// two-digit years are refused.
INSTANTIATE_TEST_SUITE_P(
    Iso8601, When,
    testing::Values(Case{"2026-12-01", kDecember1}, Case{"2026-12-01T10:00", kDecember1 + 36000},
                    Case{"2026-12-01T10:00:30", kDecember1 + 36030}, Case{"2026-12-01T10:00:00Z", kDecember1 + 36000},
                    Case{"2026-12-01T10:00Z", kDecember1 + 36000},
                    Case{"2026-12-01T10:00:00+01:00", kDecember1 + 32400},
                    Case{"2026-12-01T10:00-05:30", kDecember1 + 36000 + 19800},
                    Case{"2024-02-29T23:59:59Z", 1'709'251'199}, Case{"2026-02-29", {}}, Case{"2026-11-31", {}},
                    Case{"2026-13-01", {}}, Case{"2026-00-10", {}}, Case{"2026-12-00", {}},
                    Case{"2026-12-01T24:00", {}}, Case{"2026-12-01T10:60", {}}, Case{"2026-12-01T10", {}},
                    Case{"2026-12-01 10:00", {}}, Case{"2026-12-01T10:00+0100", {}}, Case{"2026-12-01T10:00:00ZZ", {}},
                    Case{"2026-1-01", {}}, Case{"26-12-01", {}}, Case{"2026-12-01T10:00+24:00", {}}));

}  // namespace
