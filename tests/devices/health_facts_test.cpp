// The facts a drive's verdict needs beyond the module's copies, as the layer
// tells them after a refresh of drive images: smartctl's rotation_rate back in
// IDENTIFY word 217, a .bin image's own word 217, and an NVMe image's critical
// warning and temperature limit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/sector_checksum.h"
#include "devices/linux_device_layer.h"
#include "smart_drv/smart_drv.h"
#include "tests/devices/devices_test_support.h"
#include "tests/devices/health_facts_print.h"
#include "tests/support/recorded_faults.h"

namespace {

using nlohmann::json;

std::string Sample(const std::string& name) { return corva_test::SamplePath(name); }

// A real drive's JSON changed by `edit`, written as `name` into `dir`.
std::string Edited(const corva_test::ScratchDir& dir, const std::string& sample, const std::string& name,
                   void (*edit)(json&)) {
  json doc = json::parse(corva_test::ReadFile(Sample(sample)));
  edit(doc);
  corva_test::WriteFile(dir / name, doc.dump());
  return dir / name;
}

// The real .bin image with word 217 of its IDENTIFY sector set, resealed.
std::string BinWithRotation(const corva_test::ScratchDir& dir, std::uint16_t rate) {
  std::string bytes = corva_test::ReadFile(Sample("intel-ssdsc2kb038tz-7cv10120.bin"));
  bytes[434] = static_cast<char>(rate & 0xFF);
  bytes[435] = static_cast<char>(rate >> 8);
  if (static_cast<unsigned char>(bytes[510]) == 0xA5) {
    std::array<win::BYTE, win::kSectorSize> identify{};
    std::copy(bytes.begin(), bytes.begin() + win::kSectorSize, identify.begin());
    bytes[511] = static_cast<char>(common::SectorChecksum(identify));
  }
  corva_test::WriteFile(dir / "rotation.bin", bytes);
  return dir / "rotation.bin";
}

TEST(HealthFacts, EachImageTellsWhatTheVerdictNeeds) {
  corva_test::ScratchDir dir;
  const sectors::NvmeWarnings kNoWarning{};
  struct Case {
    std::string name;
    std::string path;
    sectors::HealthFacts facts;
  };
  const std::vector<Case> cases = {
      {"rotation_rate 0 is a non-rotating drive",
       Sample("intel-ssdsc2kb038tz-7cv10120.json"),
       {.rotation = 1, .nvme = std::nullopt}},
      {"rotation_rate in rpm",
       Sample("toshiba-mg09aca16te_03lc279d7b74223len-tja3.json"),
       {.rotation = 7200, .nvme = std::nullopt}},
      {"no rotation_rate", Sample("wdc-wd800bevt_22zwt0-04.01g04.json"), {.rotation = 0, .nvme = std::nullopt}},
      {"a .bin image keeps its own word", BinWithRotation(dir, 5400), {.rotation = 5400, .nvme = std::nullopt}},
      {"NVMe: reliability degraded",
       Sample("nvme/intel-ssdpekka512g8-007d.json"),
       {.rotation = 0, .nvme = sectors::NvmeWarnings{.criticalWarning = 0x04, .warningTemperatureKelvin = 0}}},
      {"NVMe: no warning",
       Sample("nvme/dell-ent_nvme_agn_ri_u.2_1.92tb-2.4.0.json"),
       {.rotation = 0, .nvme = kNoWarning}},
      {"NVMe: the warning threshold smartctl prints",
       Edited(dir, "nvme/dell-ent_nvme_agn_ri_u.2_1.92tb-2.4.0.json", "wctemp.json",
              [](json& d) {
                d["nvme_composite_temperature_threshold"] = {{"warning", 70}, {"critical", 80}};
                d["temperature"]["op_limit_max"] = 65;  // the first one counts
                d["nvme_smart_health_information_log"]["critical_warning"] = 0x02;
              }),
       {.rotation = 0, .nvme = sectors::NvmeWarnings{.criticalWarning = 0x02, .warningTemperatureKelvin = 343}}},
      {"NVMe: the operating limit where there is no threshold object",
       Edited(dir, "nvme/dell-ent_nvme_agn_ri_u.2_1.92tb-2.4.0.json", "oplimit.json",
              [](json& d) { d["temperature"]["op_limit_max"] = 84; }),
       {.rotation = 0, .nvme = sectors::NvmeWarnings{.criticalWarning = 0, .warningTemperatureKelvin = 357}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corva_test::RecordedFaults faults;
    corva_test::ScopedDriveMap map(c.path);
    devices::LinuxDeviceLayer layer;
    win::ScopedDeviceLayer scoped(layer);
    smart_drv::ReadSmartData();
    ASSERT_NE(smart_drv::DriveHandles[0], win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(layer.FactsOf(0), c.facts);
    EXPECT_EQ(faults.Take(), std::vector<std::string>{});
  }
}

// Facts belong to the drive of the last open: a slot whose drive went away, or
// one that failed to open, tells none, not the previous drive's.
TEST(HealthFacts, AnOpenThatFailsLeavesNoFactsBehind) {
  corva_test::ScratchDir dir;
  corva_test::RecordedFaults faults;
  devices::LinuxDeviceLayer layer;
  win::ScopedDeviceLayer scoped(layer);
  {
    corva_test::ScopedDriveMap map(Sample("nvme/intel-ssdpekka512g8-007d.json") + ":" +
                                   Sample("intel-ssdsc2kb038tz-7cv10120.json"));
    smart_drv::ReadSmartData();
    ASSERT_TRUE(layer.FactsOf(0).nvme);
    ASSERT_EQ(layer.FactsOf(1).rotation, std::optional<std::uint16_t>(1));
  }
  corva_test::ScopedDriveMap map(":" + (dir / "missing.json"));
  smart_drv::ReadSmartData();
  EXPECT_EQ(layer.FactsOf(0), sectors::HealthFacts{});
  EXPECT_EQ(layer.FactsOf(1), sectors::HealthFacts{});
  EXPECT_EQ(layer.FactsOf(7), sectors::HealthFacts{});
}

// smartctl's rotation_rate is a word; anything else makes the image malformed.
TEST(HealthFacts, ARotationRateThatIsNoWordIsAFault) {
  json doc = json::parse(corva_test::ReadFile(Sample("toshiba-mg09aca16te_03lc279d7b74223len-tja3.json")));
  for (const json& bad : {json("7200"), json(65536), json(-1)}) {
    SCOPED_TRACE(bad.dump());
    doc["rotation_rate"] = bad;
    const std::string text = doc.dump();
    const sectors::SectorsReading reading = images::ReadJsonImage(corva_test::Bytes(text));
    EXPECT_FALSE(reading.image);
    EXPECT_NE(reading.fault.find("rotation_rate"), std::string::npos) << reading.fault;
  }
}

}  // namespace
