// A drive as the watcher sees it, from a refresh or from the recording, and
// the temperature rule's reason told from the others by what health says.
#include "corva/watch/drive_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "health/verdict.h"

namespace {

using corva_watch::IsTemperatureReason;
using corva_watch::LimitIn;
using corva_watch::StatusOf;

health::DriveReading Hot(bool nvme, std::uint16_t warningKelvin, std::optional<std::uint16_t> rotation, int t) {
  health::DriveReading d;
  d.model = "Drive";
  d.serial = "S1";
  d.nvme = nvme;
  d.rotation = rotation;
  d.temperature = t;
  d.warningTemperatureKelvin = warningKelvin;
  return d;
}

// The rule's own sentences, as health::Judge writes them for each kind of
// limit: a change of wording there shows here.
TEST(TemperatureReason, TheRulesReasonAndItsLimitForEachKindOfDrive) {
  struct Case {
    health::DriveReading drive;
    int limit;
  } cases[] = {
      {Hot(false, 0, std::nullopt, 64), 60},
      {Hot(false, 0, 1, 71), 70},
      {Hot(true, 273 + 75, std::nullopt, 80), 75},
      {Hot(true, 0, std::nullopt, 70), 70},
  };
  for (const Case& c : cases) {
    const health::Judgement j = health::Judge(c.drive);
    ASSERT_EQ(j.reasons.size(), 1u);
    SCOPED_TRACE(j.reasons[0].text);
    EXPECT_TRUE(IsTemperatureReason(j.reasons[0]));
    EXPECT_EQ(LimitIn(j.reasons[0]), c.limit);
  }
}

TEST(TemperatureReason, AttributeReasonsAreNotTheTemperatureRules) {
  const health::Reason others[] = {
      {health::Level::kWarning, 194u, "Temperature_Celsius fell to 20 in the past, at or below its threshold of 30"},
      {health::Level::kWarning, 190u, "Airflow_Temperature_Cel is 36, at or below its threshold of 40"},
      {health::Level::kWarning, 5u, "temperature 64 °C is at or above the limit of 60 °C"},
      {health::Level::kWarning, 194u, "temperature 64 °C"},
  };
  for (const health::Reason& r : others) {
    EXPECT_FALSE(IsTemperatureReason(r)) << r.text;
    EXPECT_EQ(LimitIn(r), std::nullopt) << r.text;
  }
}

readings::SlotReading Slot(const std::string& serial) {
  readings::SlotReading s;
  s.opened = true;
  s.device = "/dev/sdb";
  s.model = "WDC WD40EFRX-68N32N0 ";
  s.serial = serial;
  s.temperature = 41;
  s.hasTemperature = true;
  s.temperatureLimit = 60;
  s.health = {health::Verdict::kWarning, {{health::Level::kWarning, 5u, "8 reallocated sectors"}}};
  return s;
}

TEST(DriveStatus, ARefreshedDriveIsNamedByModelAndSerial) {
  const corva_watch::DriveStatus s = StatusOf(Slot("WD-WCC7K1234567"));
  EXPECT_EQ(s.name, "WDC WD40EFRX-68N32N0 (serial WD-WCC7K1234567)");
  EXPECT_EQ(s.open, "WD-WCC7K1234567");
  EXPECT_EQ(s.verdict, health::Verdict::kWarning);
  EXPECT_EQ(s.reasons.size(), 1u);
  EXPECT_EQ(s.temperature, 41);
  EXPECT_EQ(s.limit, 60);
}

// A serial that tells nothing: the map entry names and opens the drive.
TEST(DriveStatus, APlaceholderSerialIsNamedByTheMapEntry) {
  const corva_watch::DriveStatus s = StatusOf(Slot("--        "));
  EXPECT_EQ(s.name, "WDC WD40EFRX-68N32N0 (/dev/sdb)");
  EXPECT_EQ(s.open, "/dev/sdb");
}

// Whichever source read it, the same drive has the same key: the watcher
// that changes from its own refresh to a recorder's keeps what it told.
TEST(DriveStatus, TheSameDriveFromARefreshOrARecordingHasOneKey) {
  for (const std::string serial : {"WD-WCC7K1234567", "--"}) {
    const readings::SlotReading slot = Slot(serial);
    const history::DriveKey key = history::KeyOf({.model = slot.model, .serial = slot.serial, .mapEntry = slot.device});
    history::LatestDrive latest{.drive = key, .sample = {}, .event = std::nullopt};
    EXPECT_EQ(StatusOf(slot).key, StatusOf(latest).key) << serial;
    EXPECT_EQ(StatusOf(slot).name, StatusOf(latest).name) << serial;
  }
}

history::LatestDrive Recorded(health::Verdict sampled, std::optional<health::Verdict> event, bool asleep = false) {
  history::LatestDrive d{.drive = {.model = "WDC WD40EFRX-68N32N0", .serial = "WD-1", .mapEntry = ""},
                         .sample = {},
                         .event = std::nullopt};
  d.sample.verdict = sampled;
  d.sample.asleep = asleep;
  if (!asleep) d.sample.temperature = 64;
  if (event)
    d.event = history::VerdictEvent{
        .time = 0,
        .verdict = *event,
        .reasons = {{health::Level::kWarning, 5u, "8 reallocated sectors"},
                    {health::Level::kWarning, 194u, "temperature 64 °C is at or above the limit of 60 °C"}}};
  return d;
}

TEST(DriveStatus, ARecordingGivesTheEventsReasonsAndTheLimitTheyName) {
  const corva_watch::DriveStatus s = StatusOf(Recorded(health::Verdict::kWarning, health::Verdict::kWarning));
  EXPECT_EQ(s.verdict, health::Verdict::kWarning);
  EXPECT_EQ(s.reasons.size(), 2u);
  EXPECT_EQ(s.temperature, 64);
  EXPECT_EQ(s.limit, 60);
}

// An event of another verdict is not this sample's reasons.
TEST(DriveStatus, AnotherVerdictsEventGivesNoReasons) {
  const corva_watch::DriveStatus s = StatusOf(Recorded(health::Verdict::kFailing, health::Verdict::kWarning));
  EXPECT_EQ(s.verdict, health::Verdict::kFailing);
  EXPECT_TRUE(s.reasons.empty());
  EXPECT_EQ(s.limit, std::nullopt);
}

TEST(DriveStatus, AnAsleepSampleIsUnknownWithoutTemperature) {
  const corva_watch::DriveStatus s = StatusOf(Recorded(health::Verdict::kUnknown, health::Verdict::kFailing, true));
  EXPECT_EQ(s.verdict, health::Verdict::kUnknown);
  EXPECT_TRUE(s.reasons.empty());
  EXPECT_EQ(s.temperature, std::nullopt);
}

}  // namespace
