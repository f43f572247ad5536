// What a controller answers, built field by field: Identify Controller with
// its texts in place, and a SMART / Health Information log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corva_test {

// Identify Controller (4096 bytes): serial at 4, model at 24, firmware at 64,
// each blank-padded to its width as controllers send them.
inline std::vector<std::uint8_t> IdentifyControllerReply(const std::string& model, const std::string& serial,
                                                         const std::string& firmware) {
  std::vector<std::uint8_t> reply(4096, 0);
  auto put = [&](std::size_t at, std::size_t width, const std::string& text) {
    for (std::size_t i = 0; i < width; ++i) reply[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
  };
  put(4, 20, serial);
  put(24, 40, model);
  put(64, 8, firmware);
  reply[0] = 0x86;  // PCI vendor, so that the rest is not all blanks and zeros
  reply[1] = 0x80;
  return reply;
}

// A health log with the composite temperature (kelvin) and a few counters set.
inline std::vector<std::uint8_t> HealthLogReply(std::uint16_t kelvin, std::uint64_t powerOnHours = 1234,
                                                std::uint8_t percentageUsed = 7) {
  std::vector<std::uint8_t> log(512, 0);
  log[1] = static_cast<std::uint8_t>(kelvin);
  log[2] = static_cast<std::uint8_t>(kelvin >> 8);
  log[3] = 100;  // available spare
  log[4] = 10;   // spare threshold
  log[5] = percentageUsed;
  for (int i = 0; i < 8; ++i) log[128 + i] = static_cast<std::uint8_t>(powerOnHours >> (8 * i));
  log[112] = 42;  // power cycles
  return log;
}

}  // namespace corva_test
