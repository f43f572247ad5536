// corvadump --record's parts: a refresh's slots as the history's records, the
// default files, the file's modes, and a sleeping disk recorded as asleep
// without being woken.
#include "tools/corvadump/record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "devices/sgio/sg_io.h"
#include "tests/devices/sgio/fake_sg_transport.h"
#include "tests/devices/sgio/hex.h"
#include "tests/history/history_fixture.h"
#include "tests/support/recorded_faults.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/sectors.h"

namespace {

using corva_test::ScopedVariable;

// A fully read slot that the RecordOf and RecordSlots tests start from: opened, with a
// temperature, two attributes and a warning verdict whose reason points at attribute 5. Tests copy
// it and change one field to see that field's effect.
readings::SlotReading Opened() {
  readings::SlotReading slot;
  slot.slot = 2;
  slot.opened = true;
  slot.source = "sat";
  slot.device = "/dev/sdc";
  slot.model = "WDC WD40EFRX-68N32N0 ";
  slot.serial = "WD-WCC7K0123456";
  slot.temperature = 38;
  slot.hasTemperature = true;
  // Each entry carries index, flags, threshold and name as well, but the expected record holds
  // only id, value, worst and raw, so RecordOf keeps just those four per attribute.
  slot.attributes = {{.index = 0,
                      .id = 5,
                      .flags = 0x33,
                      .value = 200,
                      .worst = 199,
                      .raw = 8,
                      .threshold = 140,
                      .name = "Reallocated_Sector_Ct"},
                     {.index = 1,
                      .id = 194,
                      .flags = 0x22,
                      .value = 112,
                      .worst = 100,
                      .raw = 38,
                      .threshold = 0,
                      .name = "Temperature_Celsius"}};
  // A warning with one reason rather than OK, so that the test can see the verdict and the reasons
  // carried into the record unchanged.
  slot.health.verdict = health::Verdict::kWarning;
  slot.health.reasons = {{.level = health::Level::kWarning, .id = 5u, .text = "8 reallocated sectors"}};
  return slot;
}

// Identity is model, serial and the slot's device as mapEntry; the model keeps its trailing space,
// so the record does not trim the drive's text.
TEST(RecordOf, ASlotAsTheHistoryKeepsIt) {
  const std::optional<history::DriveRecord> record = corvadump::RecordOf(Opened());
  ASSERT_TRUE(record);
  EXPECT_EQ(
      record->identity,
      (history::DriveIdentity{.model = "WDC WD40EFRX-68N32N0 ", .serial = "WD-WCC7K0123456", .mapEntry = "/dev/sdc"}));
  EXPECT_EQ(record->temperature, std::optional<int>(38));
  EXPECT_EQ(record->judgement.verdict, health::Verdict::kWarning);
  EXPECT_EQ(record->judgement.reasons, Opened().health.reasons);
  // Opened() never sets asleep, so an awake drive yields a record with asleep false.
  EXPECT_FALSE(record->asleep);
  EXPECT_EQ(record->attributes,
            (std::vector<history::AttributeValues>{{.id = 5, .value = 200, .worst = 199, .raw = 8},
                                                   {.id = 194, .value = 112, .worst = 100, .raw = 38}}));
}

// Three cases: hasTemperature false gives no temperature whatever the field holds; an asleep slot
// gives no temperature, an unknown verdict and no attributes even though Opened() carries all
// three; a slot that did not open gives no record at all.
TEST(RecordOf, NoTemperatureWhereNoneWasReadAndNothingOfAnAsleepDrive) {
  readings::SlotReading noSensor = Opened();
  noSensor.hasTemperature = false;
  noSensor.temperature = 0;
  EXPECT_EQ(corvadump::RecordOf(noSensor)->temperature, std::nullopt);

  readings::SlotReading asleep = Opened();
  asleep.asleep = true;
  const std::optional<history::DriveRecord> record = corvadump::RecordOf(asleep);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->asleep);
  EXPECT_EQ(record->temperature, std::nullopt);
  // Opened() carries a warning, yet the asleep record's verdict is kUnknown: a drive that was not
  // read this time is not judged.
  EXPECT_EQ(record->judgement.verdict, health::Verdict::kUnknown);
  EXPECT_TRUE(record->attributes.empty());

  // Only the slot number is set and opened keeps its default, so RecordOf returns nothing for it.
  readings::SlotReading closed;
  closed.slot = 1;
  EXPECT_FALSE(corvadump::RecordOf(closed));
}

// Root always gets the system path whatever the environment; a user gets the XDG state directory
// only when it is set, non-empty and absolute, otherwise HOME/.local/state; with no XDG value and
// HOME unset or empty the result is "", meaning no default file.
TEST(DefaultHistory, RootsIsTheSystemsAUsersUnderTheStateDirectory) {
  struct Case {
    bool root;
    const char* xdg;
    const char* home;
    std::string path;
  };
  const Case cases[] = {
      {true, "/home/u/.state", "/home/u", "/var/lib/corva/history.sqlite"},
      {false, "/home/u/.state", "/home/u", "/home/u/.state/corva/history.sqlite"},
      {false, nullptr, "/home/u", "/home/u/.local/state/corva/history.sqlite"},
      {false, "", "/home/u", "/home/u/.local/state/corva/history.sqlite"},
      {false, "relative/state", "/home/u", "/home/u/.local/state/corva/history.sqlite"},
      {false, nullptr, nullptr, ""},
      {false, nullptr, "", ""},
  };
  for (const Case& c : cases) {
    // Names both variables, "(unset)" for null, so that a failing row can be told apart from the
    // others.
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    EXPECT_EQ(corvadump::DefaultHistory(c.root, c.xdg, c.home), c.path);
  }
}

// HistoryToRead returns the system path when that file exists, else the user's path; when the
// user's path is "", the system path comes back even though it does not exist.
TEST(HistoryToRead, TheSystemsWhereItExistsElseTheUsers) {
  corva_test::ScratchDir dir;
  const std::string system = dir / "system.sqlite";
  EXPECT_EQ(corvadump::HistoryToRead(system, "/u.sqlite"), "/u.sqlite");
  // An empty file is enough: existence decides, not content.
  history_test::Write(system, "");
  EXPECT_EQ(corvadump::HistoryToRead(system, "/u.sqlite"), system);
  EXPECT_EQ(corvadump::HistoryToRead(dir / "none", ""), dir / "none");
}

// Whatever the umask: every user reaches and reads the file.
TEST(RecordSlots, MakesTheDirectoriesAndTheFileReadableByEveryone) {
  corva_test::ScratchDir dir;
  const std::string file = dir / "state/corva/history.sqlite";
  // Under umask 077 a plain create would give 0700 directories and a 0600 file; expecting 0755 and
  // 0644 shows that RecordSlots sets the modes itself. The old umask is restored at once so later
  // tests keep the process's own.
  const mode_t old = ::umask(077);
  const corvadump::Recorded recorded = corvadump::RecordSlots(file, {Opened()});
  ::umask(old);
  EXPECT_TRUE(recorded.stored);
  EXPECT_EQ(recorded.message, "");
  for (const auto& [path, mode] :
       {std::pair{dir / "state", 040755u}, std::pair{dir / "state/corva", 040755u}, std::pair{file, 0100644u}}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode, mode) << path;
  }
}

// 4096 bytes of 'x' are no SQLite database; RecordSlots moves the file to a name beginning with
// file + ".corrupt-", says so in a single line, and still stores the refresh in a new file. The
// second, default slot did not open and is skipped.
TEST(RecordSlots, ADamagedFileIsMovedAsideWithOneLineAndTheRefreshStored) {
  corva_test::ScratchDir dir;
  const std::string file = dir / "history.sqlite";
  history_test::Write(file, std::string(4096, 'x'));
  const corvadump::Recorded recorded = corvadump::RecordSlots(file, {Opened(), readings::SlotReading{}});
  EXPECT_TRUE(recorded.stored);
  EXPECT_NE(recorded.message.find("moved aside to " + file + ".corrupt-"), std::string::npos) << recorded.message;
  EXPECT_EQ(recorded.message.find('\n'), std::string::npos);
  // Reading back through the store checks what was written, not only the stored flag.
  history::OpenedStore reader = history::Store::OpenForReading(file);
  ASSERT_TRUE(reader.store) << reader.message;
  const history::Exported exported = reader.store->Export({});
  ASSERT_EQ(exported.drives.size(), 1u) << "the slot that did not open is not recorded";
  EXPECT_EQ(exported.drives[0].drive.serial, "WD-WCC7K0123456");
}

// The parent path is a regular file, so the directories cannot be made: stored is false and the
// reason is one non-empty line.
TEST(RecordSlots, NothingStoredIsOneLine) {
  corva_test::ScratchDir dir;
  const std::string notADirectory = dir / "file";
  history_test::Write(notADirectory, "");
  const corvadump::Recorded recorded = corvadump::RecordSlots(notADirectory + "/history.sqlite", {Opened()});
  EXPECT_FALSE(recorded.stored);
  EXPECT_NE(recorded.message, "");
  EXPECT_EQ(recorded.message.find('\n'), std::string::npos);
}

// A SATA disk in standby behind the layer (the fake kernel answers CHECK
// POWER MODE with "standby"): whatever CORVA_STANDBY the caller set, only
// that question goes out, and the drive is recorded as asleep, without a
// temperature.
TEST(ReadLeavingSleepersAsleep, AStandbyDiskIsRecordedAsleepAndNotWoken) {
  // Each caller value runs against a fresh fake kernel and layer, so the commands seen are counted
  // from zero for each value.
  for (const char* callersValue : {static_cast<const char*>(nullptr), "wake", "skip"}) {
    SCOPED_TRACE(callersValue ? callersValue : "(unset)");
    ScopedVariable map(devices::kDriveMapVariable, "/dev/null");
    ScopedVariable standby(devices::kStandbyVariable, callersValue);
    corva_test::FakeSgTransport kernel;
    sgio::ScopedSgTransport kernelGuard(kernel);
    corva_test::RecordedFaults faults;
    // A data sector with attribute 194 stands ready, yet the drive is recorded without a
    // temperature, so no SMART read used it.
    kernel.data = corva_test::DataSector({{194, 100, 41}});
    kernel.respond = [](const corva_test::Bytes& cdb) {
      // CK_COND's registers: sector count 0x00, standby.
      corva_test::KernelAnswer answer{
          .scsiStatus = 0x02,
          .driverStatus = 0x08,
          .sense = corva_test::Hex("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 00 00 00 a0 50")};
      // Bit 0x20 of byte 2 is CK_COND in an ATA PASS-THROUGH CDB: only a command that asks for its
      // registers back gets the standby answer; any other gets a default answer.
      return (cdb[2] & 0x20) ? answer : corva_test::KernelAnswer{};
    };
    devices::LinuxDeviceLayer layer;
    win::ScopedDeviceLayer layerGuard(layer);

    const std::vector<readings::SlotReading> slots = corvadump::ReadLeavingSleepersAsleep(layer);

    ASSERT_EQ(kernel.seen.size(), 1u) << "CHECK POWER MODE alone";
    const corva_test::Bytes& cdb = kernel.seen[0].cdb;
    // The ATA command sits at byte 14 of the 16-byte ATA PASS-THROUGH CDB and at byte 9 of the
    // 12-byte one; 0xE5 is CHECK POWER MODE's opcode.
    EXPECT_EQ(cdb.size() == 16 ? cdb[14] : cdb[9], 0xE5);
    ASSERT_GE(slots.size(), 1u);
    EXPECT_TRUE(slots[0].asleep);
    corva_test::ScratchDir dir;
    // The sleeping slots are recorded into a fresh file, and reading it back gives one drive with
    // one asleep sample.
    ASSERT_TRUE(corvadump::RecordSlots(dir / "history.sqlite", slots).stored);
    history::OpenedStore reader = history::Store::OpenForReading(dir / "history.sqlite");
    ASSERT_TRUE(reader.store);
    const history::Exported exported = reader.store->Export({});
    ASSERT_EQ(exported.drives.size(), 1u);
    ASSERT_EQ(exported.drives[0].samples.size(), 1u);
    EXPECT_TRUE(exported.drives[0].samples[0].asleep);
    EXPECT_EQ(exported.drives[0].samples[0].temperature, std::nullopt);
    // An asleep first sample brings no attribute values, so it produces no change entries.
    EXPECT_TRUE(exported.drives[0].changes.empty());
    faults.Take();
  }
}

}  // namespace
