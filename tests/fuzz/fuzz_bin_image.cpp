// .bin drive images: exactly 1536 bytes give the three sectors unchanged, any
// other size a fault; the sectors, hostile as they may be, read through the module.
#include <cstdint>
#include <cstring>

#include "tests/fuzz/replay_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corva_fuzz::Require;
  const sectors::SectorsReading reading = images::ReadBinImage({data, size});
  Require(reading.image.has_value() == (size == images::kBinImageSize));
  if (!reading.image) {
    Require(!reading.fault.empty() && reading.fault.find('\n') == std::string::npos);
    return 0;
  }
  Require(std::memcmp(reading.image->identify.data(), data, 512) == 0);
  Require(std::memcmp(reading.image->data.data(), data + 512, 512) == 0);
  Require(std::memcmp(reading.image->thresholds.data(), data + 1024, 512) == 0);
  corva_fuzz::Replay(*reading.image);
  return 0;
}
