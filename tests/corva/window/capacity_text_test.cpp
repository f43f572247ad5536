// Capacities as drive makers print them, from real drives' byte counts.
#include "corva/window/capacity_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct CapacityCase {
  std::uint64_t bytes;
  const char* text;
};

class CapacityText : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(CapacityText, AsOnTheLabel) { EXPECT_EQ(window::CapacityText(GetParam().bytes), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(RealDrives, CapacityText,
                         ::testing::Values(CapacityCase{80026361856, "80 GB"},        // WD800BEVT
                                           CapacityCase{120034123776, "120 GB"},      // 28-bit count SSDs
                                           CapacityCase{128035676160, "128 GB"},      // DEXP C100
                                           CapacityCase{500107862016, "500 GB"},      // HTS725050A9A364
                                           CapacityCase{512110190592, "512 GB"},      // Intel 660p
                                           CapacityCase{960197124096, "960 GB"},      // Micron 5300
                                           CapacityCase{1000204886016, "1 TB"},       // MX500, 860 QVO
                                           CapacityCase{1500301910016, "1.5 TB"},     // a 1.5 TB disk
                                           CapacityCase{1920383410176, "1.92 TB"},    // Dell NVMe
                                           CapacityCase{3840755982336, "3.84 TB"},    // Intel D3-S4510, Samsung PM983
                                           CapacityCase{6001175126016, "6 TB"},       // ST6000NM0024
                                           CapacityCase{12000138625024, "12 TB"},     // HUH721212
                                           CapacityCase{15360950534144, "15.36 TB"},  // enterprise SSDs
                                           CapacityCase{16000900661248, "16 TB"},     // MG09ACA16TE
                                           // Rounded, not cut: just under a unit is that unit.
                                           CapacityCase{999600000000, "1 TB"}, CapacityCase{999999999, "1 GB"},
                                           CapacityCase{31999999999, "32 GB"}, CapacityCase{256000000, "256 MB"},
                                           CapacityCase{0, ""}));

// The count of logical sectors times their size: 4Kn drives count 4096-byte
// sectors.
TEST(CapacityBytes, LogicalSectorsTimesTheirSize) {
  readings::SlotReading drive;
  drive.capacity = 2929721344;
  drive.sectorSize = 4096;
  EXPECT_EQ(window::CapacityBytes(drive), 12000138625024u);
  drive.sectorSize = 512;
  drive.capacity = 11721045168;
  EXPECT_EQ(window::CapacityBytes(drive), 6001175126016u);
  drive.capacity = 0;
  EXPECT_EQ(window::CapacityBytes(drive), 0u);
}

}  // namespace
