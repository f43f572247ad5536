// Real drives, one or more for each verdict, and the rules against smartctl's
// own marks on every attribute of every drive at hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "health/attribute_state.h"
#include "health/verdict.h"
#include "tests/health/smartctl_reading.h"

namespace {

using health::Level;
using health::Verdict;

// The directory of smartctl JSON reports, fixed when the tests are built; the second test reads it
// only when CORVA_HEALTH_DRIVES_DIR is unset.
const std::string kDrives = CORVA_HEALTH_DRIVES;

// One report, whether to read it as from sysfs, and the exact verdict and reasons, in order, that
// it must give.
struct DriveCase {
  const char* file;
  bool sysfsOnly;  // read as the layer reads a drive from sysfs: identity and temperature
  Verdict verdict;
  std::vector<health::Reason> reasons;
};

// Some files appear twice: read fully and read as from sysfs. Without the attribute table the
// healthy and the Hitachi drive become unknown, while the Seagate keeps only its temperature
// reason, which a sysfs reading still has.
TEST(RealDrives, EachVerdict) {
  const DriveCase cases[] = {
      {"hgst-huh721212aln604-legnw3d0.json", false, Verdict::kOk, {}},
      {"nvme/dell-ent_nvme_agn_ri_u.2_1.92tb-2.4.0.json", false, Verdict::kOk, {}},
      // Worn (46 % used, 43 % spare) and warm (60 °C), but within every limit of an NVMe drive.
      {"nvme/toshiba-thnsn5512gpu7_toshiba-57ga4103.json", false, Verdict::kOk, {}},
      {"crucial-ct1000mx500ssd1-m3cr020.json",
       false,
       Verdict::kWarning,
       {{Level::kWarning, 5u, "18 reallocated sectors"}}},
      {"hitachi-hts725050a9a364-pc4och0a.json",
       false,
       Verdict::kWarning,
       {{Level::kWarning, 5u, "65537 reallocated sectors"},
        {Level::kWarning, 187u, "27656192 reported uncorrectable errors"},
        {Level::kWarning, 190u, "Airflow_Temperature_Cel fell to 44 in the past, at or below its threshold of 45"}}},
      {"seagate-st6000nm0024_1ht17z-sn05.json",
       false,
       Verdict::kWarning,
       {{Level::kWarning, 190u, "Airflow_Temperature_Cel is 36, at or below its threshold of 40"},
        {Level::kWarning, 194u, "temperature 64 °C is at or above the limit of 60 °C"}}},
      {"nvme/intel-ssdpekka512g8-007d.json",
       false,
       Verdict::kFailing,
       {{Level::kFailing, std::nullopt, "critical warning: reliability is degraded by media or internal errors"},
        {Level::kWarning, 231u, "110 % of the drive's rated life used"}}},
      // No warning bit, yet the spare is gone.
      {"nvme/samsung-mzqlb3t8hals_00007-errormod.json",
       false,
       Verdict::kFailing,
       {{Level::kFailing, 232u, "available spare 0 % is below the drive's threshold of 10 %"},
        {Level::kWarning, 231u, "255 % of the drive's rated life used"}}},
      {"hgst-huh721212aln604-legnw3d0.json", true, Verdict::kUnknown, {}},
      {"hitachi-hts725050a9a364-pc4och0a.json", true, Verdict::kUnknown, {}},
      {"seagate-st6000nm0024_1ht17z-sn05.json",
       true,
       Verdict::kWarning,
       {{Level::kWarning, 194u, "temperature 64 °C is at or above the limit of 60 °C"}}},
  };
  for (const DriveCase& c : cases) {
    health::DriveReading d = health_test::ReadingFromSmartctl(health_test::LoadJson(kDrives + "/" + c.file));
    // The flag is set after loading, so the same JSON serves both readings.
    d.sysfsOnly = c.sysfsOnly;
    const health::Judgement j = health::Judge(d);
    EXPECT_EQ(j.verdict, c.verdict) << c.file;
    // Reasons are compared as a whole vector, so their order and wording must match.
    EXPECT_EQ(j.reasons, c.reasons) << c.file;
  }
}

// "now": value at or below the threshold; "past": worst at or below it, value
// above. CORVA_HEALTH_DRIVES_DIR points the check at a larger collection.
TEST(RealDrives, AgreeWithSmartctlsMarks) {
  const char* other = std::getenv("CORVA_HEALTH_DRIVES_DIR");
  const std::filesystem::path dir = other ? other : kDrives;
  int attributes = 0, agree = 0, now = 0, past = 0, drives = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    if (file.path().extension() != ".json") continue;
    const nlohmann::json doc = health_test::LoadJson(file.path());
    // Reports with no ATA attribute table, such as the NVMe ones, are skipped and not counted as
    // drives.
    if (!doc.contains("ata_smart_attributes")) continue;
    ++drives;
    const health::DriveReading d = health_test::ReadingFromSmartctl(doc);
    const nlohmann::json& table = doc["ata_smart_attributes"]["table"];
    // Attributes are paired with table entries by position, so the reading must keep the table's
    // order and count.
    for (std::size_t i = 0; i < d.attributes.size(); ++i) {
      // An entry with no "when_failed" reads as empty, which matches ours for states that are
      // neither now nor past.
      const std::string mark = table[i].value("when_failed", "");
      const health::AttributeState state = health::StateOf(d.attributes[i], health::ThresholdOf(d, i));
      // Both kNotJudged and kAbove map to the empty mark, as smartctl leaves such entries
      // unmarked.
      const std::string ours = state == health::AttributeState::kAtThreshold      ? "now"
                               : state == health::AttributeState::kWasAtThreshold ? "past"
                                                                                  : "";
      ++attributes;
      now += mark == "now";
      past += mark == "past";
      // ADD_FAILURE lets the loop go on, so every disagreement across every drive is listed in one
      // run.
      if (ours == mark)
        ++agree;
      else
        ADD_FAILURE() << file.path().filename() << " attribute " << int(d.attributes[i].id) << ": smartctl '" << mark
                      << "', ours '" << ours << "'";
    }
  }
  std::cout << drives << " drives, " << attributes << " attributes (" << now << " marked now, " << past << " past), "
            << agree << " agree\n";
  // If nothing in the collection carries a mark, agreement proves nothing, e.g. a directory
  // holding only healthy drives, so the test fails.
  EXPECT_GT(now + past, 0) << "no drive here has a mark to agree with";
}

}  // namespace
