// History for the demo's drives, ending now (a week, or DAYS), so that the
// window's picture shows what recording looks like: each drive's temperature
// following the day, a night the machine was off, and the day a drive that is
// bad now turned bad; for the start benchmark, a year. Minute samples for the
// last 30 days, one each quarter hour before (which rolls up into the same
// hourly rows). The drives come on stdin, one per line:
// MODEL<TAB>SERIAL<TAB>MAP ENTRY<TAB>TEMPERATURE<TAB>VERDICT (ok, warning, failing).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "history/history_clock.h"
#include "history/store.h"

namespace {

struct DemoDrive {
  history::DriveIdentity identity;
  int temperature = 0;
  health::Verdict verdict = health::Verdict::kOk;
};

health::Verdict VerdictOf(const std::string& word) {
  if (word == "failing") return health::Verdict::kFailing;
  if (word == "warning") return health::Verdict::kWarning;
  if (word == "ok") return health::Verdict::kOk;
  return health::Verdict::kUnknown;
}

struct Clock : history::HistoryClock {
  std::int64_t NowUtc() const override { return now; }
  std::int64_t now = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: make_demo_history FILE [DAYS] < DRIVES\n");
    return 2;
  }
  const int days = argc == 3 ? std::atoi(argv[2]) : 7;
  if (days < 1 || days > 3653) {
    std::fprintf(stderr, "make_demo_history: DAYS is 1 to 3653\n");
    return 2;
  }
  std::vector<DemoDrive> drives;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream fields(line);
    DemoDrive d;
    std::string temperature, verdict;
    if (!std::getline(fields, d.identity.model, '\t') || !std::getline(fields, d.identity.serial, '\t') ||
        !std::getline(fields, d.identity.mapEntry, '\t') || !std::getline(fields, temperature, '\t') ||
        !std::getline(fields, verdict))
      continue;
    d.temperature = std::stoi(temperature);
    d.verdict = VerdictOf(verdict);
    drives.push_back(d);
  }
  std::filesystem::remove(argv[1]);
  Clock clock;
  history::ScopedHistoryClock scoped(clock);
  auto opened = history::Store::OpenForRecording(argv[1], {.maxPages = 0, .durable = false});
  if (!opened.store) {
    std::fprintf(stderr, "make_demo_history: %s\n", opened.message.c_str());
    return 1;
  }
  constexpr std::int64_t kMinute = 60, kDay = 86400;
  const std::int64_t end = std::time(nullptr) / kMinute * kMinute;
  const std::int64_t start = end - days * kDay;
  const std::int64_t offFrom = end - 4 * kDay + kDay / 12, offUntil = offFrom + kDay / 3;
  const std::int64_t turnedBad = end - 2 * kDay - kDay / 4;
  for (std::int64_t t = start; t <= end; t += t < end - 30 * kDay ? 15 * kMinute : kMinute) {
    if (t >= offFrom && t < offUntil) continue;
    clock.now = t;
    const double day = std::sin(2 * M_PI * static_cast<double>(t % kDay) / kDay);
    std::vector<history::DriveRecord> records;
    for (std::size_t i = 0; i < drives.size(); ++i) {
      history::DriveRecord r;
      r.identity = drives[i].identity;
      const double wobble = std::sin(static_cast<double>(t) / 1700.0 + static_cast<double>(i));
      r.temperature = drives[i].temperature - 3 + static_cast<int>(std::lround(3 * day + wobble));
      r.judgement.verdict = t >= turnedBad ? drives[i].verdict : health::Verdict::kOk;
      records.push_back(std::move(r));
    }
    if (const history::Outcome o = opened.store->Record(records); !o.ok) {
      std::fprintf(stderr, "make_demo_history: %s\n", o.message.c_str());
      return 1;
    }
  }
  return 0;
}
