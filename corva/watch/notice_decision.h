// When to tell: a drive's health that got worse than was last told, and a
// drive that reached its temperature limit. Plain logic, no bus: each minute's
// statuses in, the notices to send out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corva/watch/drive_status.h"
#include "health/verdict.h"

namespace corva_watch {

// The desktop's urgency hint (org.freedesktop.Notifications): 1 normal, 2 critical.
enum class Urgency : unsigned char { kNormal = 1, kCritical = 2 };

struct Notice {
  std::string drive;  // DriveStatus::key
  std::string open;   // what `corva --drive` is given when the notice is opened
  std::string summary;
  std::string body;  // the reasons' texts, one a line
  Urgency urgency = Urgency::kNormal;
  friend bool operator==(const Notice&, const Notice&) = default;
};

// A drive's limit is told again only after it has been this far below it for
// this long, so that a drive hovering at its limit is told once.
inline constexpr int kCoolerBy = 3;                // °C
inline constexpr std::int64_t kCoolFor = 10 * 60;  // seconds

class NoticeDecision {
 public:
  // One look at every drive at `now` (UTC seconds); a drive missing from one
  // look keeps what it was told. At most one notice per drive and look.
  std::vector<Notice> Look(const std::vector<DriveStatus>& drives, std::int64_t now);

 private:
  struct Told {
    health::Level health = health::Level::kOk;  // the heaviest health told; ok: none told
    bool hot = false;                           // the limit told, and not yet cooled off since
    std::optional<std::int64_t> coolSince;      // since when it has been kCoolerBy below, while hot
    std::optional<int> limit;                   // the last limit learnt
  };
  std::map<std::string, Told> told_;
};

// The drive's health without its temperature: the heaviest of its other
// reasons, ok where there are none. Unknown verdicts have none to weigh.
health::Level HealthLevel(const DriveStatus& drive);

}  // namespace corva_watch
