#include "corva/window/capacity_text.h"

#include <charconv>
#include <cmath>

namespace window {

std::string CapacityText(std::uint64_t bytes) {
  if (bytes == 0) return {};
  struct Unit {
    double size;
    const char* name;
    int decimals;
  };
  // From the largest down; a unit is taken once the rounded number reaches 1,
  // so 999.6 GB is "1 TB", not "1000 GB".
  static constexpr Unit kUnits[] = {{1e15, "PB", 2}, {1e12, "TB", 2}, {1e9, "GB", 0},
                                    {1e6, "MB", 0},  {1e3, "kB", 0},  {1, "B", 0}};
  for (const Unit& unit : kUnits) {
    const double scale = std::pow(10.0, unit.decimals);
    const double value = std::round(static_cast<double>(bytes) / unit.size * scale) / scale;
    if (value < 1.0 && unit.size > 1) continue;
    // Not printf: the program's locale must not turn the point into a comma
    // only for the zeros below to stay.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, unit.decimals).ptr;
    std::string number(text, end);
    if (number.find('.') != std::string::npos) {
      while (number.back() == '0') number.pop_back();
      if (number.back() == '.') number.pop_back();
    }
    return number + " " + unit.name;
  }
  return {};
}

}  // namespace window
