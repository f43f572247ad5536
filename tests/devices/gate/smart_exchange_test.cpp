// The gate in front of every drive: only the five SMART exchanges pass, and a
// reply never reaches beyond the sector.
#include "devices/gate/smart_exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/support/command_blocks.h"
#include "tests/support/recorded_faults.h"
#include "tests/support/sectors.h"
#include "win/win_device.h"

namespace {

using namespace platform;
using corva_test::Block;
using corva_test::Command;

TEST(ClassifyExchange, LetsThroughOnlyTheFiveExchanges) {
  struct Case {
    const char* name;
    DWORD code;
    Block block;
    DWORD inLength, outLength;
    std::optional<SmartExchange> expected;
  };
  const Case cases[] = {
      {"get version", SMART_GET_VERSION, {}, 0, 24, SmartExchange::GetVersion},
      {"enable", SMART_SEND_DRIVE_COMMAND, Command(0, 0xD8, 0x4F, 0xC2, 0xB0), 8229, 3089, SmartExchange::Enable},
      {"identify", SMART_RCV_DRIVE_DATA, Command(512, 0, 0, 0, 0xEC), 8229, 3090, SmartExchange::Identify},
      {"identify, slave", SMART_RCV_DRIVE_DATA, Command(512, 0, 0, 0, 0xEC, 0xB0), 8229, 3090, SmartExchange::Identify},
      {"thresholds", SMART_RCV_DRIVE_DATA, Command(512, 0xD1, 0x4F, 0xC2, 0xB0), 8229, 3090,
       SmartExchange::ReadThresholds},
      {"read data", SMART_RCV_DRIVE_DATA, Command(512, 0xD0, 0x4F, 0xC2, 0xB0), 8229, 3090, SmartExchange::ReadData},
      {"short version reply", SMART_GET_VERSION, {}, 0, 23, std::nullopt},
      {"other control code", 0x0007C08C, Command(512, 0xD0, 0x4F, 0xC2, 0xB0), 8229, 3090, std::nullopt},
      {"disable operations", SMART_SEND_DRIVE_COMMAND, Command(0, 0xD9, 0x4F, 0xC2, 0xB0), 8229, 3089, std::nullopt},
      {"execute offline", SMART_SEND_DRIVE_COMMAND, Command(0, 0xD4, 0x4F, 0xC2, 0xB0), 8229, 3089, std::nullopt},
      {"write log", SMART_SEND_DRIVE_COMMAND, Command(0, 0xD6, 0x4F, 0xC2, 0xB0), 8229, 3089, std::nullopt},
      {"enable with data", SMART_SEND_DRIVE_COMMAND, Command(512, 0xD8, 0x4F, 0xC2, 0xB0), 8229, 3089, std::nullopt},
      {"read data as send", SMART_SEND_DRIVE_COMMAND, Command(0, 0xD0, 0x4F, 0xC2, 0xB0), 8229, 3089, std::nullopt},
      {"enable as receive", SMART_RCV_DRIVE_DATA, Command(512, 0xD8, 0x4F, 0xC2, 0xB0), 8229, 3090, std::nullopt},
      {"smart without signature", SMART_RCV_DRIVE_DATA, Command(512, 0xD0, 0, 0, 0xB0), 8229, 3090, std::nullopt},
      {"read sectors", SMART_RCV_DRIVE_DATA, Command(512, 0, 0, 0, 0x20), 8229, 3090, std::nullopt},
      {"write sectors", SMART_RCV_DRIVE_DATA, Command(512, 0, 0, 0, 0x30), 8229, 3090, std::nullopt},
      {"two sectors", SMART_RCV_DRIVE_DATA, corva_test::WithSectorCount(Command(512, 0xD0, 0x4F, 0xC2, 0xB0), 2), 8229,
       3090, std::nullopt},
      {"lba addressing", SMART_RCV_DRIVE_DATA, Command(512, 0xD0, 0x4F, 0xC2, 0xB0, 0xE0), 8229, 3090, std::nullopt},
      {"reply too short for a sector", SMART_RCV_DRIVE_DATA, Command(512, 0xD0, 0x4F, 0xC2, 0xB0), 8229, 527,
       std::nullopt},
      {"command block cut short", SMART_RCV_DRIVE_DATA, Command(512, 0xD0, 0x4F, 0xC2, 0xB0), 31, 3090, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyExchange(c.code, &c.block, c.inLength, c.outLength), c.expected) << c.name;
  }
  EXPECT_EQ(ClassifyExchange(SMART_RCV_DRIVE_DATA, nullptr, 8229, 3090), std::nullopt) << "no block";
}

class ScriptedDrive : public AtaDrive {
 public:
  AtaOutcome outcome{true, 0x50, 0, 0};
  int runs = 0;
  AtaOutcome Run(const AtaRequest& request, std::span<BYTE, kSectorSize> sector) override {
    ++runs;
    registers = request.Registers();
    readsSector = request.ReadsSector();
    const corva_test::Sector sent = corva_test::PatternSector(0, sealed);
    std::copy(sent.begin(), sent.end(), sector.begin());
    return outcome;
  }
  bool sealed = true;  // the sector's checksum is right
  IDEREGS registers{};
  bool readsSector = false;
};

TEST(RunExchange, WritesTheSectorOnlyAfterAReadThatSucceeded) {
  struct Case {
    const char* name;
    SmartExchange exchange;
    AtaOutcome outcome;
    BOOL result = FALSE;
    DWORD bufferSize = 0, returned = 16;
    bool sector = false;  // the sector follows the header
    DWORD lastError = 0;
  };
  const Case cases[] = {
      {.name = "read succeeds",
       .exchange = SmartExchange::ReadData,
       .outcome = {.ok = true, .status = 0x50},
       .result = TRUE,
       .bufferSize = 512,
       .returned = 528,
       .sector = true},
      {.name = "read aborted",
       .exchange = SmartExchange::ReadData,
       .outcome = {.status = 0x51, .error = 0x04, .systemError = EIO},
       .lastError = EIO},
      {.name = "read refused",
       .exchange = SmartExchange::Identify,
       .outcome = {.systemError = EPERM},
       .lastError = EPERM},
      {.name = "read fails without a code", .exchange = SmartExchange::ReadThresholds, .outcome = {}, .lastError = EIO},
      {.name = "enable", .exchange = SmartExchange::Enable, .outcome = {.ok = true, .status = 0x50}, .result = TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDrive drive;
    drive.outcome = c.outcome;
    Block block = Command(512, 0xD0, 0x4F, 0xC2, 0xB0);
    std::array<BYTE, 3090> reply;
    reply.fill(0xEE);
    DWORD returned = 99;
    SetLastError(0);

    EXPECT_EQ(RunExchange(drive, "/dev/sdx", c.exchange, &block, reply.data(), &returned), c.result);

    EXPECT_EQ(drive.runs, 1);
    SENDCMDOUTPARAMS head;
    std::memcpy(&head, reply.data(), sizeof head);
    EXPECT_EQ(head.cBufferSize.get(), c.bufferSize);
    EXPECT_EQ(head.DriverStatus.bDriverError, c.outcome.ok ? 0 : SMART_IDE_ERROR);
    EXPECT_EQ(head.DriverStatus.bIDEError, c.outcome.error);
    EXPECT_EQ(head.DriverStatus.bReserved[0], c.outcome.status);
    EXPECT_EQ(returned, c.returned);
    EXPECT_EQ(GetLastError(), c.lastError);
    if (c.sector) {
      for (std::size_t i = 0; i < 511; ++i) ASSERT_EQ(reply[16 + i], static_cast<BYTE>(i * 7)) << i;
    } else {
      EXPECT_TRUE(std::all_of(reply.begin() + 16, reply.begin() + 528, [](BYTE v) { return v == 0xEE; }));
    }
    EXPECT_TRUE(std::all_of(reply.begin() + 528, reply.end(), [](BYTE v) { return v == 0xEE; }))
        << "nothing beyond offset 527";
  }
}

TEST(RunExchange, ABackendGetsTheModulesRegistersWithTheDevBitCleared) {
  struct Case {
    const char* name;
    SmartExchange exchange;
    Block block;
    bool readsSector;
  };
  const Case cases[] = {
      {"READ DATA, master", SmartExchange::ReadData, Command(512, 0xD0, 0x4F, 0xC2, 0xB0, 0xA0), true},
      {"READ DATA, slave", SmartExchange::ReadData, Command(512, 0xD0, 0x4F, 0xC2, 0xB0, 0xB0), true},
      {"ENABLE, slave", SmartExchange::Enable, Command(0, 0xD8, 0x4F, 0xC2, 0xB0, 0xB0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDrive drive;
    std::array<BYTE, 3090> reply{};
    RunExchange(drive, "/dev/sdx", c.exchange, &c.block, reply.data(), nullptr);
    IDEREGS expected = c.block.params.irDriveRegs;
    expected.bDriveHeadReg = 0xA0;
    EXPECT_EQ(0, std::memcmp(&drive.registers, &expected, sizeof expected));
    EXPECT_EQ(drive.readsSector, c.readsSector);
  }
}

TEST(RunExchange, ASmartSectorWithAWrongChecksumIsPassedOnAndToldOncePerDrive) {
  struct Case {
    const char* name;
    SmartExchange exchange;
    bool sealed;
    const char* line;  // after the drive's name; null for none
  };
  const Case cases[] = {
      {"READ DATA", SmartExchange::ReadData, false,
       "SMART data sector has a wrong checksum; passed on as the drive sent it"},
      {"READ THRESHOLDS", SmartExchange::ReadThresholds, false,
       "SMART threshold sector has a wrong checksum; passed on as the drive sent it"},
      {"IDENTIFY has no SMART checksum", SmartExchange::Identify, false, nullptr},
      {"a right checksum", SmartExchange::ReadData, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corva_test::RecordedFaults faults;
    for (const char* name : {"/dev/sdx", "/dev/sdx", "/dev/sdy"}) {
      ScriptedDrive drive;
      drive.sealed = c.sealed;
      Block block = Command(512, 0xD0, 0x4F, 0xC2, 0xB0);
      std::array<BYTE, 3090> reply{};
      EXPECT_TRUE(RunExchange(drive, name, c.exchange, &block, reply.data(), nullptr));
      EXPECT_EQ(reply[16 + 42], static_cast<BYTE>(42 * 7)) << "the sector is passed on all the same";
    }
    const std::vector<std::string> lines = faults.Take();
    if (!c.line) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    const std::vector<std::string> once = {corva_test::Prefix() + "/dev/sdx: " + c.line,
                                           corva_test::Prefix() + "/dev/sdy: " + c.line};
    EXPECT_EQ(lines, once);
  }
}

// The probe's entry: a read named by its exchange goes out with the very
// registers the module's own command block gives it; ENABLE, which changes a
// drive setting, never goes out through it.
TEST(RunAtaRead, SendsTheModulesRegistersForTheThreeReadsAndNothingElse) {
  for (const SmartExchange exchange :
       {SmartExchange::Identify, SmartExchange::ReadThresholds, SmartExchange::ReadData}) {
    SCOPED_TRACE(static_cast<int>(exchange));
    ScriptedDrive module;
    const Block block = corva_test::ModuleCommand(exchange, 0);
    std::array<BYTE, 3090> reply{};
    DWORD returned = 0;
    ASSERT_TRUE(RunExchange(module, "/dev/sdx", exchange, &block, reply.data(), &returned));

    ScriptedDrive probe;
    std::array<BYTE, kSectorSize> sector{};
    const AtaOutcome outcome = RunAtaRead(probe, exchange, sector);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(probe.runs, 1);
    EXPECT_EQ(std::memcmp(&probe.registers, &module.registers, sizeof(IDEREGS)), 0);
    EXPECT_TRUE(probe.readsSector);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), reply.begin() + 16));
  }
  for (const SmartExchange exchange : {SmartExchange::Enable, SmartExchange::GetVersion}) {
    ScriptedDrive drive;
    std::array<BYTE, kSectorSize> sector{};
    const AtaOutcome outcome = RunAtaRead(drive, exchange, sector);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.systemError, EINVAL);
    EXPECT_EQ(drive.runs, 0);
  }
}

}  // namespace
