// corvadump's three formats from one refresh over the fake layer: each pinned
// byte for byte on a small fixture that shows what each format does with a
// control character, padding, a second entry of one id and a drive without a
// temperature.
#include "tools/corvadump/render.h"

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
using corvadump::Format;

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    corva_test::FakeDrive& a = layer.drives[0];
    // A model with a C1 control character (Latin-1 0x85, NEL) and a quote.
    a.identify = IdentifySector("Disk \x85\"A\"", "  SN1", "FW1", 1000000);
    a.data = DataSector({{1, 100, 0}, {194, 40, 38}, {194, 50, 99}, {9, 98, 200}});
    a.thresholds = ThresholdSector({{1, 51}, {194, 0}, {194, 0}, {9, 0}});
    corva_test::FakeDrive& b = layer.drives[2];
    b.identify = IdentifySector("Plain", "SN2", "FW2", 2000);
    b.data = DataSector({{5, 200, 7}});
    b.thresholds = ThresholdSector({{5, 10}});
    platform::ScopedDeviceLayer use(layer);
    smart_drv::ReadSmartData();
    slots = corvadump::ReadSlots([](unsigned number) {
      return corvadump::DriveOrigin{"image", "/drives/" + std::to_string(number) + ".json"};
    });
  }

  corva_test::FakeDeviceLayer layer;
  std::vector<corvadump::SlotReading> slots;
};

// The texts as the drive sent them, padding kept, the control character shown
// as \x85; the second entry of id 194 is listed like any other.
TEST_F(Render, TableListsEveryCountedEntryWithTheTextsQuoted) {
  EXPECT_EQ(corvadump::Render(Format::Table, slots),
            "Slot 0: model \"Disk \\x85\"A\" \"  firmware \"FW1      \"  serial \"SN1                \"\n"
            "  LBA 28, 1000000 sectors, buffer 0 KiB, temperature 38, 4 attributes\n"
            "  index  id  flags value worst             raw threshold\n"
            "      0   1 0x0003   100   100               0        51\n"
            "      1 194 0x0003    40    40              38         0\n"
            "      2 194 0x0003    50    50              99         0\n"
            "      3   9 0x0003    98    98             200         0\n"
            "Slot 1: not opened\n"
            "Slot 2: model \"Plain \"  firmware \"FW2      \"  serial \"SN2                  \"\n"
            "  LBA 28, 2000 sectors, buffer 0 KiB, temperature 0, 1 attributes\n"
            "  index  id  flags value worst             raw threshold\n"
            "      0   5 0x0003   200   200               7        10\n"
            "Slot 3: not opened\n");
}

// The same values; the text as UTF-8 with JSON's own escapes.
TEST_F(Render, JsonHoldsTheSameValuesInOneObject) {
  const std::string attributes0 = R"([{"index":0,"id":1,"flags":3,"value":100,"worst":100,"raw":0,"threshold":51},)"
                                  R"({"index":1,"id":194,"flags":3,"value":40,"worst":40,"raw":38,"threshold":0},)"
                                  R"({"index":2,"id":194,"flags":3,"value":50,"worst":50,"raw":99,"threshold":0},)"
                                  R"({"index":3,"id":9,"flags":3,"value":98,"worst":98,"raw":200,"threshold":0}])";
  EXPECT_EQ(corvadump::Render(Format::Json, slots),
            R"({"slots":[{"slot":0,"opened":true,"source":"image","device":"/drives/0.json","model":"Disk )"
            "\xC2\x85"
            R"(\"A\" ","firmware":"FW1      ","serial":"SN1                ","lba_mode":28,"capacity":1000000,)"
            R"("buffer_size":0,"attribute_count":4,"temperature":38,"attributes":)" +
                attributes0 +
                R"(},{"slot":1,"opened":false},)"
                R"({"slot":2,"opened":true,"source":"image","device":"/drives/2.json","model":"Plain ",)"
                R"("firmware":"FW2      ","serial":"SN2                  ","lba_mode":28,"capacity":2000,)"
                R"("buffer_size":0,"attribute_count":1,"temperature":0,"attributes":)"
                R"([{"index":0,"id":5,"flags":3,"value":200,"worst":200,"raw":7,"threshold":10}]},)"
                R"({"slot":3,"opened":false}]})"
                "\n");
}

// Texts without their padding, no temperature for the drive without 194, and
// of the two entries with id 194 only the first.
TEST_F(Render, PrometheusGivesEachSeriesOnce) {
  const std::string info =
      "corva_drive_info{slot=\"0\",device=\"/drives/0.json\",model=\"Disk \xC2\x85\\\"A\\\"\",serial=\"SN1\","
      "firmware=\"FW1\",source=\"image\"} 1\n"
      "corva_drive_info{slot=\"2\",device=\"/drives/2.json\",model=\"Plain\",serial=\"SN2\",firmware=\"FW2\","
      "source=\"image\"} 1\n";
  const auto family = [](const std::string& name, const std::string& help, const std::string& samples) {
    return "# HELP " + name + " " + help + "\n# TYPE " + name + " gauge\n" + samples;
  };
  const auto attribute = [&](const std::string& what, const std::string& help, const char* v1, const char* v194,
                             const char* v9, const char* v5) {
    const std::string name = "corva_smart_attribute_" + what;
    return family(name, help,
                  name + "{slot=\"0\",id=\"1\"} " + v1 + "\n" + name + "{slot=\"0\",id=\"194\"} " + v194 + "\n" + name +
                      "{slot=\"0\",id=\"9\"} " + v9 + "\n" + name + "{slot=\"2\",id=\"5\"} " + v5 + "\n");
  };
  EXPECT_EQ(
      corvadump::Render(Format::Prometheus, slots),
      family("corva_drive_temperature_celsius",
             "Drive temperature in degrees Celsius: raw byte 0 of SMART attribute 194.",
             "corva_drive_temperature_celsius{slot=\"0\"} 38\n") +
          family("corva_drive_info",
                 "The drive read in a slot (always 1): device is the drive map's entry, source what read it (image, "
                 "sat, nvme, hwmon).",
                 info) +
          attribute("value", "SMART attribute's normalised value.", "100", "40", "98", "200") +
          attribute("worst", "SMART attribute's worst normalised value.", "100", "40", "98", "200") +
          attribute("threshold", "SMART attribute's failure threshold, from the drive's threshold sector.", "51", "0",
                    "0", "10") +
          attribute("raw", "SMART attribute's raw value: six bytes, little-endian.", "0", "38", "200", "7"));
}

// Whatever the number of slots (the drive map may hold more than four), each
// format shows each reading once, in order.
TEST_F(Render, EachFormatShowsEveryReadingItIsGiven) {
  std::vector<corvadump::SlotReading> many = slots;
  for (int s = 4; s < 9; ++s) {
    corvadump::SlotReading r = slots[2];
    r.slot = s;
    many.push_back(r);
  }
  const std::string table = corvadump::Render(Format::Table, many);
  const std::string json = corvadump::Render(Format::Json, many);
  const std::string metrics = corvadump::Render(Format::Prometheus, many);
  for (int s = 0; s < 9; ++s) {
    SCOPED_TRACE(s);
    EXPECT_NE(table.find("Slot " + std::to_string(s) + ": "), std::string::npos);
    EXPECT_NE(json.find("{\"slot\":" + std::to_string(s) + ","), std::string::npos);
    const bool opened = s != 1 && s != 3;
    EXPECT_EQ(metrics.find("corva_drive_info{slot=\"" + std::to_string(s) + "\"") != std::string::npos, opened);
  }
}

}  // namespace
