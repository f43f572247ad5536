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

using corva_test::Block;
using corva_test::Command;

// Each accepted row has near copies that change one thing (control code, feature value, data
// length, sector count, drive-head value or a buffer length), and each of those must be refused.
TEST(ClassifyExchange, LetsThroughOnlyTheFiveExchanges) {
  struct Case {
    const char* name;
    win::DWORD code;
    Block block;
    win::DWORD inLength, outLength;
    std::optional<gate::SmartExchange> expected;
  };
  // SEND rows carry a data length of 0 and RECEIVE rows 512; swapping them, as in "enable with
  // data" and "enable as receive", is refused. An output length of 527, one short of the 16-byte
  // header plus a 512-byte sector, is refused too.
  const Case cases[] = {
      {"get version", win::SMART_GET_VERSION, {}, 0, 24, gate::SmartExchange::GetVersion},
      {"enable", win::SMART_SEND_DRIVE_COMMAND, Command(0, 0xD8, 0x4F, 0xC2, 0xB0), 8229, 3089,
       gate::SmartExchange::Enable},
      {"identify", win::SMART_RCV_DRIVE_DATA, Command(512, 0, 0, 0, 0xEC), 8229, 3090, gate::SmartExchange::Identify},
      {"identify, slave", win::SMART_RCV_DRIVE_DATA, Command(512, 0, 0, 0, 0xEC, 0xB0), 8229, 3090,
       gate::SmartExchange::Identify},
      {"thresholds", win::SMART_RCV_DRIVE_DATA, Command(512, 0xD1, 0x4F, 0xC2, 0xB0), 8229, 3090,
       gate::SmartExchange::ReadThresholds},
      {"read data", win::SMART_RCV_DRIVE_DATA, Command(512, 0xD0, 0x4F, 0xC2, 0xB0), 8229, 3090,
       gate::SmartExchange::ReadData},
      {"short version reply", win::SMART_GET_VERSION, {}, 0, 23, std::nullopt},
      {"other control code", 0x0007C08C, Command(512, 0xD0, 0x4F, 0xC2, 0xB0), 8229, 3090, std::nullopt},
      {"disable operations", win::SMART_SEND_DRIVE_COMMAND, Command(0, 0xD9, 0x4F, 0xC2, 0xB0), 8229, 3089,
       std::nullopt},
      {"execute offline", win::SMART_SEND_DRIVE_COMMAND, Command(0, 0xD4, 0x4F, 0xC2, 0xB0), 8229, 3089, std::nullopt},
      {"write log", win::SMART_SEND_DRIVE_COMMAND, Command(0, 0xD6, 0x4F, 0xC2, 0xB0), 8229, 3089, std::nullopt},
      {"enable with data", win::SMART_SEND_DRIVE_COMMAND, Command(512, 0xD8, 0x4F, 0xC2, 0xB0), 8229, 3089,
       std::nullopt},
      {"read data as send", win::SMART_SEND_DRIVE_COMMAND, Command(0, 0xD0, 0x4F, 0xC2, 0xB0), 8229, 3089,
       std::nullopt},
      {"enable as receive", win::SMART_RCV_DRIVE_DATA, Command(512, 0xD8, 0x4F, 0xC2, 0xB0), 8229, 3090, std::nullopt},
      {"smart without signature", win::SMART_RCV_DRIVE_DATA, Command(512, 0xD0, 0, 0, 0xB0), 8229, 3090, std::nullopt},
      {"read sectors", win::SMART_RCV_DRIVE_DATA, Command(512, 0, 0, 0, 0x20), 8229, 3090, std::nullopt},
      {"write sectors", win::SMART_RCV_DRIVE_DATA, Command(512, 0, 0, 0, 0x30), 8229, 3090, std::nullopt},
      {"two sectors", win::SMART_RCV_DRIVE_DATA, corva_test::WithSectorCount(Command(512, 0xD0, 0x4F, 0xC2, 0xB0), 2),
       8229, 3090, std::nullopt},
      {"lba addressing", win::SMART_RCV_DRIVE_DATA, Command(512, 0xD0, 0x4F, 0xC2, 0xB0, 0xE0), 8229, 3090,
       std::nullopt},
      {"reply too short for a sector", win::SMART_RCV_DRIVE_DATA, Command(512, 0xD0, 0x4F, 0xC2, 0xB0), 8229, 527,
       std::nullopt},
      {"command block cut short", win::SMART_RCV_DRIVE_DATA, Command(512, 0xD0, 0x4F, 0xC2, 0xB0), 31, 3090,
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gate::ClassifyExchange(c.code, &c.block, c.inLength, c.outLength), c.expected) << c.name;
  }
  // A null block is refused even with lengths that pass for a real read.
  EXPECT_EQ(gate::ClassifyExchange(win::SMART_RCV_DRIVE_DATA, nullptr, 8229, 3090), std::nullopt) << "no block";
}

// A scripted backend: it counts calls, records the registers and whether the request reads a
// sector, fills the sector with PatternSector(0, sealed) and returns the outcome the test set.
class ScriptedDrive : public gate::AtaDrive {
 public:
  // The default outcome is a success with status 0x50 and no error codes.
  gate::AtaOutcome outcome{true, 0x50, 0, 0};
  int runs = 0;
  gate::AtaOutcome Run(const gate::AtaRequest& request, std::span<win::BYTE, win::kSectorSize> sector) override {
    ++runs;
    registers = request.Registers();
    readsSector = request.ReadsSector();
    // The sector is filled even for a failing outcome, so the tests can see whether RunExchange
    // copies it on.
    const corva_test::Sector sent = corva_test::PatternSector(0, sealed);
    std::copy(sent.begin(), sent.end(), sector.begin());
    return outcome;
  }
  bool sealed = true;  // the sector's checksum is right
  win::IDEREGS registers{};
  bool readsSector = false;
};

TEST(RunExchange, WritesTheSectorOnlyAfterAReadThatSucceeded) {
  // The defaults describe a failed read: FALSE, a zero cBufferSize and 16 bytes returned, the
  // header alone.
  struct Case {
    const char* name;
    gate::SmartExchange exchange;
    gate::AtaOutcome outcome;
    win::BOOL result = win::FALSE;
    win::DWORD bufferSize = 0, returned = 16;
    bool sector = false;  // the sector follows the header
    win::DWORD lastError = 0;
  };
  // "read fails without a code" expects EIO although systemError is 0, and "enable" succeeds yet
  // writes no sector and reports only the header.
  const Case cases[] = {
      {.name = "read succeeds",
       .exchange = gate::SmartExchange::ReadData,
       .outcome = {.ok = true, .status = 0x50},
       .result = win::TRUE,
       .bufferSize = 512,
       .returned = 528,
       .sector = true},
      {.name = "read aborted",
       .exchange = gate::SmartExchange::ReadData,
       .outcome = {.status = 0x51, .error = 0x04, .systemError = EIO},
       .lastError = EIO},
      {.name = "read refused",
       .exchange = gate::SmartExchange::Identify,
       .outcome = {.systemError = EPERM},
       .lastError = EPERM},
      {.name = "read fails without a code",
       .exchange = gate::SmartExchange::ReadThresholds,
       .outcome = {},
       .lastError = EIO},
      {.name = "enable",
       .exchange = gate::SmartExchange::Enable,
       .outcome = {.ok = true, .status = 0x50},
       .result = win::TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDrive drive;
    drive.outcome = c.outcome;
    // Every row uses the same READ DATA block; only the exchange argument tells RunExchange what
    // to run.
    Block block = Command(512, 0xD0, 0x4F, 0xC2, 0xB0);
    std::array<win::BYTE, 3090> reply;
    // 0xEE marks untouched bytes; returned starts at 99 and the last error at 0, so each value
    // RunExchange writes shows.
    reply.fill(0xEE);
    win::DWORD returned = 99;
    win::SetLastError(0);

    EXPECT_EQ(gate::RunExchange(drive, "/dev/sdx", c.exchange, &block, reply.data(), &returned), c.result);

    // The backend runs once even when the outcome fails; the failure shows only in the header and
    // the last error.
    EXPECT_EQ(drive.runs, 1);
    win::SENDCMDOUTPARAMS head;
    std::memcpy(&head, reply.data(), sizeof head);
    EXPECT_EQ(head.cBufferSize.get(), c.bufferSize);
    // On failure bDriverError is SMART_IDE_ERROR; bIDEError carries the outcome's error register
    // and bReserved[0] its status register.
    EXPECT_EQ(head.DriverStatus.bDriverError, c.outcome.ok ? 0 : win::SMART_IDE_ERROR);
    EXPECT_EQ(head.DriverStatus.bIDEError, c.outcome.error);
    EXPECT_EQ(head.DriverStatus.bReserved[0], c.outcome.status);
    EXPECT_EQ(returned, c.returned);
    EXPECT_EQ(win::GetLastError(), c.lastError);
    if (c.sector) {
      // Pattern byte i is i*7 cut to a byte; the loop stops before byte 511, which is not
      // compared.
      for (std::size_t i = 0; i < 511; ++i) ASSERT_EQ(reply[16 + i], static_cast<win::BYTE>(i * 7)) << i;
    } else {
      EXPECT_TRUE(std::all_of(reply.begin() + 16, reply.begin() + 528, [](win::BYTE v) { return v == 0xEE; }));
    }
    // Bytes from 528 on, past the header and one sector, stay 0xEE in every row, however large the
    // buffer.
    EXPECT_TRUE(std::all_of(reply.begin() + 528, reply.end(), [](win::BYTE v) { return v == 0xEE; }))
        << "nothing beyond offset 527";
  }
}

// Master (0xA0) and slave (0xB0) blocks, which differ only in bit 0x10, both reach the backend
// with bDriveHeadReg 0xA0 and all other registers unchanged.
TEST(RunExchange, ABackendGetsTheModulesRegistersWithTheDevBitCleared) {
  struct Case {
    const char* name;
    gate::SmartExchange exchange;
    Block block;
    bool readsSector;
  };
  const Case cases[] = {
      {"READ DATA, master", gate::SmartExchange::ReadData, Command(512, 0xD0, 0x4F, 0xC2, 0xB0, 0xA0), true},
      {"READ DATA, slave", gate::SmartExchange::ReadData, Command(512, 0xD0, 0x4F, 0xC2, 0xB0, 0xB0), true},
      {"ENABLE, slave", gate::SmartExchange::Enable, Command(0, 0xD8, 0x4F, 0xC2, 0xB0, 0xB0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDrive drive;
    std::array<win::BYTE, 3090> reply{};
    // returned is null here, and RunExchange is called with it all the same.
    gate::RunExchange(drive, "/dev/sdx", c.exchange, &c.block, reply.data(), nullptr);
    win::IDEREGS expected = c.block.params.irDriveRegs;
    expected.bDriveHeadReg = 0xA0;
    EXPECT_EQ(0, std::memcmp(&drive.registers, &expected, sizeof expected));
    // READ DATA asks for a sector and ENABLE does not.
    EXPECT_EQ(drive.readsSector, c.readsSector);
  }
}

TEST(RunExchange, ASmartSectorWithAWrongChecksumIsPassedOnAndToldOncePerDrive) {
  struct Case {
    const char* name;
    gate::SmartExchange exchange;
    bool sealed;
    const char* line;  // after the drive's name; null for none
  };
  const Case cases[] = {
      {"READ DATA", gate::SmartExchange::ReadData, false,
       "SMART data sector has a wrong checksum; passed on as the drive sent it"},
      {"READ THRESHOLDS", gate::SmartExchange::ReadThresholds, false,
       "SMART threshold sector has a wrong checksum; passed on as the drive sent it"},
      {"IDENTIFY has no SMART checksum", gate::SmartExchange::Identify, false, nullptr},
      {"a right checksum", gate::SmartExchange::ReadData, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corva_test::RecordedFaults faults;
    // /dev/sdx runs twice and /dev/sdy once; the expected lines name each drive once, so the
    // second sdx run adds no line.
    for (const char* name : {"/dev/sdx", "/dev/sdx", "/dev/sdy"}) {
      ScriptedDrive drive;
      drive.sealed = c.sealed;
      Block block = Command(512, 0xD0, 0x4F, 0xC2, 0xB0);
      std::array<win::BYTE, 3090> reply{};
      // A wrong checksum is told, not refused: the call still succeeds and the sector still
      // carries the pattern.
      EXPECT_TRUE(gate::RunExchange(drive, name, c.exchange, &block, reply.data(), nullptr));
      EXPECT_EQ(reply[16 + 42], static_cast<win::BYTE>(42 * 7)) << "the sector is passed on all the same";
    }
    const std::vector<std::string> lines = faults.Take();
    // IDENTIFY's sector gets no checksum line, and neither does a sealed sector.
    if (!c.line) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // Each line is the fault prefix, the drive's name and the text. READ THRESHOLDS names /dev/sdx
    // again after the READ DATA row did, so the once-per-drive memory does not carry from one row
    // to the next.
    const std::vector<std::string> once = {corva_test::Prefix() + "/dev/sdx: " + c.line,
                                           corva_test::Prefix() + "/dev/sdy: " + c.line};
    EXPECT_EQ(lines, once);
  }
}

// The probe's entry: a read named by its exchange goes out with the very
// registers the module's own command block gives it; ENABLE, which changes a
// drive setting, never goes out through it.
TEST(RunAtaRead, SendsTheModulesRegistersForTheThreeReadsAndNothingElse) {
  // Each read first goes through RunExchange with the module's own block, so module.registers
  // holds what that exchange sends.
  for (const gate::SmartExchange exchange :
       {gate::SmartExchange::Identify, gate::SmartExchange::ReadThresholds, gate::SmartExchange::ReadData}) {
    SCOPED_TRACE(static_cast<int>(exchange));
    ScriptedDrive module;
    const Block block = corva_test::ModuleCommand(exchange, 0);
    std::array<win::BYTE, 3090> reply{};
    win::DWORD returned = 0;
    ASSERT_TRUE(gate::RunExchange(module, "/dev/sdx", exchange, &block, reply.data(), &returned));

    ScriptedDrive probe;
    std::array<win::BYTE, win::kSectorSize> sector{};
    // RunAtaRead gets only the exchange and no block, and builds the request itself.
    const gate::AtaOutcome outcome = gate::RunAtaRead(probe, exchange, sector);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(probe.runs, 1);
    // The probe's registers must match the module's byte for byte, and its sector must equal the
    // reply's sector at offset 16.
    EXPECT_EQ(std::memcmp(&probe.registers, &module.registers, sizeof(win::IDEREGS)), 0);
    EXPECT_TRUE(probe.readsSector);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), reply.begin() + 16));
  }
  // ENABLE and GET VERSION are refused with EINVAL before the backend is called.
  for (const gate::SmartExchange exchange : {gate::SmartExchange::Enable, gate::SmartExchange::GetVersion}) {
    ScriptedDrive drive;
    std::array<win::BYTE, win::kSectorSize> sector{};
    const gate::AtaOutcome outcome = gate::RunAtaRead(drive, exchange, sector);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.systemError, EINVAL);
    EXPECT_EQ(drive.runs, 0);
  }
}

}  // namespace
