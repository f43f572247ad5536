// The Windows device names of drives, built and read in this one place: the
// module opens "\\.\PhysicalDrive" N (or "\\.\SMARTVSD"), the programs count
// "\\.\PHYSICALDRIVE" N, and a device layer reads either back into a number.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace win {

inline constexpr std::u16string_view kPhysicalDrive = u"\\\\.\\PhysicalDrive";
inline constexpr std::u16string_view kPhysicalDriveCaps = u"\\\\.\\PHYSICALDRIVE";
inline constexpr std::u16string_view kSmartVsd = u"\\\\.\\SMARTVSD";

// `prefix` (one of the spellings above) followed by `number` as "%d" writes
// it, as a zero-terminated text. Built in place: a refresh opens four drives
// and allocates nothing.
class DriveDeviceName {
 public:
  DriveDeviceName(std::u16string_view prefix, int number);
  const char16_t* c_str() const { return text_; }
  std::u16string_view view() const { return {text_, length_}; }

 private:
  char16_t text_[48];
  std::size_t length_ = 0;
};

struct DeviceName {
  enum Kind { PhysicalDrive, SmartVsd };
  Kind kind = PhysicalDrive;
  unsigned number = 0;  // PhysicalDrive only
};

// "\\.\PhysicalDrive" followed by a decimal number without leading zeros, or
// "\\.\SMARTVSD"; the letters in any case, as Windows takes device names.
// Anything else names no device.
std::optional<DeviceName> ParseDeviceName(std::u16string_view name);

}  // namespace win
