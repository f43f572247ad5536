// NVMe drives as smartctl reports them, replayed from .json images: the health
// log goes through the same table as a live drive's.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "devices/images/drive_image.h"
#include "devices/linux_device_layer.h"
#include "smart_drv/smart_drv.h"
#include "tests/devices/devices_test_support.h"
#include "tests/support/recorded_faults.h"

namespace {

using nlohmann::json;

// Resolves a file name under the "nvme/" folder of the shared samples through SamplePath.
std::string NvmeSample(const std::string& name) { return corva_test::SamplePath("nvme/" + name); }

// The drives SampleDrivesReadAsReported replays one by one. The first entry is also the base file
// that the temperature, block-size and malformed-image cases edit, and the healthy second drive in
// AMalformedDriveFailsAloneWithOneLine.
const std::vector<std::string> kSamples = {
    "dell-ent_nvme_agn_ri_u.2_1.92tb-2.4.0.json",
    "intel-ssdpekka512g8-007d.json",
    "samsung-mzqlb3t8hals_00007-errormod.json",
};

// Narrows each UTF-16 unit to a char and drops trailing spaces. An all-space or empty field gives
// npos from find_last_not_of, and npos + 1 wraps to 0, so the result is an empty string.
std::string TrimmedEnd(const std::u16string& text) {
  std::string narrow(text.begin(), text.end());  // the samples' identities are ASCII
  return narrow.substr(0, narrow.find_last_not_of(' ') + 1);
}

// Builds the 48-bit raw value from its six little-endian bytes, with Raw[0] the least significant.
// For example, {0x10, 0x27, 0, 0, 0, 0} gives 0x2710, or 10000.
std::uint64_t Raw(const smart_drv::AttributeEntry& entry) {
  std::uint64_t raw = 0;
  for (int b = 5; b >= 0; --b) raw = raw << 8 | entry.Raw[b];
  return raw;
}

// The module's entry for `id` in slot 0, with its threshold.
struct Entry {
  // Stays null when no entry in slot 0 carries the id.
  const smart_drv::AttributeEntry* entry = nullptr;
  // Stays -1 when the id is not found, so a missing entry can't pass as threshold 0.
  int threshold = -1;
};

// Scans the 30 entries of slot 0's reply and returns the first with a matching id. The threshold
// comes from byte 1 of the same-index 12-byte record in ThresholdCopies[0], so entry i pairs with
// bytes 12*i and 12*i + 1.
Entry FindEntry(int id) {
  for (int i = 0; i < 30; ++i) {
    const smart_drv::AttributeEntry& e = smart_drv::SmartReplies[0].Entries[i];
    if (e.Id == id) return {&e, smart_drv::ThresholdCopies[0][12 * i + 1]};
  }
  return {};
}

// Replays `file` as physical drive 0 and checks what the module keeps against
// the file's own identity and log values.
void CheckNvmeDrive(const std::string& file) {
  // Tags failures with the file name, since one test loops over several drives.
  SCOPED_TRACE(file);
  const json drive = json::parse(corva_test::ReadFile(file));
  corva_test::ScopedDriveMap map(file);
  // The drive map and the scoped layer must both be in place before ReadSmartData, which reads the
  // drives through them.
  devices::LinuxDeviceLayer layer;
  win::ScopedDeviceLayer scoped(layer);
  smart_drv::ReadSmartData();
  // Stops here because a closed handle leaves no kept values worth comparing.
  ASSERT_NE(smart_drv::DriveHandles[0], win::INVALID_HANDLE_VALUE);

  const smart_drv::THDDInfo& info = smart_drv::DriveInfo[0];
  EXPECT_EQ(TrimmedEnd(info.Model), drive["x_expected_model"]);
  EXPECT_EQ(TrimmedEnd(info.Firmware), drive["x_expected_firmware"]);
  EXPECT_EQ(TrimmedEnd(info.Serial), drive["x_expected_serial"]);
  const std::int64_t bytesPerBlock = drive["logical_block_size"].get<std::int64_t>();
  // Capacity is kept in 512-byte sectors whatever the block size, so 1000 blocks of 4096 bytes
  // give 8000.
  EXPECT_EQ(info.Capacity, drive["user_capacity"]["blocks"].get<std::int64_t>() * bytesPerBlock / 512);
  const json& expectedCelsius = drive["x_expected_temperature"];
  // A null expected temperature means the module reports 0.
  EXPECT_EQ(smart_drv::Temperature(smart_drv::SmartReplies[0]),
            expectedCelsius.is_null() ? 0 : expectedCelsius.get<int>());

  const json& log = drive["nvme_smart_health_information_log"];
  // A key missing from the log reads as 0, the same as the image reader treats a counter smartctl
  // leaves out.
  const auto logValue = [&log](const char* key) { return log.value(key, std::uint64_t{0}); };
  // Value and Worst are both expected to equal the one `value` field.
  struct Expected {
    int id;
    int value;
    std::uint64_t raw;
    int threshold;
  };
  const int used = static_cast<int>(logValue("percentage_used"));
  const int spare = static_cast<int>(logValue("available_spare"));
  // The health log is mapped onto ATA attribute ids, with counters at value 100. For id 231, value
  // is 100 minus the wear, capped, so 3% used gives 97 and 120% gives 0. Id 232 carries the spare
  // as both value and raw, with the log's spare threshold. Data units are counted as 1000 each.
  std::vector<Expected> expected = {
      {9, 100, logValue("power_on_hours"), 0},
      {12, 100, logValue("power_cycles"), 0},
      {187, 100, logValue("media_errors"), 0},
      {192, 100, logValue("unsafe_shutdowns"), 0},
      {231, 100 - std::min(used, 100), static_cast<std::uint64_t>(used), 0},
      {232, spare, static_cast<std::uint64_t>(spare), static_cast<int>(logValue("available_spare_threshold"))},
      {241, 100, logValue("data_units_written") * 1000, 0},
      {242, 100, logValue("data_units_read") * 1000, 0},
  };
  // Id 194 exists only when a temperature is expected. Its raw value is the composite temperature
  // in kelvin less 273, so 320 K gives 47.
  if (!expectedCelsius.is_null())
    expected.push_back({194, 100, drive["x_expected_composite_kelvin"].get<std::uint64_t>() - 273, 0});
  else
    EXPECT_EQ(FindEntry(194).entry, nullptr);
  // A missing entry ends the check with an ASSERT, since the later comparisons would dereference
  // null.
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.id);
    const Entry found = FindEntry(e.id);
    ASSERT_NE(found.entry, nullptr);
    EXPECT_EQ(found.entry->Value, e.value);
    EXPECT_EQ(found.entry->Worst, e.value);
    EXPECT_EQ(Raw(*found.entry), e.raw);
    EXPECT_EQ(found.threshold, e.threshold);
  }
}

TEST(NvmeImage, SampleDrivesReadAsReported) {
  for (const std::string& name : kSamples) CheckNvmeDrive(NvmeSample(name));
}

json Sample(const std::string& name) { return json::parse(corva_test::ReadFile(NvmeSample(name))); }

// Yields nothing when ReadJsonImage refuses the document; the fault text is dropped here.
std::optional<sectors::DriveSectors> Read(const json& doc) {
  return images::ReadJsonImage(corva_test::Bytes(doc.dump())).image;
}

// The raw value of entry `id` in READ DATA, or nothing without one.
std::optional<std::uint64_t> RawOf(const sectors::DriveSectors& image, int id) {
  // READ DATA holds 30 entries of 12 bytes starting at byte 2, so the scan stops before 2 + 30 *
  // 12 = 362. The id sits at offset 0 and the raw value at offsets 5 to 10, little-endian. For the
  // entry at byte 2, the raw bytes are 7 to 12.
  for (std::size_t at = 2; at < 362; at += 12) {
    if (image.data[at] != id) continue;
    std::uint64_t raw = 0;
    for (int b = 5; b >= 0; --b) raw = raw << 8 | image.data[at + 5 + b];
    return raw;
  }
  return std::nullopt;
}

// A missing key and 0 K both leave out id 194. Readings below 0 C clamp to raw 0, and readings
// past a byte clamp to 255.
TEST(NvmeImage, TemperatureFromTheLogOnly) {
  struct Case {
    const char* name;
    std::optional<int> celsius;  // nothing: the key is left out
    std::optional<std::uint64_t> raw194;
  };
  const Case cases[] = {
      {.name = "left out", .celsius = std::nullopt, .raw194 = std::nullopt},
      {.name = "0 K", .celsius = -273, .raw194 = std::nullopt},
      {.name = "below freezing", .celsius = -5, .raw194 = 0},
      {.name = "0 C", .celsius = 0, .raw194 = 0},
      {.name = "warm", .celsius = 47, .raw194 = 47},
      {.name = "beyond a byte", .celsius = 300, .raw194 = 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = Sample("dell-ent_nvme_agn_ri_u.2_1.92tb-2.4.0.json");
    // Set to a value no case expects, so a reader that used the top-level temperature would fail
    // every case.
    doc["temperature"]["current"] = 99;  // never read: the log's value counts
    auto& log = doc["nvme_smart_health_information_log"];
    if (c.celsius)
      log["temperature"] = *c.celsius;
    else
      log.erase("temperature");
    const auto image = Read(doc);
    ASSERT_TRUE(image);
    EXPECT_EQ(RawOf(*image, 194), c.raw194);
  }
}

TEST(NvmeImage, CountersPastSixtyFourBitsSaturate) {
  json doc = Sample("intel-ssdpekka512g8-007d.json");
  auto& log = doc["nvme_smart_health_information_log"];
  // Read before the edits, so the untouched counter can be compared afterwards.
  const std::uint64_t written = log["data_units_written"].get<std::uint64_t>();
  // smartctl prints a 128-bit counter whole; past 64 bits the parser keeps a double.
  log["power_on_hours"] = json::parse("340282366920938463463374607431768211455");  // 2^128 - 1
  log["data_units_read"] = json::parse("18446744073709551616");                    // 2^64
  log["unsafe_shutdowns"] = json::parse("18446744073709551615");                   // 2^64 - 1
  log.erase("power_cycles");                                                       // 0, as smartctl leaves it out
  const auto image = Read(doc);
  ASSERT_TRUE(image);
  EXPECT_EQ(RawOf(*image, 9), sectors::kLargestRaw);
  EXPECT_EQ(RawOf(*image, 242), sectors::kLargestRaw);
  EXPECT_EQ(RawOf(*image, 192), sectors::kLargestRaw);
  EXPECT_EQ(RawOf(*image, 12), 0u);
  EXPECT_EQ(RawOf(*image, 241), written * 1000);  // the others as they were
}

// IDENTIFY bytes 200 to 207 hold the sector count as a little-endian 64-bit value. It equals
// blocks times block size over 512, so 3 blocks of 65536 bytes give 384.
TEST(NvmeImage, BlockSizesInFiveHundredTwelveByteSectors) {
  struct Case {
    std::optional<std::uint64_t> blockSize;  // nothing: left out, 512
    std::uint64_t blocks, sectors;
  };
  for (const Case& c : {Case{std::nullopt, 1000, 1000}, Case{512, 1000, 1000}, Case{4096, 1000, 8000},
                        Case{4096, sectors::kLargestRaw / 8, sectors::kLargestRaw / 8 * 8}, Case{65536, 3, 384}}) {
    SCOPED_TRACE(c.sectors);
    json doc = Sample("dell-ent_nvme_agn_ri_u.2_1.92tb-2.4.0.json");
    if (c.blockSize)
      doc["logical_block_size"] = *c.blockSize;
    else
      doc.erase("logical_block_size");
    doc["user_capacity"]["blocks"] = c.blocks;
    const auto image = Read(doc);
    ASSERT_TRUE(image);
    std::uint64_t sectors = 0;
    for (int b = 7; b >= 0; --b) sectors = sectors << 8 | image->identify[200 + b];
    EXPECT_EQ(sectors, c.sectors);
  }
}

// Each case applies one edit to a fresh sample and names the exact fault text the reader must
// give.
struct MalformedCase {
  const char* name;
  std::function<void(json&)> change;
  const char* fault;
};

TEST(NvmeImage, MalformedImagesAreRefusedWithTheirFault) {
  // Returns an edit that sets one key of the health log. The key pointer and the value are
  // captured by copy, so the edit outlives this call.
  const auto log = [](const char* key, json value) {
    return [key, value](json& doc) { doc["nvme_smart_health_information_log"][key] = value; };
  };
  const MalformedCase cases[] = {
      {.name = "no log",
       .change = [](json& doc) { doc.erase("nvme_smart_health_information_log"); },
       .fault = "nvme_smart_health_information_log is missing"},
      {.name = "log not an object",
       .change = [](json& doc) { doc["nvme_smart_health_information_log"] = json::array(); },
       .fault = "nvme_smart_health_information_log is not an object"},
      {.name = "temperature a text",
       .change = log("temperature", "31 C"),
       .fault = "nvme_smart_health_information_log.temperature is not a whole number"},
      {.name = "temperature beyond 16-bit kelvin",
       .change = log("temperature", 65263),
       .fault = "nvme_smart_health_information_log.temperature is 65263, outside -273 to 65262"},
      {.name = "temperature below 0 K",
       .change = log("temperature", -274),
       .fault = "nvme_smart_health_information_log.temperature is -274, outside -273 to 65262"},
      {.name = "spare beyond a byte",
       .change = log("available_spare", 256),
       .fault = "nvme_smart_health_information_log.available_spare is 256, outside 0 to 255"},
      {.name = "used negative",
       .change = log("percentage_used", -1),
       .fault = "nvme_smart_health_information_log.percentage_used is -1, outside 0 to 255"},
      {.name = "counter a fraction",
       .change = log("media_errors", 1.5),
       .fault = "nvme_smart_health_information_log.media_errors is not a whole number from 0 to 2^128 - 1"},
      {.name = "counter past 128 bits",
       .change = log("data_units_written", json::parse("1e40")),
       .fault = "nvme_smart_health_information_log.data_units_written is not a whole number from 0 to 2^128 - 1"},
      {.name = "counter negative",
       .change = log("power_cycles", -2),
       .fault = "nvme_smart_health_information_log.power_cycles is -2, outside 0 to 18446744073709551615"},
      {.name = "block size not a power of two",
       .change = [](json& doc) { doc["logical_block_size"] = 520; },
       .fault = "logical_block_size is 520, not a power of two from 512"},
      {.name = "block size below 512",
       .change = [](json& doc) { doc["logical_block_size"] = 256; },
       .fault = "logical_block_size is 256, not a power of two from 512"},
      {.name = "capacity past 48 bits in sectors",
       .change = [](json& doc) { doc["user_capacity"]["blocks"] = sectors::kLargestRaw / 8 + 1; },
       .fault = "user_capacity.blocks is 35184372088832, outside 0 to 35184372088831"},
      {.name = "model too long",
       .change = [](json& doc) { doc["model_name"] = std::string(41, 'M'); },
       .fault = "model_name holds 41 characters; its IDENTIFY field holds 40"},
      {.name = "serial missing",
       .change = [](json& doc) { doc.erase("serial_number"); },
       .fault = "serial_number is missing"},
  };
  // Every case starts from a newly parsed sample, so no edit carries into the next case.
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = Sample("dell-ent_nvme_agn_ri_u.2_1.92tb-2.4.0.json");
    c.change(doc);
    const sectors::SectorsReading reading = images::ReadJsonImage(corva_test::Bytes(doc.dump()));
    // A refused image carries no sectors, only the fault.
    EXPECT_FALSE(reading.image);
    EXPECT_EQ(reading.fault, c.fault);
  }
}

// With the protocol set to ATA, the reader looks for the ATA table instead of the health log, so
// the NVMe file fails on that table's absence.
TEST(NvmeImage, OnlyTheNvmeProtocolReadsTheHealthLog) {
  json doc = Sample("intel-ssdpekka512g8-007d.json");
  doc["device"]["protocol"] = "ATA";
  const sectors::SectorsReading reading = images::ReadJsonImage(corva_test::Bytes(doc.dump()));
  EXPECT_FALSE(reading.image);
  EXPECT_EQ(reading.fault, "ata_smart_attributes is missing");
}

TEST(NvmeImage, AMalformedDriveFailsAloneWithOneLine) {
  corva_test::ScratchDir dir;
  json broken = Sample("intel-ssdpekka512g8-007d.json");
  // Gives a text where a whole number is needed, one of the reader's refusals.
  broken["nvme_smart_health_information_log"]["available_spare"] = "full";
  corva_test::WriteFile(dir / "broken.json", broken.dump());
  // Lists two images: the broken one as drive 0 and a good sample as drive 1.
  corva_test::ScopedDriveMap map(dir / "broken.json:" + NvmeSample(kSamples[0]));
  corva_test::RecordedFaults faults;
  devices::LinuxDeviceLayer layer;
  win::ScopedDeviceLayer scoped(layer);
  smart_drv::ReadSmartData();
  // The broken drive is left unopened while drive 1 still reads in full, so one bad image does not
  // stop the rest.
  EXPECT_EQ(smart_drv::DriveHandles[0], win::INVALID_HANDLE_VALUE);
  EXPECT_NE(smart_drv::DriveHandles[1], win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(smart_drv::Temperature(smart_drv::SmartReplies[1]),
            Sample(kSamples[0])["x_expected_temperature"].get<int>());
  // Exactly one fault line is recorded. It holds the prefix, the file path, "malformed drive
  // image:" and the reader's fault.
  const auto lines = faults.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], corva_test::Prefix() + dir / "broken.json" +
                          ": malformed drive image: nvme_smart_health_information_log.available_spare is not a whole "
                          "number");
}

}  // namespace
