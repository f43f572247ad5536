#include "corva/watch/notice_decision.h"

#include <algorithm>

namespace corva_watch {
namespace {

void AddLine(std::string& body, const std::string& line) {
  if (!body.empty()) body += '\n';
  body += line;
}

}  // namespace

health::Level HealthLevel(const DriveStatus& drive) {
  health::Level level = health::Level::kOk;
  for (const health::Reason& reason : drive.reasons)
    if (!IsTemperatureReason(reason)) level = std::max(level, reason.level);
  // A verdict whose reasons were not kept (a recorded verdict seen before its
  // event) still weighs what it says.
  if (drive.verdict == health::Verdict::kFailing) level = health::Level::kFailing;
  if (drive.verdict == health::Verdict::kWarning && level == health::Level::kOk && drive.reasons.empty())
    level = health::Level::kWarning;
  return level;
}

std::vector<Notice> NoticeDecision::Look(const std::vector<DriveStatus>& drives, std::int64_t now) {
  std::vector<Notice> notices;
  for (const DriveStatus& drive : drives) {
    Told& told = told_[drive.key];
    if (drive.limit) told.limit = drive.limit;

    // Health: only worse than what was told; staying as bad, or getting
    // better, says nothing.
    bool worse = false;
    if (drive.verdict != health::Verdict::kUnknown) {
      const health::Level level = HealthLevel(drive);
      if (level > told.health) {
        told.health = level;
        worse = true;
      }
    }

    // Temperature: told when it reaches the limit, and again only after
    // kCoolFor at least kCoolerBy below it. A look without a temperature
    // (asleep) neither cools nor heats.
    bool hot = false;
    if (drive.temperature && told.limit) {
      if (*drive.temperature >= *told.limit) {
        told.coolSince.reset();
        if (!told.hot) told.hot = hot = true;
      } else if (told.hot) {
        if (*drive.temperature > *told.limit - kCoolerBy) {
          told.coolSince.reset();
        } else {
          if (!told.coolSince) told.coolSince = now;
          if (now - *told.coolSince >= kCoolFor) {
            told.hot = false;
            told.coolSince.reset();
          }
        }
      }
    }
    if (!worse && !hot) continue;

    Notice notice{.drive = drive.key, .open = drive.open, .summary = {}, .body = {}, .urgency = Urgency::kNormal};
    if (worse) {
      const bool failing = told.health == health::Level::kFailing;
      notice.summary = (failing ? "Drive failing: " : "Drive warning: ") + drive.name;
      if (failing) notice.urgency = Urgency::kCritical;
      for (const health::Reason& reason : drive.reasons)
        if (!IsTemperatureReason(reason)) AddLine(notice.body, reason.text);
    } else {
      notice.summary = "Drive too hot: " + drive.name;
    }
    if (hot) {
      const auto said = std::find_if(drive.reasons.begin(), drive.reasons.end(), IsTemperatureReason);
      AddLine(notice.body, said != drive.reasons.end()
                               ? said->text
                               : "temperature " + std::to_string(*drive.temperature) +
                                     " °C is at or above the limit of " + std::to_string(*told.limit) + " °C");
    }
    if (notice.body.empty()) AddLine(notice.body, std::string(health::VerdictName(drive.verdict)));
    notices.push_back(std::move(notice));
  }
  return notices;
}

}  // namespace corva_watch
