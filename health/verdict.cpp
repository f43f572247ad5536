/*
 * Runs the NVMe or ATA rules only for a drive with SMART data of its own, then runs the
 * temperature rule for every drive, and takes the heaviest level among the reasons as the verdict.
 * Without SMART data and with no reason raised, the verdict is unknown rather than ok.
 */
#include "health/verdict.h"

#include <algorithm>

#include "health/rules.h"

namespace health {
namespace {

// SMART data of the drive's own: not sysfs stand-ins; the health log for an
// NVMe drive, whose synthesized entries the ATA rules would misjudge.
bool HasSmartData(const DriveReading& drive) {
  if (drive.sysfsOnly) return false;
  if (drive.nvme) return drive.nvmeLog.has_value();
  // An ATA reading counts only when some entry has a nonzero id, so a table of empty entries is no
  // data.
  return std::any_of(drive.attributes.begin(), drive.attributes.end(), [](const Attribute& a) { return a.id != 0; });
}

Verdict Of(Level level) {
  switch (level) {
    case Level::kOk:
      return Verdict::kOk;
    case Level::kWarning:
      return Verdict::kWarning;
    case Level::kFailing:
      return Verdict::kFailing;
  }
  return Verdict::kUnknown;
}

}  // namespace

Judgement Judge(const DriveReading& drive) {
  Judgement j;
  const bool smart = HasSmartData(drive);
  if (smart) {
    if (drive.nvme)
      NvmeReasons(*drive.nvmeLog, j.reasons);
    else
      AtaReasons(drive, j.reasons);
  }
  TemperatureReasons(drive, j.reasons);
  Level worst = Level::kOk;
  for (const Reason& r : j.reasons) worst = std::max(worst, r.level);
  // For example, a drive with no SMART data whose temperature is at its limit gets a warning
  // rather than unknown, and a drive with SMART data and no reasons gets ok.
  j.verdict = !smart && worst == Level::kOk ? Verdict::kUnknown : Of(worst);
  return j;
}

std::string_view VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kUnknown:
      return "unknown";
    case Verdict::kOk:
      return "ok";
    case Verdict::kWarning:
      return "warning";
    case Verdict::kFailing:
      return "failing";
  }
  return "unknown";
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kOk:
      return "ok";
    case Level::kWarning:
      return "warning";
    case Level::kFailing:
      return "failing";
  }
  return "ok";
}

}  // namespace health
