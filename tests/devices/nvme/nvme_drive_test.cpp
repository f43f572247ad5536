// The NVMe drive seen from both ends: which admin commands reach the kernel for
// the module's exchanges (each at most once per drive), and what a
// DeviceIoControl caller finds in its reply area and in GetLastError.
#include "devices/nvme/nvme_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "devices/sectors/drive_facts.h"
#include "tests/devices/nvme/fake_nvme_transport.h"
#include "tests/devices/nvme/nvme_replies.h"
#include "tests/support/command_blocks.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/recorded_faults.h"
#include "win/win_device.h"

namespace {

using corva_test::AdminAnswer;
using corva_test::Block;
using corva_test::FakeNvmeTransport;
using corva_test::FakeSysfs;
using corva_test::HealthLogReply;
using corva_test::IdentifyControllerReply;
using corva_test::kOpcodeGetLogPage;
using corva_test::kOpcodeIdentify;
using corva_test::ModuleCommand;
using corva_test::RecordedFaults;

// A descriptor number the fake never opens; CountOf filters on it, so only this drive's commands
// are counted.
constexpr int kFakeFd = 4321;
constexpr const char* kPath = "/dev/disk/by-id/nvme-test";

// The outcome of one exchange. error holds GetLastError only when the call failed, and sector
// holds the 512 bytes found at offset 16 of the reply area.
struct Result {
  bool ok = false;
  int error = 0;
  sectors::SectorBytes sector{};
};

// One exchange through the gate, as the layer sends it for slot 0.
Result Exchange(gate::AtaDrive& drive, gate::SmartExchange exchange) {
  Block in = ModuleCommand(exchange, 0);
  std::array<win::BYTE, 3090> out{};
  // Cleared first so that an error left by an earlier exchange cannot pass as this one's.
  win::SetLastError(0);
  Result r;
  r.ok = gate::RunExchange(drive, kPath, exchange, &in, out.data(), nullptr) != win::FALSE;
  r.error = r.ok ? 0 : static_cast<int>(win::GetLastError());
  // Copied even when the exchange failed; the failure tests look only at ok and error.
  std::copy_n(out.begin() + 16, win::kSectorSize, r.sector.begin());
  return r;
}

// The texts of an IDENTIFY sector: two characters per word, the first in the high byte.
std::string AtaText(const sectors::SectorBytes& s, int firstWord, int words) {
  std::string text;
  for (int i = firstWord; i < firstWord + words; ++i) {
    text += static_cast<char>(s[2 * i + 1]);
    text += static_cast<char>(s[2 * i]);
  }
  return text;
}

// Reads bytes 200 to 207 as one little-endian number. The loop starts at byte 207, so it ends up
// most significant after seven shifts of 8 bits.
std::uint64_t Words100To103(const sectors::SectorBytes& s) {
  std::uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = n << 8 | s[200 + i];
  return n;
}

class NvmeDriveTest : public ::testing::Test {
 protected:
  // By default the node is a namespace of itself. The sysfs root is the fake tree, where the
  // namespace size is read.
  std::unique_ptr<gate::AtaDrive> Drive(nvme::NvmeNode node = {"nvme0n1", "nvme0n1"}) {
    return nvme::MakeNvmeDrive(kFakeFd, kPath, std::move(node), sys.Root());
  }

  // Answers as a healthy controller: its Identify, its log.
  void Answer(const std::vector<std::uint8_t>& identify, const std::vector<std::uint8_t>& log) {
    // Identify gets the identify reply; every other opcode gets the log.
    kernel.respond = [identify, log](const nvme_admin_cmd& c) {
      return AdminAnswer{c.opcode == kOpcodeIdentify ? identify : log, 0};
    };
  }

  FakeSysfs sys;
  FakeNvmeTransport kernel;
  // Declared after kernel, which it points at, so the fake outlives the guard.
  nvme::ScopedNvmeTransport kernelGuard{kernel};
  RecordedFaults faults;
};

TEST_F(NvmeDriveTest, IdentifyHoldsTheControllerTextsAndTheNamespaceSize) {
  struct Case {
    const char* name;
    std::string model, serial, firmware;
    nvme::NvmeNode node;
    // std::nullopt means no size file at all, which must yield 0 sectors.
    std::optional<std::string> sizeFile;  // of nvme0n1
    std::uint64_t sectors;
  };
  const Case cases[] = {
      {.name = "full-width texts",
       .model = "Samsung SSD 980 PRO with Heatsink 2TB X",
       .serial = "S6WRNS0W123456789ABC",
       .firmware = "5B2QGXA7",
       .node = {"nvme0n1", "nvme0n1"},
       .sizeFile = "3907029168\n",
       .sectors = 3907029168},
      {.name = "blank-padded texts, controller node",
       .model = "QEMU NVMe Ctrl",
       .serial = "deadbeef",
       .firmware = "8.0.0",
       .node = {"nvme0", "nvme0n1"},
       .sizeFile = "2097152\n",
       .sectors = 2097152},
      {.name = "controller without its first namespace",
       .model = "WD_BLACK SN850X 1000GB",
       .serial = "22334455",
       .firmware = "620311WD",
       .node = {"nvme0", "nvme0n1"},
       .sizeFile = std::nullopt,
       .sectors = 0},
      {.name = "beyond 48 bits",
       .model = "Huge",
       .serial = "1",
       .firmware = "1",
       .node = {"nvme0n1", "nvme0n1"},
       .sizeFile = "1152921504606846976\n",
       .sectors = sectors::kLargestRaw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs before each case so that a size file from the previous case cannot answer the case that
    // has none.
    sys.RemoveSizes();
    if (c.sizeFile) sys.Size("nvme0n1", *c.sizeFile);
    Answer(IdentifyControllerReply(c.model, c.serial, c.firmware), HealthLogReply(300));
    auto drive = Drive(c.node);
    const Result r = Exchange(*drive, gate::SmartExchange::Identify);
    ASSERT_TRUE(r.ok) << r.error;

    auto padded = [](std::string text, std::size_t width) { return text.append(width - text.size(), ' '); };
    EXPECT_EQ(AtaText(r.sector, 27, 20), padded(c.model, 40));
    EXPECT_EQ(AtaText(r.sector, 10, 10), padded(c.serial, 20));
    EXPECT_EQ(AtaText(r.sector, 23, 4), padded(c.firmware, 8));
    EXPECT_EQ(Words100To103(r.sector), c.sectors);
    // The one synthesis every source goes through made it.
    sectors::DriveFacts facts;
    facts.model = padded(c.model, 40);
    facts.serial = padded(c.serial, 20);
    facts.firmware = padded(c.firmware, 8);
    facts.sectors = c.sectors;
    // The expected sector is built by SynthesizeSectors from the same facts, so the NVMe path must
    // feed that synthesis and not build its own sector.
    const sectors::SectorsReading expected = sectors::SynthesizeSectors(facts);
    ASSERT_TRUE(expected.image) << expected.fault;
    EXPECT_EQ(r.sector, expected.image->identify);
    EXPECT_EQ(kernel.CountOf(kOpcodeGetLogPage, kFakeFd), 0u) << "IDENTIFY needs no health log";
  }
}

TEST_F(NvmeDriveTest, NulPaddedTextsReadAsBlankPadded) {
  std::vector<std::uint8_t> identify = IdentifyControllerReply("Model", "Serial", "Fw");
  // Bytes 24 to 63 of Identify Controller hold the model. Zeroing from byte 29, just past "Model",
  // turns its blank padding into NULs.
  std::fill(identify.begin() + 24 + 5, identify.begin() + 64, 0);
  Answer(identify, HealthLogReply(300));
  auto drive = Drive();
  const Result r = Exchange(*drive, gate::SmartExchange::Identify);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(AtaText(r.sector, 27, 20), "Model" + std::string(35, ' '));
}

TEST_F(NvmeDriveTest, EachAdminCommandGoesOutOnceForTheDriveLife) {
  const std::vector<std::uint8_t> log = HealthLogReply(318, 0x1'0000'0002, 12);
  Answer(IdentifyControllerReply("M", "S", "F"), log);
  auto drive = Drive();

  // ENABLE touches neither command, so nothing reaches the kernel yet.
  EXPECT_TRUE(Exchange(*drive, gate::SmartExchange::Enable).ok);
  EXPECT_TRUE(kernel.seen.empty()) << "ENABLE needs no I/O";

  // ReadThresholds and ReadData share one health log, and Identify is asked twice. Two commands in
  // all means each answer is kept for the drive's life.
  const Result thresholds = Exchange(*drive, gate::SmartExchange::ReadThresholds);
  const Result data = Exchange(*drive, gate::SmartExchange::ReadData);
  const Result again = Exchange(*drive, gate::SmartExchange::ReadData);
  EXPECT_TRUE(Exchange(*drive, gate::SmartExchange::Identify).ok);
  EXPECT_TRUE(Exchange(*drive, gate::SmartExchange::Identify).ok);
  ASSERT_TRUE(thresholds.ok && data.ok && again.ok);

  EXPECT_EQ(kernel.seen.size(), 2u);
  EXPECT_EQ(kernel.CountOf(kOpcodeIdentify, kFakeFd), 1u);
  EXPECT_EQ(kernel.CountOf(kOpcodeGetLogPage, kFakeFd), 1u);

  sectors::DriveFacts facts;
  // The expected data and thresholds sectors come from the same 512-byte log through
  // NvmeHealthAttributes.
  facts.attributes = sectors::NvmeHealthAttributes(std::span<const std::uint8_t, 512>(log.data(), 512));
  const sectors::SectorsReading expected = sectors::SynthesizeSectors(facts);
  ASSERT_TRUE(expected.image) << expected.fault;
  EXPECT_EQ(data.sector, expected.image->data);
  EXPECT_EQ(again.sector, expected.image->data);
  EXPECT_EQ(thresholds.sector, expected.image->thresholds);
  EXPECT_TRUE(faults.Take().empty());
}

TEST_F(NvmeDriveTest, AFailedCommandFailsEveryExchangeThatNeedsItAndIsNotSentAgain) {
  struct Case {
    const char* name;
    int ioctlResult;
    int error;
  };
  const Case cases[] = {
      {.name = "no privilege", .ioctlResult = -EACCES, .error = EACCES},
      {.name = "not permitted", .ioctlResult = -EPERM, .error = EPERM},
      {.name = "NVMe status", .ioctlResult = 0x4002, .error = EIO},
      {.name = "no NVMe ioctl", .ioctlResult = -ENOTTY, .error = ENOTTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Separate from the fixture's faults, so each case starts with no drive already reported.
    RecordedFaults fresh;  // the reporter's once-per-drive memory, fresh for each case
    kernel.seen.clear();
    // No data is returned, so the fake copies nothing and only the result matters.
    kernel.respond = [&](const nvme_admin_cmd&) { return AdminAnswer{{}, c.ioctlResult}; };
    // Two refreshes: a fresh drive each time, as the layer opens them.
    for (int refresh = 0; refresh < 2; ++refresh) {
      // A new drive for each refresh: the total of two per opcode means one per drive, even though
      // each drive asks for Identify twice.
      auto drive = Drive();
      EXPECT_TRUE(Exchange(*drive, gate::SmartExchange::Enable).ok);
      // Identify twice and ReadThresholds before ReadData: after a failure, neither a repeated
      // Identify nor the second user of the log sends anything again.
      for (const gate::SmartExchange exchange : {gate::SmartExchange::Identify, gate::SmartExchange::ReadThresholds,
                                                 gate::SmartExchange::Identify, gate::SmartExchange::ReadData}) {
        const Result r = Exchange(*drive, exchange);
        EXPECT_FALSE(r.ok);
        // The errno cases come back negated; the NVMe status 0x4002 comes back as EIO.
        EXPECT_EQ(r.error, c.error);
      }
    }
    EXPECT_EQ(kernel.CountOf(kOpcodeIdentify, kFakeFd), 2u) << "one per refresh";
    EXPECT_EQ(kernel.CountOf(kOpcodeGetLogPage, kFakeFd), 2u) << "one per refresh";

    // What a refusal leads to is the layer's to say (NvmeLayerTest); the drive says nothing.
    EXPECT_TRUE(fresh.Take().empty());
  }
}

}  // namespace
