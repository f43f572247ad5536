/*
 * Keys a drive by its trimmed model and serial, and swaps in the map entry when the serial is a
 * placeholder.
 */
#include "history/drive_key.h"

namespace history {
namespace {

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool IsPlaceholderSerial(std::string_view serial) {
  // An empty or all-blank serial leaves no other character, so it counts as a placeholder too.
  return Trimmed(serial).find_first_not_of(" -0") == std::string_view::npos;
}

DriveKey KeyOf(const DriveIdentity& drive) {
  DriveKey key{
      .model = std::string(Trimmed(drive.model)), .serial = std::string(Trimmed(drive.serial)), .mapEntry = {}};
  if (IsPlaceholderSerial(key.serial)) {
    key.serial.clear();
    key.mapEntry = drive.mapEntry;
  }
  return key;
}

}  // namespace history
