// One SCSI command through the SG_IO seam: the request the kernel gets, and
// what the host, driver and SCSI status and the sense make of its answer.
#include "devices/sgio/scsi_command.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>

#include "devices/sgio/sg_io.h"
#include "tests/devices/sgio/fake_sg_transport.h"
#include "tests/devices/sgio/hex.h"

namespace {

using corva_test::Bytes;
using corva_test::FakeSgTransport;
using corva_test::Hex;
using corva_test::KernelAnswer;

constexpr int kFakeFd = 77;

// Installs the fake kernel for each test and removes it when the test ends.
class ScsiCommandTest : public ::testing::Test {
 protected:
  FakeSgTransport kernel;
  sgio::ScopedSgTransport guard{kernel};
};

TEST_F(ScsiCommandTest, TheKernelGetsTheCdbTheBufferAndTheLimits) {
  const Bytes logSense = Hex("4d 00 4d 00 00 00 00 02 00 00");  // a SAS disk's temperature page
  std::array<std::uint8_t, 512> data{};
  // Filled with 0x5A so that an equal `data` below proves the fake's bytes were copied into the
  // caller's buffer.
  kernel.data.fill(0x5A);
  const sgio::ScsiReply read = sgio::RunScsiCommand(kFakeFd, {.cdb = logSense, .dataIn = data, .timeoutMs = 3000});
  const Bytes testUnitReady = Hex("00 00 00 00 00 00");
  // An empty dataIn must become a non-data request with no buffer. Without a timeout it gets 10000
  // ms.
  const sgio::ScsiReply none = sgio::RunScsiCommand(kFakeFd, {.cdb = testUnitReady, .dataIn = {}});

  ASSERT_EQ(kernel.seen.size(), 2u);
  EXPECT_EQ(kernel.seen[0].fd, kFakeFd);
  EXPECT_EQ(kernel.seen[0].cdb, logSense);
  EXPECT_EQ(kernel.seen[0].direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(kernel.seen[0].dxferLength, 512u);
  EXPECT_EQ(kernel.seen[0].timeoutMs, 3000u);
  EXPECT_GE(kernel.seen[0].senseRoom, 22u);  // descriptor sense with a 14-byte descriptor
  EXPECT_EQ(data, kernel.data);
  EXPECT_EQ(kernel.seen[1].cdb, testUnitReady);
  EXPECT_EQ(kernel.seen[1].direction, SG_DXFER_NONE);
  EXPECT_FALSE(kernel.seen[1].hasDataBuffer);
  EXPECT_EQ(kernel.seen[1].timeoutMs, 10000u);
  for (const sgio::ScsiReply& reply : {read, none}) {
    EXPECT_EQ(reply.systemError, 0);
    EXPECT_FALSE(reply.checkCondition);
    EXPECT_FALSE(reply.sense.has_value());
    EXPECT_EQ(reply.missing, 0u);
  }
}

TEST_F(ScsiCommandTest, StatusesAndSenseBecomeOneOutcome) {
  struct Case {
    const char* name;
    KernelAnswer answer;
    int systemError = 0;
    bool checkCondition = false;
    int key = -1;  // of the sense returned; -1: none
    std::size_t missing = 0;
  };
  const Bytes notReady = Hex("70 00 02 00 00 00 00 0a 00 00 00 00 04 02 00 00 00 00");
  // A residue larger than the buffer reports only the 512 bytes the buffer had. Status 0x03 still
  // counts as CHECK CONDITION, so its low bit is ignored. CHECK CONDITION without readable sense
  // becomes EIO. A host error wins over present sense. BUSY, RESERVATION CONFLICT and TASK SET
  // FULL all give EBUSY.
  const Case cases[] = {
      {"good", {}},
      {"good, with sense", {.sense = Hex("72 01 00 1d 00 00 00 00")}, 0, false, 1},
      {"good, short transfer", {.resid = 12}, 0, false, -1, 12},
      {"good, residue beyond the buffer", {.resid = 4096}, 0, false, -1, 512},
      {"check condition", {.scsiStatus = 0x02, .driverStatus = 0x08, .sense = notReady}, 0, true, 2},
      {"check condition, masked bits ignored",
       {.scsiStatus = 0x03, .driverStatus = 0x08, .sense = notReady},
       0,
       true,
       2},
      {"check condition without sense", {.scsiStatus = 0x02, .driverStatus = 0x08}, EIO},
      {"check condition, sense not readable",
       {.scsiStatus = 0x02, .driverStatus = 0x08, .sense = Hex("00 11 22 33 44 55 66 77")},
       EIO},
      {"BUSY", {.scsiStatus = 0x08}, EBUSY},
      {"RESERVATION CONFLICT", {.scsiStatus = 0x18}, EBUSY},
      {"TASK SET FULL", {.scsiStatus = 0x28}, EBUSY},
      {"COMMAND TERMINATED", {.scsiStatus = 0x22}, EIO},
      {"host: no connect", {.hostStatus = 0x01}, ENODEV},
      {"host: bus busy", {.hostStatus = 0x02}, EBUSY},
      {"host: timed out", {.hostStatus = 0x03}, ETIMEDOUT},
      {"host: bad target", {.hostStatus = 0x04}, ENODEV},
      {"host: error, before the sense", {.scsiStatus = 0x02, .hostStatus = 0x07, .sense = notReady}, EIO},
      {"driver: timeout", {.driverStatus = 0x06}, ETIMEDOUT},
      {"driver: error", {.driverStatus = 0x04}, EIO},
      {"ioctl EPERM", {.ioctlError = EPERM}, EPERM},
      {"ioctl ENOTTY", {.ioctlError = ENOTTY}, ENOTTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Captures the case by reference; the lambda is used only within this iteration.
    kernel.respond = [&c](const Bytes&) { return c.answer; };
    std::array<std::uint8_t, 512> data{};
    const Bytes cdb = Hex("4d 00 4d 00 00 00 00 02 00 00");
    const sgio::ScsiReply reply = sgio::RunScsiCommand(kFakeFd, {.cdb = cdb, .dataIn = data});
    EXPECT_EQ(reply.systemError, c.systemError);
    // When a system error is reported, the other fields carry no promise and are not checked.
    if (c.systemError) continue;
    EXPECT_EQ(reply.checkCondition, c.checkCondition);
    ASSERT_EQ(reply.sense.has_value(), c.key >= 0);
    if (reply.sense) {
      EXPECT_EQ(reply.sense->key, c.key);
    }
    EXPECT_EQ(reply.missing, c.missing);
  }
}

}  // namespace
