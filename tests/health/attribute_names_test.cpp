/*
 * Checks the name lookup for attribute ids: the usual ATA names, the shared "Vendor_Specific" for
 * ids whose contents differ by vendor or that lie outside 0 to 255, and the names an NVMe drive's
 * synthesized entries carry, where an id with no NVMe meaning also falls back to
 * "Vendor_Specific". A second test walks all 256 ids in both modes and requires every name to be
 * non-empty and built only from letters, digits, '_' and '-'.
 */
#include "health/attribute_names.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace {

// Each row is an id, whether the drive is NVMe, and the exact name expected; the same id can name
// different things, e.g. 187 is Reported_Uncorrect for ATA but Media_and_Data_Integrity_Errors for
// NVMe.
TEST(AttributeNames, ConventionalNeutralAndNvme) {
  const struct {
    unsigned id;
    bool nvme;
    const char* name;
  } cases[] = {
      {1, false, "Raw_Read_Error_Rate"},
      {5, false, "Reallocated_Sector_Ct"},
      {9, false, "Power_On_Hours"},
      {187, false, "Reported_Uncorrect"},
      {194, false, "Temperature_Celsius"},
      {197, false, "Current_Pending_Sector"},
      {198, false, "Offline_Uncorrectable"},
      {199, false, "UDMA_CRC_Error_Count"},
      // Vendors fill these with different things.
      {173, false, "Vendor_Specific"},
      {231, false, "Vendor_Specific"},
      {232, false, "Vendor_Specific"},
      {0, false, "Vendor_Specific"},
      {255, false, "Vendor_Specific"},
      {256, false, "Vendor_Specific"},
      // What an NVMe drive's synthesized entries carry.
      {9, true, "Power_On_Hours"},
      {12, true, "Power_Cycles"},
      {187, true, "Media_and_Data_Integrity_Errors"},
      {192, true, "Unsafe_Shutdowns"},
      {194, true, "Composite_Temperature"},
      {231, true, "Life_Left"},
      {232, true, "Available_Spare"},
      {241, true, "Sectors_Written"},
      {242, true, "Sectors_Read"},
      {5, true, "Vendor_Specific"},
  };
  for (const auto& c : cases) EXPECT_EQ(health::AttributeName(c.id, c.nvme), c.name) << c.id;
}

// Every name is an identifier a label or a column can take as it is.
TEST(AttributeNames, EveryNameIsAnIdentifier) {
  for (bool nvme : {false, true})
    for (unsigned id = 0; id < 256; ++id) {
      const std::string name(health::AttributeName(id, nvme));
      ASSERT_FALSE(name.empty()) << id;
      // The char is cast to unsigned char because passing a negative char to isalnum is undefined;
      // the whole name is printed so the failing one is seen.
      for (char ch : name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-') << name;
    }
}

}  // namespace
