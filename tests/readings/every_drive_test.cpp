// Every drive of a map larger than the module's four slots: one refresh per
// group of four, each slot numbered by its place in the map.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "readings/slot_reading.h"
#include "smart_drv/smart_drv.h"
#include "tests/support/fake_device_layer.h"
#include "tests/support/sectors.h"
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

  std::vector<readings::SlotReading> Read(std::size_t count) {
    win::ScopedDeviceLayer use(layer);
    return readings::ReadEveryDrive(
        count,
        [this](unsigned first) {
          groups.push_back(first);
          layer.drives.clear();
          for (unsigned n = 0; n < smart_drv::kSlotCount; ++n)
            if (map.count(first + n)) layer.drives[n] = map.at(first + n);
        },
        [this](unsigned number) {
          asked.push_back(number);
          return readings::DriveOrigin{.source = "image", .device = "/d/" + std::to_string(number), .facts = {}};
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
  const std::vector<readings::SlotReading> slots = drives.Read(10);
  EXPECT_EQ(drives.groups, (std::vector<unsigned>{0, 4, 8}));
  ASSERT_EQ(slots.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const readings::SlotReading& r = slots[static_cast<std::size_t>(i)];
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
    const std::vector<readings::SlotReading> slots = drives.Read(c.count);
    EXPECT_EQ(drives.groups, c.groups);
    ASSERT_EQ(slots.size(), c.slots);
    for (std::size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i].opened, i < c.count) << i;
  }
}

// What only the layer knows reaches the verdict through the drive's origin:
// a drive it says is NVMe is judged by its health log (rebuilt from the
// entries) with the critical warning it gives; a non-rotating ATA drive
// against the solid-state limit.
TEST(EveryDrive, TheLayersFactsReachTheVerdict) {
  corva_test::FakeDeviceLayer layer;
  layer.drives[0].identify = IdentifySector("Flash", "SN0", "FW", 1000);
  layer.drives[0].data = DataSector({{194, 100, 65}, {232, 100, 0}});
  layer.drives[0].thresholds = ThresholdSector({{194, 0}, {232, 10}});
  layer.drives[1] = layer.drives[0];
  win::ScopedDeviceLayer use(layer);
  smart_drv::ReadSmartData();
  struct Case {
    readings::DriveOrigin::HealthFacts facts;
    health::Verdict verdict;
    std::string name232;
  };
  const auto facts = [](bool nvme, std::optional<std::uint16_t> rotation, std::uint8_t warning, std::uint16_t kelvin) {
    return readings::DriveOrigin::HealthFacts{
        .nvme = nvme, .rotation = rotation, .criticalWarning = warning, .warningTemperatureKelvin = kelvin};
  };
  const std::vector<Case> cases = {
      {facts(false, {}, 0, 0), health::Verdict::kWarning, "Vendor_Specific"},  // 65 °C against the rotating 60
      {facts(false, 1, 0, 0), health::Verdict::kOk, "Vendor_Specific"},
      {facts(true, {}, 0, 0), health::Verdict::kOk, "Available_Spare"},
      {facts(true, {}, 0x04, 0), health::Verdict::kFailing, "Available_Spare"},
      {facts(true, {}, 0, 273 + 65), health::Verdict::kWarning, "Available_Spare"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const readings::SlotReading r = readings::ReadSlot(0, [&](unsigned) {
      return readings::DriveOrigin{.source = "image", .device = "/d/0", .facts = cases[i].facts};
    });
    EXPECT_EQ(r.health.verdict, cases[i].verdict);
    ASSERT_EQ(r.attributes.size(), 2u);
    EXPECT_EQ(r.attributes[1].name, cases[i].name232);
  }
}

}  // namespace
