// Which drive a recording belongs to: its identity, never its slot or node
// name, which change between boots. A blank or placeholder serial (blanks,
// dashes, zeros) tells nothing, so such a drive is told apart by its model and
// its drive-map entry instead.
#pragma once

#include <string>
#include <string_view>

namespace history {

struct DriveIdentity {
  std::string model;
  std::string serial;
  std::string mapEntry;  // the drive map's entry (a node or an image path)
  friend bool operator==(const DriveIdentity&, const DriveIdentity&) = default;
};

// What the store keys a drive by: model and serial trimmed, and the map entry
// only where the serial is a placeholder (otherwise empty, so the drive keeps
// its history when it moves).
struct DriveKey {
  std::string model;
  std::string serial;
  std::string mapEntry;
  friend bool operator==(const DriveKey&, const DriveKey&) = default;
};

bool IsPlaceholderSerial(std::string_view serial);
DriveKey KeyOf(const DriveIdentity& drive);

}  // namespace history
