// Sleeping disks left asleep (CORVA_STANDBY=skip): the CHECK POWER MODE
// request as the kernel sees it, what each answer makes of the drive's
// refresh, and that without the variable nothing but the four commands goes
// out.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devices/gate/smart_exchange.h"
#include "devices/linux_device_layer.h"
#include "devices/sat/sat_drive.h"
#include "devices/sgio/sg_io.h"
#include "smart_drv/smart_drv.h"
#include "tests/devices/sgio/fake_sg_transport.h"
#include "tests/devices/sgio/hex.h"
#include "tests/support/recorded_faults.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/sectors.h"

namespace {

using corva_test::Bytes;
using corva_test::FakeSgTransport;
using corva_test::Hex;
using corva_test::KernelAnswer;
using corva_test::ScopedVariable;

// Handed to MakeSatDrive and recorded in each request the fake kernel sees; no file is opened
// under it, because the fake transport answers every request itself.
constexpr int kFakeFd = 4321;
constexpr win::BYTE kCheckPowerMode = 0xE5;
// ActAsDisk puts this value in the data sector under attribute 194. Temperature() must return it
// whenever the drive was actually read, and 0 when it was left asleep.
constexpr win::BYTE kDriveTemperature = 41;

// CHECK CONDITION, RECOVERED ERROR, ATA PASS-THROUGH INFORMATION AVAILABLE,
// with an ATA Return descriptor holding `error`, `count` and `status`.
KernelAnswer AtaReturn(win::BYTE count, win::BYTE status = 0x50, win::BYTE error = 0) {
  // Every call changes only bytes 11, 13 and 21 of this template, so all answers share the rest of
  // the descriptor. The default status 0x50 with error 0 is what the cases below treat as a normal
  // completion; status 0x51 with error 0x04 is what they call refused or aborted.
  Bytes sense = Hex("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 00 00 00 a0 00");
  sense[11] = error;
  sense[13] = count;
  sense[21] = status;
  return {.scsiStatus = 0x02, .driverStatus = 0x08, .sense = sense};
}

// The ATA command register of either form of ATA PASS-THROUGH: the node's
// form is remembered for the process, and other tests may have taught it the
// 12-byte one.
win::BYTE CommandOf(const Bytes& cdb) { return cdb.size() == 16 ? cdb[14] : cdb[9]; }

// A SATA disk behind libata: CK_COND commands come back with the registers,
// CHECK POWER MODE with `powerMode`; the reads with a data sector that holds a
// temperature.
void ActAsDisk(FakeSgTransport& kernel, std::function<KernelAnswer()> powerMode) {
  // Each call replaces both the data sector and the responder. A test can therefore turn a
  // sleeping drive into a waking one between refreshes by calling ActAsDisk again, as the last
  // layer test does.
  kernel.data = corva_test::DataSector({{194, 100, kDriveTemperature}});
  kernel.respond = [powerMode](const Bytes& cdb) {
    // This check comes before the CK_COND one on purpose. CHECK POWER MODE itself goes out with
    // bit 0x20 of byte 2 set (see the expected CDBs below), so testing the bit first would hide
    // powerMode.
    if (CommandOf(cdb) == kCheckPowerMode) return powerMode();
    // Commands other than CHECK POWER MODE that carry CK_COND get a register answer with count
    // 0x01; the layer needs those registers to proceed.
    if (cdb[2] & 0x20) return AtaReturn(0x01);
    // A plain GOOD answer. For a data-in command the fake copies `data` into the caller's buffer,
    // which is how the temperature reaches SmartReplies.
    return KernelAnswer{};
  };
}

// Each call returns a new path: "/test/standby-node-1", then "-2", and so on. The pass-through
// form a node learned in an earlier case therefore cannot carry over to a later one.
std::string FreshPath() {
  static int n = 0;
  return "/test/standby-node-" + std::to_string(++n);
}

TEST(CheckPowerMode, GoesOutAsANonDataCommandWithCkCondInTheFormTheDeviceTakes) {
  struct Case {
    const char* name;
    bool refuses16;
    std::vector<const char*> cdbs;
  };
  const Case cases[] = {
      {.name = "ATA PASS-THROUGH (16)",
       .refuses16 = false,
       .cdbs = {"85 06 20 00 00 00 00 00 00 00 00 00 00 a0 e5 00"}},
      {.name = "a bridge that knows only the 12-byte form",
       .refuses16 = true,
       .cdbs = {"85 06 20 00 00 00 00 00 00 00 00 00 00 a0 e5 00", "a1 06 20 00 00 00 00 00 a0 e5 00 00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSgTransport kernel;
    sgio::ScopedSgTransport guard(kernel);
    sat::SatMemory memory;
    const bool refuses16 = c.refuses16;
    // The refusing bridge answers any 16-byte CDB (opcode 0x85) with CHECK CONDITION and fixed
    // sense. The drive must then retry once in the 12-byte form, so the second case expects
    // exactly two requests, with the 16-byte one first.
    kernel.respond = [refuses16](const Bytes& cdb) {
      if (refuses16 && cdb[0] == 0x85)
        return KernelAnswer{
            .scsiStatus = 0x02, .driverStatus = 0x08, .sense = Hex("70 00 05 00 00 00 00 0a 00 00 00 00 20 00")};
      // Every other request gets a register answer with count 0x80. This includes the retried
      // 12-byte form, and 0x80 is the count CheckPowerMode has to hand back.
      return AtaReturn(0x80);
    };

    auto drive = sat::MakeSatDrive(kFakeFd, FreshPath(), memory);
    EXPECT_EQ(gate::CheckPowerMode(*drive), std::optional<win::BYTE>(0x80));

    // An ASSERT rather than an EXPECT, so the indexed loop below never reads past the end of
    // `seen`.
    ASSERT_EQ(kernel.seen.size(), c.cdbs.size());
    for (std::size_t i = 0; i < c.cdbs.size(); ++i) {
      EXPECT_EQ(kernel.seen[i].cdb, Hex(c.cdbs[i])) << i;
      // Both forms must go out as non-data commands with no buffer and a 10'000 ms timeout,
      // whichever form the node ends up using.
      EXPECT_EQ(kernel.seen[i].direction, SG_DXFER_NONE);
      EXPECT_FALSE(kernel.seen[i].hasDataBuffer);
      EXPECT_EQ(kernel.seen[i].timeoutMs, 10'000u);
    }
  }
}

TEST(CheckPowerMode, TellsTheCountOnlyWhenTheDriveReturnedIt) {
  struct Case {
    const char* name;
    KernelAnswer answer;
    std::optional<win::BYTE> count;
  };
  // A count comes back only from a register answer that is not an error. The aborted case still
  // carries count 0x00 yet yields nullopt, so a refusal cannot be mistaken for standby. A GOOD
  // answer without registers, and a failed ioctl, give no count either.
  const Case cases[] = {
      {.name = "standby", .answer = AtaReturn(0x00), .count = 0x00},
      {.name = "active or idle", .answer = AtaReturn(0xFF), .count = 0xFF},
      {.name = "older libata's fixed sense: count in byte 11",
       .answer = {.scsiStatus = 0x02, .driverStatus = 0x08, .sense = Hex("70 00 01 00 00 00 00 0a 00 50 00 40 00 1d")},
       .count = 0x40},
      {.name = "aborted", .answer = AtaReturn(0x00, 0x51, 0x04), .count = std::nullopt},
      {.name = "GOOD without registers (CK_COND ignored)", .answer = {}, .count = std::nullopt},
      {.name = "no privilege", .answer = {.ioctlError = EPERM}, .count = std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSgTransport kernel;
    sgio::ScopedSgTransport guard(kernel);
    sat::SatMemory memory;
    const KernelAnswer answer = c.answer;
    // Every request gets the same scripted answer, so the result depends only on how
    // CheckPowerMode reads that one answer.
    kernel.respond = [answer](const Bytes&) { return answer; };
    auto drive = sat::MakeSatDrive(kFakeFd, FreshPath(), memory);
    EXPECT_EQ(gate::CheckPowerMode(*drive), c.count);
  }
}

// The layer over /dev/null, whose requests reach the fake kernel.
class StandbyLayerTest : public ::testing::Test {
 protected:
  // Members are built in declaration order. The drive map and the fake kernel therefore exist
  // before the layer and its guard, and at teardown the guards go first. The map names /dev/null,
  // so one real node is opened while every SG_IO request reaches the fake.
  ScopedVariable map{devices::kDriveMapVariable, "/dev/null"};
  FakeSgTransport kernel;
  sgio::ScopedSgTransport kernelGuard{kernel};
  corva_test::RecordedFaults faults;
  devices::LinuxDeviceLayer layer;
  win::ScopedDeviceLayer layerGuard{layer};

  // Reduces each recorded request to its ATA command register, reading either CDB form through
  // CommandOf. Sequences can then be compared whichever pass-through form the node settled on.
  std::vector<win::BYTE> Commands() const {
    std::vector<win::BYTE> commands;
    for (const corva_test::SeenRequest& r : kernel.seen) commands.push_back(CommandOf(r.cdb));
    return commands;
  }
};

TEST_F(StandbyLayerTest, ASpunDownDriveIsNotWokenAnyOtherIsRead) {
  const std::string line = corva_test::Prefix() +
                           "/dev/null: in standby; not woken to read SMART (CORVA_STANDBY=skip), temperature 0 "
                           "until it spins up";
  // An awake drive gets the power question first, then the same four commands that go out when the
  // variable is unset (see the next test).
  const std::vector<win::BYTE> everything = {kCheckPowerMode, 0xB0, 0xEC, 0xB0, 0xB0};
  struct Case {
    const char* name;
    KernelAnswer answer;
    bool asleep;
  };
  // Counts 0x00, 0x01, 0x40 and 0x41 mean asleep; 0x80 and 0xFF mean awake. A refused question is
  // treated as awake, so the drive is read as usual.
  const Case cases[] = {
      {.name = "0x00 standby", .answer = AtaReturn(0x00), .asleep = true},
      {.name = "0x01 standby", .answer = AtaReturn(0x01), .asleep = true},
      {.name = "0x40 NV cache, spun down", .answer = AtaReturn(0x40), .asleep = true},
      {.name = "0x41 NV cache, spun down", .answer = AtaReturn(0x41), .asleep = true},
      {.name = "0x80 idle", .answer = AtaReturn(0x80), .asleep = false},
      {.name = "0xFF active", .answer = AtaReturn(0xFF), .asleep = false},
      {.name = "refused", .answer = AtaReturn(0x00, 0x51, 0x04), .asleep = false},
  };
  ScopedVariable standby(devices::kStandbyVariable, "skip");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This shadows the fixture's `faults`, so every case starts with no lines recorded and expects
    // exactly its own single line.
    corva_test::RecordedFaults faults;  // each case a new process, as far as the lines go
    // Cleared per case so that Commands() lists only what this case's refresh sent.
    kernel.seen.clear();
    const KernelAnswer answer = c.answer;
    ActAsDisk(kernel, [answer] { return answer; });

    smart_drv::ReadSmartData();

    ASSERT_NE(smart_drv::DriveHandles[0], win::INVALID_HANDLE_VALUE) << "the slot opens either way";
    EXPECT_EQ(layer.AsleepOf(0), c.asleep) << "what a window shows of the drive";
    // When asleep, only the question goes out, the temperature reads 0, and exactly one
    // explanatory line is recorded. When awake, everything goes out, the real temperature is read,
    // and no line is recorded.
    if (c.asleep) {
      EXPECT_EQ(Commands(), std::vector<win::BYTE>{kCheckPowerMode}) << "nothing after the question";
      EXPECT_EQ(smart_drv::Temperature(smart_drv::SmartReplies[0]), 0);
      EXPECT_EQ(faults.Take(), std::vector<std::string>{line});
    } else {
      EXPECT_EQ(Commands(), everything);
      EXPECT_EQ(smart_drv::Temperature(smart_drv::SmartReplies[0]), kDriveTemperature);
      EXPECT_EQ(faults.Take(), std::vector<std::string>{});
    }
  }
}

TEST_F(StandbyLayerTest, WithoutTheVariableOnlyTheFourCommandsGoOut) {
  // nullptr leaves the variable unset. The empty string, "wake" and upper-case "SKIP" all behave
  // like unset, so only the exact lower-case "skip" makes the layer ask.
  for (const char* value : {static_cast<const char*>(nullptr), "", "wake", "SKIP"}) {
    SCOPED_TRACE(value ? value : "(unset)");
    ScopedVariable standby(devices::kStandbyVariable, value);
    kernel.seen.clear();
    // The drive would answer standby to any power question. The expected list holds no CHECK POWER
    // MODE, which proves the drive was never asked.
    ActAsDisk(kernel, [] { return AtaReturn(0x00); });

    smart_drv::ReadSmartData();

    EXPECT_EQ(Commands(), (std::vector<win::BYTE>{0xB0, 0xEC, 0xB0, 0xB0}));
    EXPECT_EQ(smart_drv::Temperature(smart_drv::SmartReplies[0]), kDriveTemperature);
  }
}

TEST_F(StandbyLayerTest, OneLinePerDriveAcrossRefreshesAndTheDriveIsAskedAgainEachTime) {
  ScopedVariable standby(devices::kStandbyVariable, "skip");
  // This inner variable overrides the fixture's one-drive map for this test only, giving two
  // slots: /dev/null as slot 0 and /dev/zero as slot 1.
  ScopedVariable twoDrives(devices::kDriveMapVariable, "/dev/null:/dev/zero");
  ActAsDisk(kernel, [] { return AtaReturn(0x00); });

  for (int refresh = 0; refresh < 3; ++refresh) smart_drv::ReadSmartData();

  // Six questions, from two drives times three refreshes. A sleeping drive is asked again at every
  // refresh, and nothing else is ever sent to it.
  EXPECT_EQ(Commands(), std::vector<win::BYTE>(6, kCheckPowerMode)) << "two drives, three refreshes, one question each";
  // Only two lines, one per drive, although each drive was found asleep three times.
  const std::vector<std::string> lines = faults.Take();
  ASSERT_EQ(lines.size(), 2u);
  // rfind(prefix, 0) == 0 checks that the line starts with the prefix; the rest of the line is
  // covered by the first layer test.
  EXPECT_EQ(lines[0].rfind(corva_test::Prefix() + "/dev/null: in standby;", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind(corva_test::Prefix() + "/dev/zero: in standby;", 0), 0u) << lines[1];

  // Spun up: read at the next refresh, and nothing more is said.
  kernel.seen.clear();
  ActAsDisk(kernel, [] { return AtaReturn(0xFF); });
  smart_drv::ReadSmartData();
  // Ten requests: two drives, each getting one question plus four commands.
  EXPECT_EQ(kernel.seen.size(), 10u);
  EXPECT_EQ(smart_drv::Temperature(smart_drv::SmartReplies[1]), kDriveTemperature);
  EXPECT_FALSE(layer.AsleepOf(0) || layer.AsleepOf(1)) << "awake again at the refresh that read it";
  EXPECT_TRUE(faults.Take().empty());
}

}  // namespace
