#include "win/device_names.h"

#include <algorithm>

namespace win {
namespace {

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

// The same letters, case ignored.
bool SameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return Lower(x) == Lower(y); });
}

}  // namespace

DriveDeviceName::DriveDeviceName(std::u16string_view prefix, int number) {
  length_ = std::min(prefix.size(), std::size(text_) - 12);  // room for a sign, ten digits and the end
  std::copy_n(prefix.begin(), length_, text_);
  char16_t digits[11];
  std::size_t count = 0;
  // The magnitude as unsigned, so that the most negative number has one too.
  unsigned magnitude = number < 0 ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
  do {
    digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (number < 0) text_[length_++] = u'-';
  while (count > 0) text_[length_++] = digits[--count];
  text_[length_] = u'\0';
}

std::optional<DeviceName> ParseDeviceName(std::u16string_view name) {
  if (SameName(name, kSmartVsd)) return DeviceName{DeviceName::SmartVsd, 0};
  if (name.size() < kPhysicalDrive.size() || !SameName(name.substr(0, kPhysicalDrive.size()), kPhysicalDrive))
    return std::nullopt;
  name.remove_prefix(kPhysicalDrive.size());
  // Decimal as "%d" writes it: no sign, no leading zero; nine digits at most.
  if (name.empty() || name.size() > 9 || (name.size() > 1 && name[0] == u'0')) return std::nullopt;
  unsigned number = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - u'0');
  }
  return DeviceName{DeviceName::PhysicalDrive, number};
}

}  // namespace win
