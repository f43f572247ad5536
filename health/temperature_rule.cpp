#include <string>

#include "health/rules.h"

namespace health {
namespace {

constexpr int kRotatingLimit = 60;
constexpr int kSolidStateLimit = 70;
constexpr std::uint16_t kNonRotating = 1;  // IDENTIFY word 217
constexpr int kZeroCelsius = 273;

}  // namespace

int TemperatureLimit(const DriveReading& drive) {
  if (drive.nvme) {
    // 0 is the drive's way of saying it has no such threshold; anything below
    // freezing is no threshold a drive means either.
    if (drive.warningTemperatureKelvin >= kZeroCelsius) return drive.warningTemperatureKelvin - kZeroCelsius;
    return kSolidStateLimit;
  }
  return drive.rotation == kNonRotating ? kSolidStateLimit : kRotatingLimit;
}

void TemperatureReasons(const DriveReading& drive, std::vector<Reason>& reasons) {
  if (!drive.temperature) return;
  const int limit = TemperatureLimit(drive);
  if (*drive.temperature < limit) return;
  const bool own = drive.nvme && drive.warningTemperatureKelvin >= kZeroCelsius;
  reasons.push_back({Level::kWarning, 194u,
                     "temperature " + std::to_string(*drive.temperature) + " °C is at or above " +
                         (own ? "the drive's warning threshold of " : "the limit of ") + std::to_string(limit) +
                         " °C"});
}

}  // namespace health
