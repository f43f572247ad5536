// The two admin commands exactly as the kernel receives them, and how each kind
// of answer (the ioctl's errno, an NVMe status, success) comes back.
#include "devices/nvme/nvme_admin.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "tests/devices/nvme/fake_nvme_transport.h"

namespace {

using corva_test::AdminAnswer;
using corva_test::FakeNvmeTransport;

// An arbitrary descriptor number that is never opened; the fake transport only records it, so the
// tests can check that it reaches the kernel unchanged.
constexpr int kFakeFd = 77;

// kernelGuard is built from kernel, so kernel must be declared first: members are constructed in
// declaration order and destroyed in reverse, so the fake outlives the guard that points at it.
class NvmeAdminTest : public ::testing::Test {
 protected:
  FakeNvmeTransport kernel;
  nvme::ScopedNvmeTransport kernelGuard{kernel};
};

// The fields each command is expected to carry; every other field of nvme_admin_cmd must go out as
// zero.
struct CommandCase {
  const char* name;
  nvme::NvmeAdminCommand command;
  std::uint8_t opcode;
  std::uint32_t nsid;
  std::uint32_t cdw10;
  std::uint32_t dataLength;
};

TEST_F(NvmeAdminTest, EachCommandGoesOutWithExactlyItsFields) {
  const CommandCase cases[] = {
      {.name = "Identify Controller",
       .command = nvme::NvmeAdminCommand::IdentifyController,
       .opcode = 0x06,
       .nsid = 0,
       .cdw10 = 0x00000001,
       .dataLength = 4096},
      // LID 2, NUMDL = 512 / 4 - 1 = 127 in bits 16 and up.
      {.name = "SMART / Health log",
       .command = nvme::NvmeAdminCommand::SmartHealthLog,
       .opcode = 0x02,
       .nsid = 0xFFFFFFFF,
       .cdw10 = 0x007F0002,
       .dataLength = 512},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so that a size of one counts only this case's command.
    kernel.seen.clear();
    // Sized by ReplyLength so RunAdminCommand accepts it; the next test shows that any other
    // length is refused.
    std::vector<std::uint8_t> reply(nvme::ReplyLength(c.command));
    EXPECT_EQ(nvme::RunAdminCommand(kFakeFd, c.command, reply), 0);
    ASSERT_EQ(kernel.seen.size(), 1u);
    const nvme_admin_cmd& sent = kernel.seen[0].command;
    EXPECT_EQ(kernel.seen[0].fd, kFakeFd);
    EXPECT_EQ(sent.opcode, c.opcode);
    EXPECT_EQ(sent.flags, 0);
    EXPECT_EQ(sent.nsid, c.nsid);
    EXPECT_EQ(sent.cdw2, 0u);
    EXPECT_EQ(sent.cdw3, 0u);
    EXPECT_EQ(sent.metadata, 0u);
    EXPECT_EQ(sent.metadata_len, 0u);
    // The command must point at the caller's own buffer, so the fake's memcpy writes straight into
    // reply.
    EXPECT_EQ(sent.addr, reinterpret_cast<std::uintptr_t>(reply.data()));
    EXPECT_EQ(sent.data_len, c.dataLength);
    EXPECT_EQ(sent.cdw10, c.cdw10);
    EXPECT_EQ(sent.cdw11, 0u);
    EXPECT_EQ(sent.cdw12, 0u);
    EXPECT_EQ(sent.cdw13, 0u);
    EXPECT_EQ(sent.cdw14, 0u);
    EXPECT_EQ(sent.cdw15, 0u);
    EXPECT_EQ(sent.timeout_ms, 10000u) << "the same bound as an SG_IO command";
  }
}

// For each command, a buffer one byte short, one byte long, or empty (511, 513 or 0 for the health
// log) yields EINVAL, and the kernel is never reached.
TEST_F(NvmeAdminTest, ABufferOfAnotherLengthSendsNothing) {
  for (const nvme::NvmeAdminCommand command :
       {nvme::NvmeAdminCommand::IdentifyController, nvme::NvmeAdminCommand::SmartHealthLog}) {
    for (const std::size_t length : {nvme::ReplyLength(command) - 1, nvme::ReplyLength(command) + 1, std::size_t{0}}) {
      std::vector<std::uint8_t> reply(length);
      EXPECT_EQ(nvme::RunAdminCommand(kFakeFd, command, reply), EINVAL) << length;
    }
  }
  EXPECT_TRUE(kernel.seen.empty());
}

// A negative ioctl result comes back as its errno. A positive one is an NVMe completion status and
// comes back as EIO, whatever the status.
TEST_F(NvmeAdminTest, TheAnswerBecomesTheResult) {
  struct Case {
    const char* name;
    int ioctlResult;
    int expected;
  };
  const Case cases[] = {
      {.name = "completed", .ioctlResult = 0, .expected = 0},
      {.name = "no privilege", .ioctlResult = -EACCES, .expected = EACCES},
      {.name = "not permitted", .ioctlResult = -EPERM, .expected = EPERM},
      {.name = "no NVMe node", .ioctlResult = -ENOTTY, .expected = ENOTTY},
      {.name = "timed out", .ioctlResult = -ETIMEDOUT, .expected = ETIMEDOUT},
      // Generic status: invalid field in command, do not retry.
      {.name = "NVMe status, invalid field", .ioctlResult = 0x4002, .expected = EIO},
      // Command specific status: invalid log page.
      {.name = "NVMe status, invalid log page", .ioctlResult = 0x0109, .expected = EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 0xA5 pattern and the zeroed reply differ, so a copy is visible. The fake copies only
    // when the result is 0, so the buffer is compared only in that case.
    const std::vector<std::uint8_t> sent(512, 0xA5);
    // Captures c and sent by reference and is replaced on each pass. Each lambda is used only
    // within the pass that created it.
    kernel.respond = [&](const nvme_admin_cmd&) { return AdminAnswer{sent, c.ioctlResult}; };
    std::vector<std::uint8_t> reply(512, 0);
    EXPECT_EQ(nvme::RunAdminCommand(kFakeFd, nvme::NvmeAdminCommand::SmartHealthLog, reply), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(reply, sent) << "the controller's data lands in the caller's buffer";
    }
  }
}

}  // namespace
