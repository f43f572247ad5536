// Every drive of a map larger than the module's four slots: one refresh per
// group of four, each slot numbered by its place in the map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smart_drv/smart_drv.h"
#include "tests/support/fake_device_layer.h"
#include "tests/support/sectors.h"
#include "tools/corvadump/slot_reading.h"
#include "win/win_device.h"

namespace {

using corva_test::DataSector;
using corva_test::IdentifySector;
using corva_test::ThresholdSector;

// A map of drives; showFrom puts drives first to first + 3 where the module
// reads its physical drives 0 to 3, as the Linux layer does.
struct MapOfDrives {
  explicit MapOfDrives(const std::vector<bool>& present) {
    for (std::size_t i = 0; i < present.size(); ++i) {
      if (!present[i]) continue;
      corva_test::FakeDrive& d = map[static_cast<unsigned>(i)];
      d.identify = IdentifySector("Drive " + std::to_string(i), "SN" + std::to_string(i), "FW", 1000);
      d.data = DataSector({{194, 100, static_cast<int>(30 + i)}});
      d.thresholds = ThresholdSector({{194, 0}});
    }
  }

  std::vector<corvadump::SlotReading> Read(std::size_t count) {
    platform::ScopedDeviceLayer use(layer);
    return corvadump::ReadEveryDrive(
        count,
        [this](unsigned first) {
          groups.push_back(first);
          layer.drives.clear();
          for (unsigned n = 0; n < smart_drv::kSlotCount; ++n)
            if (map.count(first + n)) layer.drives[n] = map.at(first + n);
        },
        [this](unsigned number) {
          asked.push_back(number);
          return corvadump::DriveOrigin{.source = "image", .device = "/d/" + std::to_string(number), .facts = {}};
        });
  }

  std::map<unsigned, corva_test::FakeDrive> map;
  corva_test::FakeDeviceLayer layer;
  std::vector<unsigned> groups;  // each refresh's first drive
  std::vector<unsigned> asked;   // the drive numbers the origins were asked for
};

// Ten drives, one missing in the middle: three refreshes, ten slots, each
// drive in the slot of its place in the map and with its own values.
TEST(EveryDrive, TenDrivesInThreeRefreshesEachInItsOwnSlot) {
  std::vector<bool> present(10, true);
  present[5] = false;
  MapOfDrives drives(present);
  const std::vector<corvadump::SlotReading> slots = drives.Read(10);
  EXPECT_EQ(drives.groups, (std::vector<unsigned>{0, 4, 8}));
  ASSERT_EQ(slots.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const corvadump::SlotReading& r = slots[static_cast<std::size_t>(i)];
    EXPECT_EQ(r.slot, i);
    EXPECT_EQ(r.opened, i != 5);
    if (!r.opened) continue;
    EXPECT_EQ(r.model, "Drive " + std::to_string(i) + " ");
    EXPECT_EQ(r.device, "/d/" + std::to_string(i));
    EXPECT_EQ(r.temperature, 30 + i);
    EXPECT_EQ(r.health.verdict, health::Verdict::kOk);
  }
  EXPECT_EQ(drives.asked, (std::vector<unsigned>{0, 1, 2, 3, 4, 6, 7, 8, 9}));
}

// Fewer drives than slots: the module's four slots, as the programs with four
// slots show them, in one refresh; exactly a group: no empty refresh after it.
TEST(EveryDrive, AtLeastTheModulesFourSlotsAndNoRefreshPastTheMap) {
  struct Case {
    std::size_t count;
    std::vector<unsigned> groups;
    std::size_t slots;
  };
  for (const Case& c : {Case{0, {0}, 4}, Case{2, {0}, 4}, Case{4, {0}, 4}, Case{5, {0, 4}, 5}, Case{8, {0, 4}, 8}}) {
    SCOPED_TRACE(c.count);
    MapOfDrives drives(std::vector<bool>(c.count, true));
    const std::vector<corvadump::SlotReading> slots = drives.Read(c.count);
    EXPECT_EQ(drives.groups, c.groups);
    ASSERT_EQ(slots.size(), c.slots);
    for (std::size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i].opened, i < c.count) << i;
  }
}

}  // namespace
