// The SG_IO drive seen from both ends: the exact requests that reach the kernel
// for each exchange, and what a DeviceIoControl caller finds in its reply area
// and in GetLastError for each kind of answer the kernel gives.
#include "devices/sat/sat_drive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/devices/sgio/fake_sg_transport.h"
#include "tests/devices/sgio/hex.h"
#include "tests/support/command_blocks.h"
#include "tests/support/recorded_faults.h"
#include "tests/support/sectors.h"
#include "win/win_device.h"

namespace {

using corva_test::Block;
using corva_test::Bytes;
using corva_test::FakeSgTransport;
using corva_test::Hex;
using corva_test::KernelAnswer;
using corva_test::ModuleCommand;
using corva_test::PatternSector;

// Fill byte of a fresh reply area; a byte still equal to it was not written by the exchange.
constexpr win::BYTE kUntouched = 0xEE;
// Set as the last error before an exchange; a case expecting it back shows that the exchange left
// the last error alone, as every successful case here does.
constexpr win::DWORD kSentinelError = 0x5EED;
// Not an open descriptor: the fake transport only records it. Drives made on it are told apart by
// their path, which is why each case takes a FreshPath().
constexpr int kFakeFd = 4321;

// A DeviceIoControl output area of 3090 bytes. The 16-byte head holds BufferSize at 0, then
// DriverStatus with bDriverError at 4, bIDEError at 5 and bReserved[0] at 6; the 512-byte sector
// follows at bytes 16 to 528.
struct ReplyArea {
  std::array<win::BYTE, 3090> bytes;
  ReplyArea() { bytes.fill(kUntouched); }
  // Little-endian: bytes 00 02 00 00 give 512.
  win::DWORD BufferSize() const { return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24; }
  // Checks the half-open range [from, to).
  bool Untouched(std::size_t from, std::size_t to) const {
    return std::all_of(bytes.begin() + from, bytes.begin() + to, [](win::BYTE b) { return b == kUntouched; });
  }
};

// One exchange through the gate, as the layer sends it for slot 0; the outcome
// as the reply area and the last error tell it, the sector as it arrived.
gate::AtaOutcome Exchange(gate::AtaDrive& drive, gate::SmartExchange exchange, std::array<win::BYTE, 512>& sector,
                          const std::string& name = "/dev/sdx") {
  Block in = ModuleCommand(exchange, 0);
  ReplyArea out;
  // Cleared so that a failure's GetLastError is the exchange's own, not one left from before.
  win::SetLastError(0);
  const bool ok = gate::RunExchange(drive, name, exchange, &in, out.bytes.data(), nullptr) != win::FALSE;
  win::SENDCMDOUTPARAMS head;
  std::memcpy(&head, out.bytes.data(), sizeof head);
  // Enable moves no data, so only the other exchanges have a sector to copy, and only when they
  // succeed.
  if (ok && exchange != gate::SmartExchange::Enable) std::copy_n(out.bytes.begin() + 16, 512, sector.begin());
  // systemError is taken only on failure; on success it is 0 whatever the last error holds.
  return {ok, head.DriverStatus.bReserved[0], head.DriverStatus.bIDEError,
          ok ? 0 : static_cast<int>(win::GetLastError())};
}

// Each call gives a new path, so what one case teaches the shared SatMemory about a device cannot
// reach another case.
std::string FreshPath() {
  static int n = 0;
  return "/test/sg-node-" + std::to_string(++n);
}

// ATA PASS-THROUGH answers as libata and SAT bridges give them.
KernelAnswer Good() { return {}; }
// SCSI status 0x02 is CHECK CONDITION and driver status 0x08 marks that sense was returned.
KernelAnswer CheckCondition(const char* sense) {
  return {.scsiStatus = 0x02, .driverStatus = 0x08, .sense = Hex(sense)};
}
// Descriptor sense, RECOVERED ERROR 0x00/0x1D, ATA Return descriptor with the
// given error and status (LBA 0xC24F01, device 0xA0, count 1).
KernelAnswer AtaReturn(win::BYTE key, win::BYTE asc, win::BYTE ascq, win::BYTE error, win::BYTE status) {
  // The ATA Return descriptor sits at byte 8, so the patched offsets are key 1, ASC 2, ASCQ 3,
  // error 11 and status 21; count, LBA and device stay as written.
  Bytes s = Hex("72 00 00 00 00 00 00 0e 09 0c 00 00 00 01 00 01 00 4f 00 c2 a0 00");
  s[1] = key;
  s[2] = asc;
  s[3] = ascq;
  s[11] = error;
  s[21] = status;
  return {.scsiStatus = 0x02, .driverStatus = 0x08, .sense = s};
}
// Fixed sense, ILLEGAL REQUEST (key 5) with 0x20 in byte 12. Given to the 16-byte form, this
// refusal is what makes the drive try the 12-byte form on a disk, as the cases below show.
KernelAnswer InvalidOpcode() { return CheckCondition("70 00 05 00 00 00 00 0a 00 00 00 00 20 00 00 00 00 00"); }

// kernel must be declared before guard: members are built in order and destroyed in reverse, so
// the fake transport outlives its installation.
class SatDriveTest : public ::testing::Test {
 protected:
  FakeSgTransport kernel;
  sgio::ScopedSgTransport guard{kernel};
  // Each TEST_F gets a new fixture, so the memory starts empty per test but carries across every
  // drive made within one.
  sat::SatMemory memory;  // as a layer keeps it across its drives
};

// Each exchange goes out as ATA PASS-THROUGH(16) (0x85) and, once refused, as ATA PASS-THROUGH(12)
// (0xA1). Byte 2 is 0x20 (CK_COND alone) for the non-data ENABLE and 0x0E for reads (from device,
// block count, length in the sector count). The protocol field gives 0x06 for non-data and 0x08
// for PIO data-in. The device byte is 0xA0 in every case, slots 1 and 3 included.
TEST_F(SatDriveTest, EachExchangeGoesOutAsTheExactPassThroughCommand) {
  struct Case {
    const char* name;
    gate::SmartExchange exchange;
    int slot;
    const char* cdb16;
    const char* cdb12;
  };
  // Slot 1 stands for the odd slots: their slave bit (0x10) must not reach the device.
  const Case cases[] = {
      {"enable", gate::SmartExchange::Enable, 1, "85 06 20 00 d8 00 01 00 01 00 4f 00 c2 a0 b0 00",
       "a1 06 20 d8 01 01 4f c2 a0 b0 00 00"},
      {"identify", gate::SmartExchange::Identify, 1, "85 08 0e 00 00 00 01 00 01 00 00 00 00 a0 ec 00",
       "a1 08 0e 00 01 01 00 00 a0 ec 00 00"},
      {"identify, slot 0", gate::SmartExchange::Identify, 0, "85 08 0e 00 00 00 01 00 01 00 00 00 00 a0 ec 00",
       "a1 08 0e 00 01 01 00 00 a0 ec 00 00"},
      {"read thresholds", gate::SmartExchange::ReadThresholds, 3, "85 08 0e 00 d1 00 01 00 01 00 4f 00 c2 a0 b0 00",
       "a1 08 0e d1 01 01 4f c2 a0 b0 00 00"},
      {"read data", gate::SmartExchange::ReadData, 1, "85 08 0e 00 d0 00 01 00 01 00 4f 00 c2 a0 b0 00",
       "a1 08 0e d0 01 01 4f c2 a0 b0 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kernel.seen.clear();
    // Refusing the 16-byte form shows the 12-byte one as well.
    kernel.respond = [](const Bytes& cdb) {
      return cdb[0] == 0x85 ? InvalidOpcode() : AtaReturn(0x01, 0x00, 0x1D, 0x00, 0x50);
    };
    auto drive = sat::MakeSatDrive(kFakeFd, FreshPath(), memory);
    Block in = ModuleCommand(c.exchange, c.slot);
    ReplyArea out;
    ASSERT_TRUE(gate::RunExchange(*drive, "/dev/sdx", c.exchange, &in, out.bytes.data(), nullptr));

    ASSERT_EQ(kernel.seen.size(), 2u);
    EXPECT_EQ(kernel.seen[0].cdb, Hex(c.cdb16));
    EXPECT_EQ(kernel.seen[1].cdb, Hex(c.cdb12));
    // ENABLE moves no data; every other exchange reads one 512-byte sector from the device.
    const bool read = c.exchange != gate::SmartExchange::Enable;
    for (const auto& request : kernel.seen) {
      EXPECT_EQ(request.fd, kFakeFd);
      EXPECT_EQ(request.direction, read ? SG_DXFER_FROM_DEV : SG_DXFER_NONE);
      EXPECT_EQ(request.dxferLength, read ? 512u : 0u);
      EXPECT_EQ(request.hasDataBuffer, read);
      EXPECT_EQ(request.timeoutMs, 10000u);
      // 22 = an 8-byte header plus the 14-byte ATA Return descriptor (09 0c and twelve more
      // bytes).
      EXPECT_GE(request.senseRoom, 22u);  // descriptor sense with the ATA Return descriptor
    }
  }
}

// One exchange per case on a fresh device path. The test checks the BOOL, the last error, the
// number of SG_IO requests, and the reply area up to its last byte.
TEST_F(SatDriveTest, KernelAnswersDecideTheReplyAndTheLastError) {
  struct Case {
    const char* name;
    gate::SmartExchange exchange;
    std::function<KernelAnswer(const Bytes&)> respond;
    // In SCSI peripheral types, 0 is a disk and 5 a CD/DVD device; nullopt is a node whose type
    // could not be read.
    std::optional<int> peripheralType = 0;  // of the node, as sysfs tells it
    win::BOOL result = win::FALSE;
    win::BYTE ideError = 0, ataStatus = 0;
    win::DWORD lastError = kSentinelError;  // kSentinelError: left alone
    std::size_t requests = 1;
  };
  // always gives every CDB the same answer; with12 refuses the 16-byte form and gives the answer
  // only to the 12-byte one.
  auto always = [](KernelAnswer a) { return [a](const Bytes&) { return a; }; };
  auto with12 = [](KernelAnswer a) { return [a](const Bytes& cdb) { return cdb[0] == 0x85 ? InvalidOpcode() : a; }; };
  const auto E = gate::SmartExchange::Enable, D = gate::SmartExchange::ReadData, I = gate::SmartExchange::Identify,
             T = gate::SmartExchange::ReadThresholds;
  // Status 0x50 (DRDY, DSC) passes. 0x51 carries ERR (bit 0) and 0x70 carries DF (bit 5); either
  // fails with EIO even under RECOVERED ERROR 0x00/0x1D, and the registers are still reported.
  // Recovered sense without registers, deferred sense, unreadable sense and CHECK CONDITION
  // without sense all give EIO. Host 0x03 and driver 0x06 give ETIMEDOUT, host 0x01 gives ENODEV,
  // BUSY and RESERVATION CONFLICT give EBUSY, and any resid gives EIO. An ioctl errno passes
  // through unchanged.
  const Case cases[] = {
      {.name = "read data, clean", .exchange = D, .respond = always(Good()), .result = win::TRUE},
      {.name = "identify, clean", .exchange = I, .respond = always(Good()), .result = win::TRUE},
      {.name = "thresholds, clean", .exchange = T, .respond = always(Good()), .result = win::TRUE},
      {.name = "enable, recovered 0x1D, descriptor",
       .exchange = E,
       .respond = always(AtaReturn(0x01, 0x00, 0x1D, 0x00, 0x50)),
       .result = win::TRUE,
       .ataStatus = 0x50},
      {.name = "read data, recovered 0x1D, descriptor",
       .exchange = D,
       .respond = always(AtaReturn(0x01, 0x00, 0x1D, 0x00, 0x50)),
       .result = win::TRUE,
       .ataStatus = 0x50},
      {.name = "enable, recovered 0x1D, fixed (SAT layout)",
       .exchange = E,
       .respond = always(CheckCondition("f0 00 01 00 50 00 01 0a 00 01 4f c2 00 1d 00 00 00 00")),
       .result = win::TRUE,
       .ataStatus = 0x50},
      {.name = "enable, recovered 0x1D, but ERR (ABRT)",
       .exchange = E,
       .respond = always(AtaReturn(0x01, 0x00, 0x1D, 0x04, 0x51)),
       .ideError = 0x04,
       .ataStatus = 0x51,
       .lastError = EIO},
      {.name = "enable, recovered 0x1D, but DF",
       .exchange = E,
       .respond = always(AtaReturn(0x01, 0x00, 0x1D, 0x00, 0x70)),
       .ataStatus = 0x70,
       .lastError = EIO},
      {.name = "enable, recovered 0x1D without registers",
       .exchange = E,
       .respond = always(CheckCondition("72 01 00 1d 00 00 00 00")),
       .lastError = EIO},
      {.name = "read data, ATA ABRT, descriptor",
       .exchange = D,
       .respond = always(AtaReturn(0x0B, 0x00, 0x00, 0x04, 0x51)),
       .ideError = 0x04,
       .ataStatus = 0x51,
       .lastError = EIO},
      {.name = "read data, ATA ABRT, fixed (older libata layout)",
       .exchange = D,
       .respond = always(CheckCondition("70 00 0b 00 00 00 00 0a 04 41 00 01 00 00 00 00 00 00")),
       .ideError = 0x04,
       .ataStatus = 0x41,
       .lastError = EIO},
      {.name = "read data, ATA ABRT, fixed (SAT layout)",
       .exchange = D,
       .respond = always(CheckCondition("f0 00 0b 04 41 00 01 0a 00 01 4f c2 00 00 00 00 00 00")),
       .ideError = 0x04,
       .ataStatus = 0x41,
       .lastError = EIO},
      {.name = "read data, invalid opcode, disk: 12-byte form",
       .exchange = D,
       .respond = with12(Good()),
       .result = win::TRUE,
       .requests = 2},
      {.name = "enable, invalid opcode, disk: 12-byte form",
       .exchange = E,
       .respond = with12(AtaReturn(0x01, 0x00, 0x1D, 0x00, 0x50)),
       .result = win::TRUE,
       .ataStatus = 0x50,
       .requests = 2},
      {.name = "read data, invalid opcode, CD/DVD: never 0xA1",
       .exchange = D,
       .respond = with12(Good()),
       .peripheralType = 5,
       .lastError = EOPNOTSUPP},
      {.name = "read data, invalid opcode, type unknown: never 0xA1",
       .exchange = D,
       .respond = with12(Good()),
       .peripheralType = std::nullopt,
       .lastError = EOPNOTSUPP},
      {.name = "read data, invalid opcode twice",
       .exchange = D,
       .respond = always(InvalidOpcode()),
       .lastError = EOPNOTSUPP,
       .requests = 2},
      {.name = "read data, illegal request, invalid field: no retry",
       .exchange = D,
       .respond = always(CheckCondition("70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 00 00 00")),
       .lastError = EOPNOTSUPP},
      {.name = "read data, not ready",
       .exchange = D,
       .respond = always(CheckCondition("70 00 02 00 00 00 00 0a 00 00 00 00 04 02 00 00 00 00")),
       .lastError = EBUSY},
      {.name = "enable, deferred 0x1D",
       .exchange = E,
       .respond = always(CheckCondition("73 01 00 1d 00 00 00 0e 09 0c 00 00 00 01 00 01 00 4f 00 c2 a0 50")),
       .ataStatus = 0x50,
       .lastError = EIO},
      {.name = "deferred error, not ready",
       .exchange = D,
       .respond = always(CheckCondition("71 00 02 00 00 00 00 0a 00 00 00 00 04 02 00 00 00 00")),
       .lastError = EIO},
      {.name = "check condition without sense",
       .exchange = D,
       .respond = always({.scsiStatus = 0x02, .driverStatus = 0x08}),
       .lastError = EIO},
      {.name = "check condition, sense not readable",
       .exchange = D,
       .respond = always(CheckCondition("00 11 22 33 44 55 66 77")),
       .lastError = EIO},
      {.name = "host: timed out", .exchange = D, .respond = always({.hostStatus = 0x03}), .lastError = ETIMEDOUT},
      {.name = "host: no connect", .exchange = D, .respond = always({.hostStatus = 0x01}), .lastError = ENODEV},
      {.name = "host: error", .exchange = E, .respond = always({.hostStatus = 0x07}), .lastError = EIO},
      {.name = "driver: timeout", .exchange = D, .respond = always({.driverStatus = 0x06}), .lastError = ETIMEDOUT},
      {.name = "SCSI status BUSY", .exchange = D, .respond = always({.scsiStatus = 0x08}), .lastError = EBUSY},
      {.name = "SCSI status RESERVATION CONFLICT",
       .exchange = D,
       .respond = always({.scsiStatus = 0x18}),
       .lastError = EBUSY},
      {.name = "SCSI status COMMAND TERMINATED",
       .exchange = D,
       .respond = always({.scsiStatus = 0x22}),
       .lastError = EIO},
      {.name = "short transfer", .exchange = D, .respond = always({.resid = 12}), .lastError = EIO},
      {.name = "short transfer, identify", .exchange = I, .respond = always({.resid = 512}), .lastError = EIO},
      {.name = "ioctl EPERM", .exchange = D, .respond = always({.ioctlError = EPERM}), .lastError = EPERM},
      {.name = "ioctl EACCES", .exchange = E, .respond = always({.ioctlError = EACCES}), .lastError = EACCES},
      {.name = "ioctl ENOTTY (an NVMe node)",
       .exchange = I,
       .respond = always({.ioctlError = ENOTTY}),
       .lastError = ENOTTY},
  };
  // The sector every successful read returns; the reply's sector area must equal it byte for byte.
  kernel.data = PatternSector(0x31);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kernel.seen.clear();
    kernel.respond = c.respond;
    kernel.peripheralType = c.peripheralType;
    auto drive = sat::MakeSatDrive(kFakeFd, FreshPath(), memory);
    Block in = ModuleCommand(c.exchange, 0);
    ReplyArea out;
    // Preset so that a count left unwritten would show.
    win::DWORD returned = 0xFFFF;
    win::SetLastError(kSentinelError);
    corva_test::RecordedFaults faults;  // kept off the test's output
    const win::BOOL result = gate::RunExchange(*drive, "/dev/sdx", c.exchange, &in, out.bytes.data(), &returned);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(win::GetLastError(), c.lastError);
    EXPECT_EQ(kernel.seen.size(), c.requests);
    // Only a successful read brings a sector. A failure, or ENABLE, leaves BufferSize 0 and
    // returns the 16-byte head alone; otherwise 528 = 16 + 512 bytes are returned.
    const bool sector = c.result && c.exchange != gate::SmartExchange::Enable;
    EXPECT_EQ(out.BufferSize(), sector ? 512u : 0u);
    EXPECT_EQ(out.bytes[4], c.result ? 0 : win::SMART_IDE_ERROR);  // bDriverError
    EXPECT_EQ(out.bytes[5], c.ideError);
    EXPECT_EQ(out.bytes[6], c.ataStatus);
    EXPECT_EQ(returned, sector ? 528u : 16u);
    if (sector) {
      EXPECT_TRUE(std::equal(kernel.data.begin(), kernel.data.end(), out.bytes.begin() + 16));
    } else {
      EXPECT_TRUE(out.Untouched(16, 528)) << "sector area written";
    }
    // Nothing is written past the sector, even though the area is 3090 bytes.
    EXPECT_TRUE(out.Untouched(528, 3090)) << "beyond the sector";
  }
}

// The steps run in order on one SatMemory, each relying on what the earlier ones taught it about
// bridge.
TEST_F(SatDriveTest, TheTwelveByteFormIsRememberedPerDevice) {
  kernel.respond = [](const Bytes& cdb) { return cdb[0] == 0x85 ? InvalidOpcode() : Good(); };
  const std::string bridge = FreshPath(), other = FreshPath();
  std::array<win::BYTE, 512> sector{};
  // First open: 0x85 is refused and 0xA1 answered, so two requests, and the 12-byte form is learnt
  // for bridge.
  ASSERT_TRUE(Exchange(*sat::MakeSatDrive(kFakeFd, bridge, memory), gate::SmartExchange::Identify, sector).ok);
  ASSERT_EQ(kernel.seen.size(), 2u);

  // A later open of the same device (every refresh opens afresh) goes straight to 12 bytes.
  kernel.seen.clear();
  auto again = sat::MakeSatDrive(kFakeFd, bridge, memory);
  for (gate::SmartExchange e : {gate::SmartExchange::Enable, gate::SmartExchange::ReadData})
    Exchange(*again, e, sector);
  // Two exchanges, two requests: no 16-byte attempt precedes either.
  ASSERT_EQ(kernel.seen.size(), 2u);
  EXPECT_EQ(kernel.seen[0].cdb[0], 0xA1);
  EXPECT_EQ(kernel.seen[1].cdb[0], 0xA1);

  // Remembered or not, the 12-byte form goes only to a node that is a disk
  // now: an sg node's number passes on to whatever device comes next.
  kernel.seen.clear();
  kernel.peripheralType = 5;
  // A type-5 node gets only the 16-byte form; it is refused and no 0xA1 follows, hence one
  // request.
  Exchange(*sat::MakeSatDrive(kFakeFd, bridge, memory), gate::SmartExchange::ReadData, sector);
  ASSERT_EQ(kernel.seen.size(), 1u);
  EXPECT_EQ(kernel.seen[0].cdb[0], 0x85);
  // Back to a disk for the steps below.
  kernel.peripheralType = 0;

  // A device on the same node that refuses the 12-byte form is served the
  // 16-byte one again, from then on.
  kernel.seen.clear();
  kernel.respond = [](const Bytes& cdb) { return cdb[0] == 0xA1 ? InvalidOpcode() : Good(); };
  auto swapped = sat::MakeSatDrive(kFakeFd, bridge, memory);
  // First exchange: 0xA1 is refused, then 0x85 answered. The second goes straight to 0x85, three
  // requests in all.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(Exchange(*swapped, gate::SmartExchange::ReadData, sector).ok);
  ASSERT_EQ(kernel.seen.size(), 3u);
  EXPECT_EQ(kernel.seen[0].cdb[0], 0xA1);
  EXPECT_EQ(kernel.seen[1].cdb[0], 0x85);
  EXPECT_EQ(kernel.seen[2].cdb[0], 0x85);

  // A device that refuses both forms keeps being asked in the 16-byte one first.
  const std::string neither = FreshPath();
  kernel.respond = [](const Bytes&) { return InvalidOpcode(); };
  // On both opens the order is 0x85 then 0xA1, so a device refusing both forms is never learnt as
  // a 12-byte one.
  for (int open = 0; open < 2; ++open) {
    kernel.seen.clear();
    Exchange(*sat::MakeSatDrive(kFakeFd, neither, memory), gate::SmartExchange::ReadData, sector);
    ASSERT_EQ(kernel.seen.size(), 2u);
    EXPECT_EQ(kernel.seen[0].cdb[0], 0x85);
  }

  // Another device starts with the 16-byte form.
  kernel.respond = [](const Bytes& cdb) { return cdb[0] == 0x85 ? InvalidOpcode() : Good(); };
  kernel.seen.clear();
  Exchange(*sat::MakeSatDrive(kFakeFd, other, memory), gate::SmartExchange::ReadData, sector);
  // other shares no path with bridge, so nothing learnt there applies.
  EXPECT_EQ(kernel.seen.front().cdb[0], 0x85);
}

TEST_F(SatDriveTest, NamesOfOneDeviceNodeShareWhatWasLearnt) {
  // Two opens of one node under different names (as /dev/sda and a
  // /dev/disk/by-port link would be) are one device.
  const int first = open("/dev/zero", O_RDONLY), second = open("/dev/zero", O_RDONLY);
  // Two descriptors of /dev/zero stand for one node under two names; the drive must find them the
  // same although the paths differ.
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  kernel.respond = [](const Bytes& cdb) { return cdb[0] == 0x85 ? InvalidOpcode() : Good(); };
  std::array<win::BYTE, 512> sector{};
  Exchange(*sat::MakeSatDrive(first, "/dev/by-name-one", memory), gate::SmartExchange::Identify, sector);
  kernel.seen.clear();
  Exchange(*sat::MakeSatDrive(second, "/dev/by-name-two", memory), gate::SmartExchange::Identify, sector);
  // Closed before the assertions, which return early on failure and would otherwise leave the
  // descriptors open.
  close(first);
  close(second);
  // The second drive goes straight to 0xA1 with one request: what the first drive learnt reached
  // it through the node, not the name.
  ASSERT_EQ(kernel.seen.size(), 1u);
  EXPECT_EQ(kernel.seen[0].cdb[0], 0xA1);
}

TEST_F(SatDriveTest, MissingPrivilegeFailsEveryExchangeAndTheDriveSaysNothing) {
  kernel.respond = [](const Bytes&) { return KernelAnswer{.ioctlError = EPERM}; };
  const std::string sda = FreshPath();
  std::array<win::BYTE, 512> sector{};
  // Captures fault lines so the end can check that none was written.
  corva_test::RecordedFaults faults;
  auto drive = sat::MakeSatDrive(kFakeFd, sda, memory);
  for (gate::SmartExchange e :
       {gate::SmartExchange::Enable, gate::SmartExchange::Identify, gate::SmartExchange::ReadData}) {
    // The drive's own path is passed as the name, as the layer would pass it.
    const gate::AtaOutcome outcome = Exchange(*drive, e, sector, sda);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.systemError, EPERM);
  }
  // What a refusal leads to (sysfs, or a line saying what is missing) is the layer's to say.
  EXPECT_TRUE(faults.Take().empty());
}

// Unsealed sectors are still copied out unchanged. Two refreshes of one path, three exchanges
// each, must yield only two lines.
TEST_F(SatDriveTest, AWrongSmartChecksumIsPassedOnAndToldOncePerDevice) {
  const std::string path = FreshPath();
  kernel.data = PatternSector(0x42, /*sealed=*/false);
  corva_test::RecordedFaults faults;
  for (int refresh = 0; refresh < 2; ++refresh) {
    auto drive = sat::MakeSatDrive(kFakeFd, path, memory);
    for (gate::SmartExchange e :
         {gate::SmartExchange::Identify, gate::SmartExchange::ReadThresholds, gate::SmartExchange::ReadData}) {
      Block in = ModuleCommand(e, 0);
      ReplyArea out;
      ASSERT_TRUE(gate::RunExchange(*drive, path, e, &in, out.bytes.data(), nullptr));
      EXPECT_TRUE(std::equal(kernel.data.begin(), kernel.data.end(), out.bytes.begin() + 16));
    }
  }
  std::vector<std::string> lines = faults.Take();
  ASSERT_EQ(lines.size(), 2u) << "one line for each kind of sector, once for the drive";
  EXPECT_EQ(lines[0], corva_test::Prefix() + path +
                          ": SMART threshold sector has a wrong checksum; passed on as the drive sent it");
  EXPECT_EQ(lines[1],
            corva_test::Prefix() + path + ": SMART data sector has a wrong checksum; passed on as the drive sent it");

  // IDENTIFY has no SMART checksum, and a valid sector says nothing.
  const std::string quiet = FreshPath();
  std::array<win::BYTE, 512> sector{};
  // The unsealed sector is still loaded; IDENTIFY reads it without writing a line.
  Exchange(*sat::MakeSatDrive(kFakeFd, quiet, memory), gate::SmartExchange::Identify, sector, quiet);
  // Sealed now, so READ DATA finds a valid checksum.
  kernel.data = PatternSector(0x42);
  Exchange(*sat::MakeSatDrive(kFakeFd, quiet, memory), gate::SmartExchange::ReadData, sector, quiet);
  EXPECT_TRUE(faults.Take().empty());
}

// A single byte raised by one anywhere in the 512, checksum byte 511 included, must be caught; an
// untouched sealed sector must not be.
TEST_F(SatDriveTest, TheChecksumCountsEveryByte) {
  struct Case {
    const char* name;
    win::BYTE fill;
    std::size_t changed;  // this byte is one more than a valid sector has; 512: none
  };
  const Case cases[] = {{"valid, 0xFF throughout", 0xFF, 512}, {"valid, mixed", 0, 512},
                        {"first byte off", 0xFF, 0},           {"second byte off", 0xFF, 1},
                        {"eighth byte off", 0xC3, 7},          {"middle byte off", 0, 255},
                        {"last data byte off", 0xFF, 510},     {"checksum byte off", 0x7F, 511}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kernel.data = PatternSector(0);
    // fill 0 keeps the pattern sector for the mixed cases.
    if (c.fill) kernel.data.fill(c.fill);
    // Sealed by the plain byte-by-byte sum, not by the code's own: that is what is checked here.
    kernel.data[511] = static_cast<win::BYTE>(kernel.data[511] - corva_test::SumMod256(kernel.data));
    // Raising any one byte by one leaves the sum at 1 mod 256.
    if (c.changed < 512) ++kernel.data[c.changed];
    std::array<win::BYTE, 512> sector{};
    corva_test::RecordedFaults faults;
    Exchange(*sat::MakeSatDrive(kFakeFd, FreshPath(), memory), gate::SmartExchange::ReadData, sector);
    // Each case uses a fresh path, so the once-per-device rule cannot hide a line: a line appears
    // exactly when a byte was raised.
    EXPECT_EQ(faults.Take().empty(), c.changed == 512);
  }
}

}  // namespace
