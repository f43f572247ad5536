// smartctl JSON drive images: any bytes give an image or one line of fault,
// and every image has valid checksums and reads through the module.
#include <cstdint>

#include "tests/fuzz/replay_image.h"
#include "tests/support/sectors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corva_fuzz::Require;
  const sectors::SectorsReading reading = images::ReadJsonImage({data, size});
  if (!reading.image) {
    Require(!reading.fault.empty() && reading.fault.find('\n') == std::string::npos);
    return 0;
  }
  const sectors::DriveSectors& image = *reading.image;
  Require(image.identify[510] == 0xA5);
  Require(corva_test::SumMod256(image.identify) == 0);
  Require(corva_test::SumMod256(image.data) == 0);
  Require(corva_test::SumMod256(image.thresholds) == 0);
  Require(image.data[0] == image.thresholds[0] && image.data[1] == image.thresholds[1]);
  corva_fuzz::Replay(image);
  return 0;
}
