// The privileged probe run in-process against a scratch sysfs and /dev: which
// arguments it refuses before opening anything but sysfs, and the record it
// writes for a SATA and an NVMe drive behind fake kernels.
#include "probe/probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "devices/nvme/nvme_io.h"
#include "devices/probe/probe_record.h"
#include "tests/devices/nvme/fake_nvme_transport.h"
#include "tests/devices/nvme/nvme_replies.h"
#include "tests/devices/sgio/fake_sg_transport.h"
#include "tests/devices/sgio/hex.h"
#include "tests/support/recorded_faults.h"

namespace {

using platform::probe::DriveKind;
using platform::probe::Record;

struct stat Node(mode_t type, unsigned major, unsigned minor) {
  struct stat st {};
  st.st_mode = type | 0660;
  st.st_rdev = makedev(major, minor);
  return st;
}

// A sector whose bytes tell `seed` apart and whose SMART checksum is right.
std::array<std::uint8_t, 512> Sector(std::uint8_t seed) {
  std::array<std::uint8_t, 512> s{};
  unsigned sum = 0;
  for (std::size_t i = 0; i < 511; ++i) sum += s[i] = static_cast<std::uint8_t>(seed * 7 + i);
  s[511] = static_cast<std::uint8_t>(256 - sum % 256);
  return s;
}

class ProbeTest : public testing::Test {
 protected:
  ProbeTest() {
    std::string pattern = testing::TempDir() + "corva-probe-XXXXXX";
    if (mkdtemp(pattern.data())) root_ = pattern;
    options.sysRoot = root_ + "/sys";
    options.devDir = root_ + "/dev";
    std::filesystem::create_directories(options.devDir);
    options.open = [this](const char* path, int flags) {
      opened.push_back(path);
      if (std::string(path).rfind(options.devDir + "/", 0) != 0) return ::open(path, flags);
      // A node the test made up: /dev/null's descriptor stands for it.
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (const auto it = nodes.find(path); it != nodes.end()) fdNodes[fd] = it->second;
      return fd;
    };
    options.lstat = [this](const char* path, struct stat* st) {
      if (const auto it = nodes.find(path); it != nodes.end()) {
        *st = it->second;
        return 0;
      }
      return ::lstat(path, st);
    };
    options.fstat = [this](int fd, struct stat* st) {
      if (const auto it = fdNodes.find(fd); it != fdNodes.end()) {
        *st = it->second;
        return 0;
      }
      return ::fstat(fd, st);
    };
    options.narrowPrivilege = [this](int capability) {
      narrowed.push_back(capability);
      return narrowError;
    };
    options.dropPrivilege = [this] {
      writtenBeforeDrop = Output().size();
      ++drops;
      return dropError;
    };
    out = ::memfd_create("record", MFD_CLOEXEC);
  }
  ~ProbeTest() override {
    ::close(out);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // /sys/block/NAME with its "M:m".
  void Disk(const std::string& name, unsigned major, unsigned minor) {
    const std::string dir = options.sysRoot + "/block/" + name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/dev") << major << ":" << minor << "\n";
  }
  void DevNode(const std::string& name, const struct stat& st) { nodes[options.devDir + "/" + name] = st; }

  int Run(std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>("corva-probe")};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return probe::RunProbe(options, static_cast<int>(argv.size() - 1), argv.data(), out);
  }

  std::vector<std::uint8_t> Output() const {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(::lseek(out, 0, SEEK_END)));
    if (!bytes.empty()) {
      EXPECT_EQ(::pread(out, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    return bytes;
  }

  Record WrittenRecord() const {
    const std::vector<std::uint8_t> bytes = Output();
    Record record;
    EXPECT_EQ(bytes.size(), sizeof record);
    if (bytes.size() == sizeof record) std::memcpy(static_cast<void*>(&record), bytes.data(), sizeof record);
    return record;
  }

  void ExpectOnlySysfsAndNode(const std::string& node) const {
    for (const std::string& path : opened)
      EXPECT_TRUE(path.rfind(options.sysRoot + "/", 0) == 0 || path == node) << path;
  }

  std::string root_;
  probe::ProbeOptions options;
  std::map<std::string, struct stat> nodes;
  std::map<int, struct stat> fdNodes;
  std::vector<std::string> opened;
  int out = -1;
  int drops = 0;
  int dropError = 0;
  std::vector<int> narrowed;
  int narrowError = 0;
  std::size_t writtenBeforeDrop = 0;
  corva_test::RecordedFaults faults;
};

struct Refusal {
  const char* what;
  std::vector<std::string> args;
  const char* says;
};

TEST_F(ProbeTest, RefusesEverythingButOneWholeDiskNodeOpeningNothingButSysfs) {
  Disk("sda", 8, 0);
  DevNode("sda", Node(S_IFBLK, 8, 0));
  std::filesystem::create_directories(options.sysRoot + "/block/sda/sda1");
  std::ofstream(options.sysRoot + "/block/sda/sda1/partition") << "1\n";
  Disk("loop0", 7, 0);
  DevNode("loop0", Node(S_IFBLK, 7, 0));
  Disk("sr0", 11, 0);
  DevNode("sr0", Node(S_IFBLK, 11, 0));
  Disk("sdb", 8, 16);
  std::ofstream(options.devDir + "/sdb") << "a regular file\n";
  Disk("sdc", 8, 32);
  std::filesystem::create_symlink(options.devDir + "/sda", options.devDir + "/sdc");
  Disk("sdd", 8, 48);
  DevNode("sdd", Node(S_IFCHR, 8, 48));
  Disk("sde", 8, 64);
  DevNode("sde", Node(S_IFBLK, 8, 0));                                       // another disk's number
  Disk("sdf", 8, 80);                                                        // listed, but no node
  std::filesystem::create_directories(options.sysRoot + "/block/sdg/sdg1");  // a disk that tells no number

  const std::vector<Refusal> table{
      {.what = "no name", .args = {}, .says = "exactly one"},
      {.what = "several names", .args = {"sda", "sdb"}, .says = "exactly one"},
      {.what = "only the switch", .args = {"--skip-standby"}, .says = "exactly one"},
      {.what = "the switch after the name", .args = {"sda", "--skip-standby"}, .says = "exactly one"},
      {.what = "the switch twice", .args = {"--skip-standby", "--skip-standby"}, .says = "no path"},
      {.what = "empty name", .args = {""}, .says = "empty"},
      {.what = "over-long name", .args = {std::string(33, 'a')}, .says = "too long"},
      {.what = "absolute path", .args = {"/dev/sda"}, .says = "no path"},
      {.what = "relative path", .args = {"dev/sda"}, .says = "no path"},
      {.what = "dot dot", .args = {".."}, .says = "no path"},
      {.what = "dot dot inside", .args = {"sda/../sda"}, .says = "no path"},
      {.what = "upper case", .args = {"SDA"}, .says = "no path"},
      {.what = "partition", .args = {"sda1"}, .says = "not a whole disk listed"},
      {.what = "loop device", .args = {"loop0"}, .says = "not a drive Corva reads"},
      {.what = "optical drive", .args = {"sr0"}, .says = "not a drive Corva reads"},
      {.what = "device-mapper", .args = {"dm-0"}, .says = "no path"},
      {.what = "regular file", .args = {"sdb"}, .says = "not the block device"},
      {.what = "symlink in /dev", .args = {"sdc"}, .says = "not the block device"},
      {.what = "char device", .args = {"sdd"}, .says = "not the block device"},
      {.what = "another disk's node", .args = {"sde"}, .says = "not the block device"},
      {.what = "listed without a node", .args = {"sdf"}, .says = "is missing"},
      {.what = "no device number", .args = {"sdg"}, .says = "no device number"},
      {.what = "missing name", .args = {"sdz"}, .says = "not a whole disk listed"},
  };
  corva_test::FakeSgTransport kernel;
  platform::ScopedSgTransport useKernel(kernel);
  for (const Refusal& refusal : table) {
    SCOPED_TRACE(refusal.what);
    opened.clear();
    EXPECT_EQ(Run(refusal.args), probe::kRefused);
    const std::vector<std::string> lines = faults.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(refusal.says), std::string::npos) << lines[0];
    for (const std::string& path : opened) EXPECT_EQ(path.rfind(options.sysRoot + "/", 0), 0u) << path;
    EXPECT_TRUE(Output().empty());
    EXPECT_EQ(drops, 0);
  }
  EXPECT_TRUE(kernel.seen.empty());
}

TEST_F(ProbeTest, ASataDriveGivesTheFourSectorsInOneCheckedRecordAfterDroppingPrivilege) {
  Disk("sda", 8, 0);
  DevNode("sda", Node(S_IFBLK, 8, 0));
  corva_test::FakeSgTransport kernel;
  platform::ScopedSgTransport useKernel(kernel);
  kernel.respond = [&kernel](const corva_test::Bytes& cdb) {
    corva_test::KernelAnswer a;
    if (cdb[2] & 0x20) {  // ENABLE, with CK_COND
      a.scsiStatus = 0x02;
      a.driverStatus = 0x08;
      a.sense = corva_test::Hex("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 01 00 01 00 4f 00 c2 a0 50");
    }
    kernel.data = Sector(cdb[14] == 0xEC ? 1 : cdb[4]);  // IDENTIFY, or by SMART feature
    if (cdb[4] == 0xD0) a.ioctlError = EPERM;            // READ DATA refused
    return a;
  };

  ASSERT_EQ(Run({"sda"}), probe::kWritten);

  const Record record = WrittenRecord();
  EXPECT_EQ(record.magic, platform::probe::kMagic);
  EXPECT_EQ(record.version, platform::probe::kVersion);
  EXPECT_EQ(record.kind, DriveKind::Ata);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
  EXPECT_EQ(record.checksum, platform::probe::RecordChecksum({bytes, offsetof(Record, checksum)}));
  EXPECT_EQ(record.results[0].ok, 1);
  EXPECT_EQ(record.results[0].status, 0x50);
  EXPECT_EQ(record.results[1].ok, 1);
  EXPECT_EQ(record.identify, Sector(1));
  EXPECT_EQ(record.results[2].ok, 1);
  EXPECT_EQ(record.thresholds, Sector(0xD1));
  EXPECT_EQ(record.results[3].ok, 0);
  EXPECT_EQ(record.results[3].systemError, EPERM);
  EXPECT_EQ(record.data, decltype(record.data){});
  ASSERT_EQ(kernel.seen.size(), 4u);
  EXPECT_EQ(narrowed, std::vector<int>{CAP_SYS_RAWIO});
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(writtenBeforeDrop, 0u);
  ExpectOnlySysfsAndNode(options.devDir + "/sda");
}

TEST_F(ProbeTest, AnNvmeNamespaceGivesItsIdentifyLogAndSize) {
  Disk("nvme0n1", 259, 0);
  DevNode("nvme0n1", Node(S_IFBLK, 259, 0));
  std::filesystem::create_directories(options.sysRoot + "/class/block/nvme0n1");
  std::ofstream(options.sysRoot + "/class/block/nvme0n1/size") << "1953525168\n";
  corva_test::FakeNvmeTransport kernel;
  platform::ScopedNvmeTransport useKernel(kernel);
  const std::vector<std::uint8_t> identify = corva_test::IdentifyControllerReply("Model", "S123", "FW1");
  const std::vector<std::uint8_t> log = corva_test::HealthLogReply(310);
  kernel.respond = [&](const nvme_admin_cmd& c) {
    return corva_test::AdminAnswer{c.opcode == corva_test::kOpcodeIdentify ? identify : log, 0};
  };

  ASSERT_EQ(Run({"nvme0n1"}), probe::kWritten);

  const Record record = WrittenRecord();
  EXPECT_EQ(record.kind, DriveKind::Nvme);
  EXPECT_EQ(record.results[0].ok, 1);
  EXPECT_EQ(record.results[1].ok, 1);
  EXPECT_TRUE(std::equal(identify.begin(), identify.end(), record.nvmeIdentify.begin()));
  EXPECT_TRUE(std::equal(log.begin(), log.end(), record.nvmeLog.begin()));
  EXPECT_EQ(record.sectors, 1953525168u);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
  EXPECT_EQ(record.checksum, platform::probe::RecordChecksum({bytes, offsetof(Record, checksum)}));
  EXPECT_EQ(kernel.seen.size(), 2u);
  EXPECT_EQ(narrowed, std::vector<int>{CAP_SYS_ADMIN});
  EXPECT_EQ(writtenBeforeDrop, 0u);
  ExpectOnlySysfsAndNode(options.devDir + "/nvme0n1");
}

// Asked to leave a sleeping disk asleep, the probe asks CHECK POWER MODE first
// and sends nothing else to a disk spun down; any other disk is read as usual.
TEST_F(ProbeTest, LeavesADiskInStandbyAsleepWhenAsked) {
  Disk("sda", 8, 0);
  DevNode("sda", Node(S_IFBLK, 8, 0));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::uint8_t powerMode;
    std::vector<std::uint8_t> commands;
    bool standby;
  };
  const std::vector<Case> cases{
      {.what = "asked, standby",
       .args = {"--skip-standby", "sda"},
       .powerMode = 0x00,
       .commands = {0xE5},
       .standby = true},
      {.what = "asked, idle",
       .args = {"--skip-standby", "sda"},
       .powerMode = 0x80,
       .commands = {0xE5, 0xB0, 0xEC, 0xB0, 0xB0},
       .standby = false},
      {.what = "not asked", .args = {"sda"}, .powerMode = 0x00, .commands = {0xB0, 0xEC, 0xB0, 0xB0}, .standby = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    corva_test::FakeSgTransport kernel;
    platform::ScopedSgTransport useKernel(kernel);
    kernel.data = Sector(1);
    kernel.respond = [&](const corva_test::Bytes& cdb) {
      corva_test::KernelAnswer a;
      if (cdb[2] & 0x20) {  // CK_COND: the registers come back in the sense data
        a.scsiStatus = 0x02;
        a.driverStatus = 0x08;
        a.sense = corva_test::Hex("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 4f 00 c2 a0 50");
        if (cdb[14] == 0xE5) a.sense[13] = c.powerMode;
      }
      return a;
    };
    ASSERT_EQ(::ftruncate(out, 0), 0);
    ASSERT_EQ(Run(c.args), probe::kWritten);
    std::vector<std::uint8_t> commands;
    for (const corva_test::SeenRequest& r : kernel.seen) commands.push_back(r.cdb[14]);
    EXPECT_EQ(commands, c.commands);
    const Record record = WrittenRecord();
    EXPECT_EQ(record.standby, c.standby ? 1 : 0);
    for (const auto& result : record.results) {
      EXPECT_EQ(result.ok, c.standby ? 0 : 1);
      EXPECT_EQ(result.systemError, c.standby ? EAGAIN : 0);
    }
  }
}

// With the node open, only the drive's own command path is kept; a probe that
// cannot narrow its privilege sends nothing.
TEST_F(ProbeTest, KeepsOnlyTheDrivesCapabilityBeforeAnyCommand) {
  Disk("sda", 8, 0);
  DevNode("sda", Node(S_IFBLK, 8, 0));
  corva_test::FakeSgTransport kernel;
  platform::ScopedSgTransport useKernel(kernel);
  std::size_t sentBeforeNarrowing = 99;
  options.narrowPrivilege = [&](int capability) {
    narrowed.push_back(capability);
    sentBeforeNarrowing = kernel.seen.size();
    return narrowError;
  };
  ASSERT_EQ(Run({"sda"}), probe::kWritten);
  EXPECT_EQ(narrowed, std::vector<int>{CAP_SYS_RAWIO});
  EXPECT_EQ(sentBeforeNarrowing, 0u);

  kernel.seen.clear();
  ASSERT_EQ(::ftruncate(out, 0), 0);
  narrowError = EPERM;
  EXPECT_EQ(Run({"sda"}), probe::kRefused);
  EXPECT_TRUE(kernel.seen.empty());
  EXPECT_TRUE(Output().empty());
  const std::vector<std::string> lines = faults.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("cannot drop privilege: Operation not permitted"), std::string::npos) << lines[0];
}

TEST_F(ProbeTest, WritesNothingWhenPrivilegeCannotBeDroppedAndFailsAWriteThatFails) {
  Disk("sda", 8, 0);
  DevNode("sda", Node(S_IFBLK, 8, 0));
  corva_test::FakeSgTransport kernel;
  platform::ScopedSgTransport useKernel(kernel);
  dropError = EPERM;
  EXPECT_EQ(Run({"sda"}), probe::kWriteFailed);
  EXPECT_TRUE(Output().empty());

  dropError = 0;
  ::close(out);
  out = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // takes no write
  EXPECT_EQ(Run({"sda"}), probe::kWriteFailed);
  const std::vector<std::string> lines = faults.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("cannot drop privilege"), std::string::npos);
  EXPECT_NE(lines[1].find("cannot write the record"), std::string::npos);
}

TEST(ProbeDropTest, LeavesNoCapabilityAndNoWayToGainOne) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (probe::DropPrivilege() != 0) ::_exit(3);
    std::ifstream status("/proc/self/status");
    std::string line;
    bool noCaps = true, noNewPrivs = false;
    while (std::getline(status, line)) {
      for (const char* field : {"CapInh:", "CapPrm:", "CapEff:"})
        if (line.rfind(field, 0) == 0 && line.find_first_not_of("0\t ", std::strlen(field)) != std::string::npos)
          noCaps = false;
      if (line.rfind("NoNewPrivs:", 0) == 0) noNewPrivs = line.find('1') != std::string::npos;
    }
    ::_exit(noCaps && noNewPrivs ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The process keeps the one capability asked for, and only where it held it.
TEST(ProbeDropTest, NarrowingKeepsOneCapabilityAtMost) {
  const auto capabilities = [](const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)), nullptr, 16);
    return ~0ull;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const unsigned long long rawio = 1ull << CAP_SYS_RAWIO;
    const unsigned long long expected = capabilities("CapPrm:") & rawio;
    if (probe::NarrowPrivilege(CAP_SYS_RAWIO) != 0) ::_exit(3);
    const bool ok =
        capabilities("CapPrm:") == expected && capabilities("CapEff:") == expected && capabilities("CapInh:") == 0;
    ::_exit(ok ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
