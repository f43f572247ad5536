#include "corva/watch/drive_status.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "history/drive_key.h"

namespace corva_watch {
namespace {

// The temperature rule's sentence: "temperature 64 °C is at or above the limit
// of 60 °C", or "... the drive's warning threshold of 75 °C".
constexpr std::string_view kTemperatureStart = "temperature ";
constexpr std::string_view kAtOrAbove = " is at or above ";
constexpr std::string_view kOf = " of ";
constexpr std::string_view kCelsius = " °C";
constexpr unsigned kTemperatureId = 194;

DriveStatus Named(const history::DriveIdentity& identity) {
  const history::DriveKey key = history::KeyOf(identity);
  DriveStatus status;
  // Joined by the unit separator, which no identity a drive reports holds
  // (ATA and NVMe identity strings are printable ASCII): two drives cannot
  // share a key by how their parts split.
  status.key = key.model + '\x1f' + key.serial + '\x1f' + key.mapEntry;
  const bool serialTells = !history::IsPlaceholderSerial(identity.serial);
  const std::string model = key.model.empty() ? std::string("Drive") : key.model;
  status.name = serialTells ? model + " (serial " + key.serial + ")" : model + " (" + identity.mapEntry + ")";
  status.open = serialTells ? key.serial : identity.mapEntry;
  return status;
}

}  // namespace

bool IsTemperatureReason(const health::Reason& reason) {
  const std::string_view text = reason.text;
  return reason.id == kTemperatureId && text.starts_with(kTemperatureStart) &&
         text.find(kAtOrAbove) != std::string_view::npos && text.ends_with(kCelsius);
}

std::optional<int> LimitIn(const health::Reason& reason) {
  if (!IsTemperatureReason(reason)) return std::nullopt;
  const std::string_view text = reason.text;
  const std::size_t of = text.rfind(kOf);
  if (of == std::string_view::npos) return std::nullopt;
  const std::string_view number = text.substr(of + kOf.size(), text.size() - kCelsius.size() - of - kOf.size());
  int limit = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), limit);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return limit;
}

DriveStatus StatusOf(const readings::SlotReading& reading) {
  DriveStatus status = Named({.model = reading.model, .serial = reading.serial, .mapEntry = reading.device});
  status.verdict = reading.health.verdict;
  status.reasons = reading.health.reasons;
  // A drive left asleep answers nothing: no verdict and no temperature, not
  // a temperature of 0.
  if (reading.hasTemperature && reading.health.verdict != health::Verdict::kUnknown)
    status.temperature = reading.temperature;
  if (reading.temperatureLimit > 0) status.limit = reading.temperatureLimit;
  return status;
}

DriveStatus StatusOf(const history::LatestDrive& latest) {
  DriveStatus status =
      Named({.model = latest.drive.model, .serial = latest.drive.serial, .mapEntry = latest.drive.mapEntry});
  if (latest.sample.asleep) return status;
  status.verdict = latest.sample.verdict;
  status.temperature = latest.sample.temperature;
  if (latest.event && latest.event->verdict == latest.sample.verdict) {
    status.reasons = latest.event->reasons;
    for (const health::Reason& reason : status.reasons)
      if (const std::optional<int> limit = LimitIn(reason)) status.limit = limit;
  }
  return status;
}

}  // namespace corva_watch
