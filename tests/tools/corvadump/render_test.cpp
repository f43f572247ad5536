// corvadump's formats from one refresh over the fake layer: each pinned byte
// for byte on a small fixture that shows what each format does with a control
// character, padding, a second entry of one id, a drive without a temperature,
// a drive that warns and one that is failing.
#include "tools/corvadump/render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readings/slot_reading.h"
#include "smart_drv/smart_drv.h"
#include "tests/support/fake_device_layer.h"
#include "tests/support/sectors.h"
#include "tools/corvadump/check.h"
#include "win/win_device.h"

namespace {

using corva_test::DataSector;
using corva_test::IdentifySector;
using corva_test::ThresholdSector;
using corvadump::Format;

// Fills the fake layer at map positions 0, 2 and 3 and leaves position 1 empty, so that it reads
// as not opened; SetUp reads SMART through the layer and keeps the slots, which every test
// renders.
class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drive 0: a model with 0x85 and quotes, a serial with leading spaces, and two entries of id
    // 194 whose raw values are 38 and then 99; the table and JSON list both, while Prometheus
    // keeps the first.
    corva_test::FakeDrive& a = layer.drives[0];
    // A model with a C1 control character (Latin-1 0x85, NEL) and a quote.
    a.identify = IdentifySector("Disk \x85\"A\"", "  SN1", "FW1", 1000000);
    a.data = DataSector({{1, 100, 0}, {194, 40, 38}, {194, 50, 99}, {9, 98, 200}});
    // Thresholds are given per id in the same order as the data sector's entries.
    a.thresholds = ThresholdSector({{1, 51}, {194, 0}, {194, 0}, {9, 0}});
    // Drive 2 has five reallocated-sector raw 7 and no attribute 194, which gives a warning and no
    // temperature.
    corva_test::FakeDrive& b = layer.drives[2];
    b.identify = IdentifySector("Plain", "SN2", "FW2", 2000);
    b.data = DataSector({{5, 200, 7}});
    b.thresholds = ThresholdSector({{5, 10}});
    // A pre-failure attribute at its threshold, and too hot besides.
    corva_test::FakeDrive& c = layer.drives[3];
    c.identify = IdentifySector("Worn", "SN3", "FW3", 3000);
    // Attribute 194 comes first in the data, yet the expected reasons put the failing attribute-1
    // reason before the temperature warning.
    c.data = DataSector({{194, 60, 61}, {1, 51, 0}});
    c.thresholds = ThresholdSector({{194, 0}, {1, 51}});
    // ReadSmartData and ReadSlots run while the guard is alive; the tests only render the saved
    // slots and do not need the layer.
    win::ScopedDeviceLayer use(layer);
    smart_drv::ReadSmartData();
    // Each slot number gets an origin with source "image" and device /drives/N.json, which JSON,
    // Prometheus and the check's drive names show.
    slots = readings::ReadSlots([](unsigned number) {
      return readings::DriveOrigin{
          .source = "image", .device = "/drives/" + std::to_string(number) + ".json", .facts = {}};
    });
  }

  corva_test::FakeDeviceLayer layer;
  std::vector<readings::SlotReading> slots;
};

// The texts as the drive sent them, padding kept, the control character shown
// as \x85; the second entry of id 194 is listed like any other. Each drive's
// verdict with its reasons and their attributes, each attribute's name.
TEST_F(Render, TableListsEveryCountedEntryWithTheTextsQuoted) {
  // The table counts both 194 entries ("4 attributes") and takes its temperature from the first
  // (38); drive 2 without 194 shows temperature 0; slot 1 is just "not opened"; each reason ends
  // with its attribute id in parentheses; quotes inside the model are not escaped.
  EXPECT_EQ(corvadump::Render(Format::Table, slots),
            "Slot 0: model \"Disk \\x85\"A\" \"  firmware \"FW1      \"  serial \"SN1                \"\n"
            "  health: OK\n"
            "  LBA 28, 1000000 sectors, buffer 0 KiB, temperature 38, 4 attributes\n"
            "  index  id name                             flags value worst             raw threshold\n"
            "      0   1 Raw_Read_Error_Rate             0x0003   100   100               0        51\n"
            "      1 194 Temperature_Celsius             0x0003    40    40              38         0\n"
            "      2 194 Temperature_Celsius             0x0003    50    50              99         0\n"
            "      3   9 Power_On_Hours                  0x0003    98    98             200         0\n"
            "Slot 1: not opened\n"
            "Slot 2: model \"Plain \"  firmware \"FW2      \"  serial \"SN2                  \"\n"
            "  health: WARNING: 7 reallocated sectors (5)\n"
            "  LBA 28, 2000 sectors, buffer 0 KiB, temperature 0, 1 attributes\n"
            "  index  id name                             flags value worst             raw threshold\n"
            "      0   5 Reallocated_Sector_Ct           0x0003   200   200               7        10\n"
            "Slot 3: model \"Worn \"  firmware \"FW3      \"  serial \"SN3                  \"\n"
            "  health: FAILING: pre-failure attribute Raw_Read_Error_Rate is 51, at or below its threshold of 51 (1); "
            "temperature 61 °C is at or above the limit of 60 °C (194)\n"
            "  LBA 28, 3000 sectors, buffer 0 KiB, temperature 61, 2 attributes\n"
            "  index  id name                             flags value worst             raw threshold\n"
            "      0 194 Temperature_Celsius             0x0003    60    60              61         0\n"
            "      1   1 Raw_Read_Error_Rate             0x0003    51    51               0        51\n");
}

// The same values; the text as UTF-8 with JSON's own escapes; a reason's "id"
// only where an attribute is its cause.
TEST_F(Render, JsonHoldsTheSameValuesInOneObject) {
  // Drive 0's four entries, both 194 entries included: JSON lists every entry, as the table does.
  const std::string attributes0 =
      R"([{"index":0,"id":1,"name":"Raw_Read_Error_Rate","flags":3,"value":100,"worst":100,"raw":0,"threshold":51},)"
      R"({"index":1,"id":194,"name":"Temperature_Celsius","flags":3,"value":40,"worst":40,"raw":38,"threshold":0},)"
      R"({"index":2,"id":194,"name":"Temperature_Celsius","flags":3,"value":50,"worst":50,"raw":99,"threshold":0},)"
      R"({"index":3,"id":9,"name":"Power_On_Hours","flags":3,"value":98,"worst":98,"raw":200,"threshold":0}])";
  // The Latin-1 byte 0x85 becomes the UTF-8 pair C2 85 and the quotes are escaped as \"; a slot
  // that did not open is only its number and "opened":false; drive 2 still gets "temperature":0;
  // the output ends with a newline.
  EXPECT_EQ(
      corvadump::Render(Format::Json, slots),
      R"({"slots":[{"slot":0,"opened":true,"source":"image","device":"/drives/0.json","model":"Disk )"
      "\xC2\x85"
      R"(\"A\" ","firmware":"FW1      ","serial":"SN1                ","lba_mode":28,"capacity":1000000,)"
      R"("buffer_size":0,"attribute_count":4,"temperature":38,"health":{"verdict":"ok","reasons":[]},"attributes":)" +
          attributes0 +
          R"(},{"slot":1,"opened":false},)"
          R"({"slot":2,"opened":true,"source":"image","device":"/drives/2.json","model":"Plain ",)"
          R"("firmware":"FW2      ","serial":"SN2                  ","lba_mode":28,"capacity":2000,)"
          R"("buffer_size":0,"attribute_count":1,"temperature":0,)"
          R"("health":{"verdict":"warning","reasons":[{"level":"warning","id":5,"text":"7 reallocated sectors"}]},)"
          R"("attributes":[{"index":0,"id":5,"name":"Reallocated_Sector_Ct","flags":3,"value":200,"worst":200,)"
          R"("raw":7,"threshold":10}]},)"
          R"({"slot":3,"opened":true,"source":"image","device":"/drives/3.json","model":"Worn ",)"
          R"("firmware":"FW3      ","serial":"SN3                  ","lba_mode":28,"capacity":3000,)"
          R"("buffer_size":0,"attribute_count":2,"temperature":61,)"
          R"("health":{"verdict":"failing","reasons":[{"level":"failing","id":1,"text":"pre-failure attribute )"
          R"(Raw_Read_Error_Rate is 51, at or below its threshold of 51"},{"level":"warning","id":194,)"
          R"("text":"temperature 61 °C is at or above the limit of 60 °C"}]},)"
          R"("attributes":[{"index":0,"id":194,"name":"Temperature_Celsius","flags":3,"value":60,"worst":60,)"
          R"("raw":61,"threshold":0},{"index":1,"id":1,"name":"Raw_Read_Error_Rate","flags":3,"value":51,)"
          R"("worst":51,"raw":0,"threshold":51}]}]})"
          "\n");
}

// Texts without their padding, no temperature for the drive without 194, and
// of the two entries with id 194 only the first; the verdict as a state set,
// each attribute series with its name.
TEST_F(Render, PrometheusGivesEachSeriesOnce) {
  // Label values lose their padding (the model's trailing space, the serial's spaces) and escape
  // quotes as \"; slot 1 has no info line.
  const std::string info =
      "corva_drive_info{slot=\"0\",device=\"/drives/0.json\",model=\"Disk \xC2\x85\\\"A\\\"\",serial=\"SN1\","
      "firmware=\"FW1\",source=\"image\"} 1\n"
      "corva_drive_info{slot=\"2\",device=\"/drives/2.json\",model=\"Plain\",serial=\"SN2\",firmware=\"FW2\","
      "source=\"image\"} 1\n"
      "corva_drive_info{slot=\"3\",device=\"/drives/3.json\",model=\"Worn\",serial=\"SN3\",firmware=\"FW3\","
      "source=\"image\"} 1\n";
  std::string health;
  // Each opened slot gets four health samples in the order ok, warning, failing, unknown: 1 on its
  // own verdict and 0 on the others.
  for (const auto& [slot, verdict] : {std::pair{"0", "ok"}, {"2", "warning"}, {"3", "failing"}})
    for (const char* state : {"ok", "warning", "failing", "unknown"})
      health += std::string("corva_drive_health{slot=\"") + slot + "\",verdict=\"" + state + "\"} " +
                (std::string(state) == verdict ? "1" : "0") + "\n";
  // Each family appears once with one HELP and one TYPE line, followed by the samples of all
  // slots.
  const auto family = [](const std::string& name, const std::string& help, const std::string& samples) {
    return "# HELP " + name + " " + help + "\n# TYPE " + name + " gauge\n" + samples;
  };
  struct Row {
    const char *slot, *id, *name, *value, *worst, *threshold, *raw;
  };
  // Slot 0's second 194 entry (raw 99) is absent: the first entry of an id wins, so each series is
  // unique.
  const std::vector<Row> rows = {
      {"0", "1", "Raw_Read_Error_Rate", "100", "100", "51", "0"},
      {"0", "194", "Temperature_Celsius", "40", "40", "0", "38"},
      {"0", "9", "Power_On_Hours", "98", "98", "0", "200"},
      {"2", "5", "Reallocated_Sector_Ct", "200", "200", "10", "7"},
      {"3", "194", "Temperature_Celsius", "60", "60", "0", "61"},
      {"3", "1", "Raw_Read_Error_Rate", "51", "51", "51", "0"},
  };
  // The pointer to member picks which column becomes the sample value, so one lambda builds all
  // four attribute families in one row order.
  const auto attribute = [&](const std::string& what, const std::string& help, const char* Row::*field) {
    const std::string name = "corva_smart_attribute_" + what;
    std::string samples;
    for (const Row& r : rows)
      samples += name + "{slot=\"" + r.slot + "\",id=\"" + r.id + "\",name=\"" + r.name + "\"} " + r.*field + "\n";
    return family(name, help, samples);
  };
  // The temperature family has samples for slots 0 and 3 only; slot 2 has no 194 and gets no
  // sample, unlike its 0 in the table and JSON.
  EXPECT_EQ(
      corvadump::Render(Format::Prometheus, slots),
      family("corva_drive_temperature_celsius",
             "Drive temperature in degrees Celsius: raw byte 0 of SMART attribute 194.",
             "corva_drive_temperature_celsius{slot=\"0\"} 38\ncorva_drive_temperature_celsius{slot=\"3\"} 61\n") +
          family("corva_drive_info",
                 "The drive read in a slot (always 1): device is the drive map's entry, source what read it (image, "
                 "sat, nvme, hwmon).",
                 info) +
          family("corva_drive_health",
                 "The drive's health verdict as a state set: 1 for the verdict it has (ok, warning, failing, "
                 "unknown), 0 for the three others.",
                 health) +
          attribute("value", "SMART attribute's normalised value.", &Row::value) +
          attribute("worst", "SMART attribute's worst normalised value.", &Row::worst) +
          attribute("threshold", "SMART attribute's failure threshold, from the drive's threshold sector.",
                    &Row::threshold) +
          attribute("raw", "SMART attribute's raw value: six bytes, little-endian.", &Row::raw));
}

// The monitoring check: the failing drive before the warning one, each with
// its reasons; every temperature with its limit as perfdata.
TEST_F(Render, CheckSaysTheWorstStateAndEachDriveInTrouble) {
  // CRITICAL because one drive is failing; the failing 3.json comes before the warning 2.json,
  // against slot order; reasons are joined by ", " and drives by "; "; the perfdata holds each
  // drive that has a temperature, with the limit 60 as its second field.
  EXPECT_EQ(corvadump::Render(Format::Check, slots),
            "CORVA CRITICAL - 3.json: pre-failure attribute Raw_Read_Error_Rate is 51, at or below its threshold of "
            "51, temperature 61 °C is at or above the limit of 60 °C; 2.json: 7 reallocated sectors; 3 drives, "
            "hottest 61 °C | '0.json_temp'=38;60 '3.json_temp'=61;60\n");
  // StateOf gives the same state as the rendered line.
  EXPECT_EQ(corvadump::StateOf(slots), corvadump::CheckState::kCritical);
}

// Whatever the number of slots (the drive map may hold more than four), each
// format shows each reading once, in order.
TEST_F(Render, EachFormatShowsEveryReadingItIsGiven) {
  // Slots 4 to 8 are copies of slot 2 with their numbers changed, nine slots in all.
  std::vector<readings::SlotReading> many = slots;
  for (int s = 4; s < 9; ++s) {
    readings::SlotReading r = slots[2];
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
    // Slot 1 did not open, so Prometheus has no info line for it, while the table and JSON still
    // show it.
    const bool opened = s != 1;
    EXPECT_EQ(metrics.find("corva_drive_info{slot=\"" + std::to_string(s) + "\"") != std::string::npos, opened);
  }
}

}  // namespace
