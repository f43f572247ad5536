// Real drives replayed from their smartctl JSON: what the module reads through
// the device layer must be what the drive reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <numeric>

#include "devices/linux_device_layer.h"
#include "smart_drv/smart_drv.h"
#include "tests/devices/devices_test_support.h"

namespace {

using nlohmann::json;

std::vector<std::string> JsonFilesIn(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::string TrimmedEnd(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) {
    // The record holds U+0000 to U+00FF; the files hold those as UTF-8.
    if (c < 0x80) {
      narrow.push_back(static_cast<char>(c));
    } else {
      narrow.push_back(static_cast<char>(0xC0 | c >> 6));
      narrow.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return narrow.substr(0, narrow.find_last_not_of(' ') + 1);
}

// Replays `file` as physical drive 0 and checks every value the module keeps.
void CheckDrive(const std::string& file) {
  SCOPED_TRACE(file);
  const json drive = json::parse(corva_test::ReadFile(file));
  corva_test::ScopedDriveMap map(file);
  devices::LinuxDeviceLayer layer;
  win::ScopedDeviceLayer scoped(layer);
  smart_drv::ReadSmartData();
  ASSERT_NE(smart_drv::DriveHandles[0], win::INVALID_HANDLE_VALUE);
  ASSERT_EQ(smart_drv::DriveHandles[1], win::INVALID_HANDLE_VALUE);

  const smart_drv::THDDInfo& info = smart_drv::DriveInfo[0];
  EXPECT_EQ(TrimmedEnd(info.Model), drive["x_expected_model"]);
  EXPECT_EQ(TrimmedEnd(info.Firmware), drive["x_expected_firmware"]);
  EXPECT_EQ(TrimmedEnd(info.Serial), drive["x_expected_serial"]);
  EXPECT_EQ(info.LBAMode, drive["x_expected_lba_mode"].get<int>());
  EXPECT_EQ(info.Capacity, drive["x_expected_capacity"].get<std::int64_t>());
  const smart_drv::TReplyArea& area = smart_drv::SmartReplies[0];
  EXPECT_EQ(smart_drv::Temperature(area), drive["x_expected_temperature"].get<int>());

  const json& attributes = drive["ata_smart_attributes"];
  EXPECT_EQ(area.Revision.get(), attributes["revision"].get<int>());
  const json& table = attributes["table"];
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(i);
    const json& e = table[i];
    const smart_drv::AttributeEntry& entry = area.Entries[i];
    EXPECT_EQ(entry.Id, e["id"].get<int>());
    EXPECT_EQ(entry.StatusFlags.get(), e["flags"]["value"].get<int>());
    EXPECT_EQ(entry.Value, e["value"].get<int>());
    EXPECT_EQ(entry.Worst, e["worst"].get<int>());
    std::uint64_t raw = 0;
    for (int b = 5; b >= 0; --b) raw = raw << 8 | entry.Raw[b];
    EXPECT_EQ(raw, e["raw"]["value"].get<std::uint64_t>());
    EXPECT_EQ(entry.Reserved, e.value("x_reserved_byte", 0));
    EXPECT_EQ(entry.Id, smart_drv::ThresholdCopies[0][12 * i]);  // the copy starts at entry 0 of the sector
    EXPECT_EQ(smart_drv::ThresholdCopies[0][12 * i + 1], e["thresh"].get<int>());
  }
  // The drives' tables have no id 0, and with no status fields the byte after
  // the 30th entry is 0, so the count is the table's length.
  if (!drive.contains("ata_smart_data")) {
    EXPECT_EQ(smart_drv::AttributeCounts[0], table.size());
  }

  const auto* sector = reinterpret_cast<const win::BYTE*>(&area) + 16;
  EXPECT_EQ(std::accumulate(sector, sector + 512, 0u) & 0xFF, 0u) << "READ DATA checksum";
}

// Every real ATA drive of the repository, each once (samples/drives/README.md
// lists the 16).
TEST(RealDrives, SampleDrivesReadAsReported) {
  const std::vector<std::string> files = JsonFilesIn(CORVA_SAMPLES_DIR);
  ASSERT_GE(files.size(), 16u);
  for (const std::string& file : files) CheckDrive(file);
}

TEST(RealDrives, BinImageReadsLikeTheJsonItWasMadeFrom) {
  const std::string json = corva_test::SamplePath("intel-ssdsc2kb038tz-7cv10120.json");
  const std::string bin = corva_test::SamplePath("intel-ssdsc2kb038tz-7cv10120.bin");
  const sectors::SectorsReading fromJson = images::ReadJsonImage(corva_test::Bytes(corva_test::ReadFile(json)));
  ASSERT_TRUE(fromJson.image);
  std::string sectors;
  for (const sectors::SectorBytes* s : {&fromJson.image->identify, &fromJson.image->data, &fromJson.image->thresholds})
    sectors.append(s->begin(), s->end());
  EXPECT_EQ(corva_test::ReadFile(bin), sectors) << "the sample .bin is out of step with its .json";

  // Byte for byte through the layer and the module: reply sector, copies.
  corva_test::ScratchDir dir;
  corva_test::WriteFile(dir / "round.bin", sectors);
  corva_test::ScopedDriveMap map(":" + dir / "round.bin");
  devices::LinuxDeviceLayer layer;
  win::ScopedDeviceLayer scoped(layer);
  smart_drv::ReadSmartData();
  ASSERT_NE(smart_drv::DriveHandles[1], win::INVALID_HANDLE_VALUE);
  const auto* reply = reinterpret_cast<const char*>(&smart_drv::SmartReplies[1]);
  EXPECT_EQ(std::string(reply + 16, 512), sectors.substr(512, 512));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(smart_drv::IdentifyCopies[1]), 332), sectors.substr(2, 332));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(smart_drv::ThresholdCopies[1]), 510), sectors.substr(1026, 510));
}

}  // namespace
