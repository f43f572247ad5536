// The privileged probe run in-process against a scratch sysfs and /dev: which
// arguments it refuses before opening anything, what it records when the drive
// it was named cannot be reached, and the record it writes for a SATA and an
// NVMe drive behind fake kernels.
#include "probe/probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices/kind/disk_name.h"
#include "devices/nvme/nvme_io.h"
#include "devices/probe/probe_drive.h"
#include "devices/probe/probe_record.h"
#include "tests/devices/nvme/fake_nvme_transport.h"
#include "tests/devices/nvme/nvme_replies.h"
#include "tests/devices/sgio/fake_sg_transport.h"
#include "tests/devices/sgio/hex.h"
#include "tests/support/recorded_faults.h"

namespace {

using kind::DriveKind;
using probe::Fault;
using probe::Record;
using probe::SmartState;

// A sector whose bytes tell `seed` apart and whose SMART checksum is right.
std::array<std::uint8_t, 512> Sector(std::uint8_t seed) {
  std::array<std::uint8_t, 512> s{};
  unsigned sum = 0;
  for (std::size_t i = 0; i < 511; ++i) sum += s[i] = static_cast<std::uint8_t>(seed * 7 + i);
  s[511] = static_cast<std::uint8_t>(256 - sum % 256);
  return s;
}

constexpr std::uint64_t kOpenCap = probe_program::Capability(CAP_DAC_READ_SEARCH);
constexpr std::uint64_t kRawio = probe_program::Capability(CAP_SYS_RAWIO);
constexpr std::uint64_t kAdmin = probe_program::Capability(CAP_SYS_ADMIN);

// The CK_COND answer of a drive that is ready (status 50h), `count` in the
// sector count register (CHECK POWER MODE's answer).
corva_test::KernelAnswer Registers(std::uint8_t count = 0) {
  corva_test::KernelAnswer a;
  a.scsiStatus = 0x02;
  a.driverStatus = 0x08;
  a.sense = corva_test::Hex("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 4f 00 c2 a0 50");
  a.sense[13] = count;
  return a;
}

// An ATA drive's kernel: CHECK POWER MODE answers `powerMode`, IDENTIFY and
// the SMART reads give a sector told apart by command and feature.
void AtaKernel(corva_test::FakeSgTransport& kernel, std::uint8_t powerMode = 0xFF) {
  kernel.respond = [&kernel, powerMode](const corva_test::Bytes& cdb) {
    if (cdb[2] & 0x20) return Registers(cdb[14] == 0xE5 ? powerMode : 0);  // CK_COND: no data
    kernel.data = Sector(cdb[14] == 0xEC ? 1 : cdb[4]);
    return corva_test::KernelAnswer{};
  };
}

// The ATA commands (command register) the kernel saw, in order.
std::vector<std::uint8_t> Commands(const corva_test::FakeSgTransport& kernel) {
  std::vector<std::uint8_t> commands;
  for (const corva_test::SeenRequest& r : kernel.seen) commands.push_back(r.cdb[14]);
  return commands;
}

struct stat Node(mode_t type, unsigned major, unsigned minor) {
  struct stat st {};
  st.st_mode = type | 0660;
  st.st_rdev = makedev(major, minor);
  return st;
}

class ProbeTest : public testing::Test {
 protected:
  ProbeTest() {
    std::string pattern = testing::TempDir() + "corva-probe-XXXXXX";
    if (mkdtemp(pattern.data())) root_ = pattern;
    options.sysRoot = root_ + "/sys";
    options.devDir = root_ + "/dev";
    std::filesystem::create_directories(options.devDir);
    std::filesystem::create_directories(root_ + "/nodes");
    options.open = [this](const char* path, int flags) {
      opened.push_back(path);
      if (std::string(path).rfind(options.devDir + "/", 0) != 0) return ::open(path, flags);
      // A node the test made up: a scratch file of its own stands for it
      // (its lock is the node's lock).
      const int fd = ::open(NodeFile(path).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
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
    options.narrowPrivilege = [this](std::uint64_t capabilities) {
      narrowed.push_back({capabilities, opened.size()});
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

  std::string NodeFile(const std::string& node) const {
    return root_ + "/nodes/" + std::filesystem::path(node).filename().string();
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
    return probe_program::ReadDrives(options, static_cast<int>(argv.size() - 1), argv.data(), out);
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
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    EXPECT_EQ(bytes.size(), sizeof record);
    if (bytes.size() == sizeof record) std::memcpy(static_cast<void*>(&record), bytes.data(), sizeof record);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&record);
    EXPECT_EQ(record.magic, probe::kMagic);
    EXPECT_EQ(record.version, probe::kVersion);
    EXPECT_EQ(record.checksum, probe::RecordChecksum({raw, offsetof(Record, checksum)}));
    return record;
  }

  void Rerun() {
    ASSERT_EQ(::ftruncate(out, 0), 0);
    opened.clear();
    narrowed.clear();
  }

  void ExpectOnlySysfsAndNode(const std::string& node) const {
    for (const std::string& path : opened)
      EXPECT_TRUE(path.rfind(options.sysRoot + "/", 0) == 0 || path == node) << path;
  }

  struct Narrowing {
    std::uint64_t capabilities;
    std::size_t openedBefore;  // opens made before it
    bool operator==(const Narrowing&) const = default;
  };

  std::string root_;
  probe_program::ProbeOptions options;
  std::map<std::string, struct stat> nodes;
  std::map<int, struct stat> fdNodes;
  std::vector<std::string> opened;
  int out = -1;
  int drops = 0;
  int dropError = 0;
  std::vector<Narrowing> narrowed;
  int narrowError = 0;
  std::size_t writtenBeforeDrop = 0;
  corva_test::RecordedFaults faults;
};

// Arguments that name no disk Corva reads, each alone: said on stderr for the
// person who typed them, with what is wrong.
struct Refusal {
  const char* what;
  std::vector<std::string> args;
  const char* says;
};

// Every name refused on its own.
const std::vector<Refusal>& NameRefusals() {
  static const std::vector<Refusal> table{
      {.what = "the old switch", .args = {"--skip-standby"}, .says = "no path"},
      {.what = "empty name", .args = {""}, .says = "empty"},
      {.what = "over-long name", .args = {std::string(33, 'a')}, .says = "too long"},
      {.what = "absolute path", .args = {"/dev/sda"}, .says = "no path"},
      {.what = "relative path", .args = {"dev/sda"}, .says = "no path"},
      {.what = "dot dot", .args = {".."}, .says = "no path"},
      {.what = "dot dot inside", .args = {"sda/../sda"}, .says = "no path"},
      {.what = "upper case", .args = {"SDA"}, .says = "no path"},
      {.what = "device-mapper", .args = {"dm-0"}, .says = "no path"},
      {.what = "partition", .args = {"sda1"}, .says = "not a disk Corva reads"},
      {.what = "NVMe partition", .args = {"nvme0n1p1"}, .says = "not a disk Corva reads"},
      {.what = "NVMe controller", .args = {"nvme0"}, .says = "not a disk Corva reads"},
      {.what = "loop device", .args = {"loop0"}, .says = "not a disk Corva reads"},
      {.what = "optical drive", .args = {"sr0"}, .says = "not a disk Corva reads"},
      {.what = "null block device", .args = {"nullb0"}, .says = "not a disk Corva reads"},
      {.what = "network block device", .args = {"nbd0"}, .says = "not a disk Corva reads"},
      {.what = "memory card", .args = {"mmcblk0"}, .says = "not a disk Corva reads"},
      {.what = "persistent memory", .args = {"pmem0"}, .says = "not a disk Corva reads"},
      {.what = "userspace block device", .args = {"ublkb0"}, .says = "not a disk Corva reads"},
      {.what = "virtio disk", .args = {"vda"}, .says = "not a disk Corva reads"},
  };
  return table;
}

// 1 to 64 names, each name exactly once: nothing opened (not even sysfs),
// nothing written.
TEST_F(ProbeTest, RefusesEveryArgumentButOneToSixtyFourNamesOfOurFamiliesOpeningNothing) {
  std::vector<std::string> sixtyFive;
  for (char a : std::string("abcdefghijklm"))
    for (char b : std::string("abcde")) sixtyFive.push_back(std::string("sd") + a + b);
  std::vector<std::string> sixtyFour(sixtyFive.begin(), sixtyFive.end() - 1);
  sixtyFour.back() = sixtyFour.front();  // the last of 64 names one given before
  std::vector<Refusal> table{
      {.what = "no name", .args = {}, .says = "one to 64"},
      {.what = "65 names", .args = sixtyFive, .says = "one to 64"},
      {.what = "the old switch and a name", .args = {"--skip-standby", "sda"}, .says = "no path"},
      {.what = "a name twice", .args = {"sda", "sdb", "sda"}, .says = "named twice"},
      {.what = "a name twice among 64", .args = sixtyFour, .says = "named twice"},
  };
  table.insert(table.end(), NameRefusals().begin(), NameRefusals().end());
  Disk("nullb0", 252, 0);
  DevNode("nullb0", Node(S_IFBLK, 252, 0));
  corva_test::FakeSgTransport kernel;
  sgio::ScopedSgTransport useKernel(kernel);
  for (const Refusal& refusal : table) {
    SCOPED_TRACE(refusal.what);
    corva_test::RecordedFaults said;  // the reporter's memory fresh for each
    opened.clear();
    EXPECT_EQ(Run(refusal.args), probe::kRefused);
    const std::vector<std::string> lines = said.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(refusal.says), std::string::npos) << lines[0];
    EXPECT_EQ(opened, std::vector<std::string>{});
    EXPECT_TRUE(narrowed.empty());
    EXPECT_TRUE(Output().empty());
    EXPECT_EQ(drops, 0);
  }
  EXPECT_TRUE(kernel.seen.empty());
}

// A name refused alone is refused among good names wherever it stands, and
// refuses the whole run: said once, no drive opened, nothing written.
TEST_F(ProbeTest, OneRefusedNameAmongGoodOnesRefusesTheWholeRunBeforeAnyOpen) {
  Disk("sda", 8, 0);
  DevNode("sda", Node(S_IFBLK, 8, 0));
  Disk("nvme0n1", 259, 0);
  DevNode("nvme0n1", Node(S_IFBLK, 259, 0));
  corva_test::FakeSgTransport kernel;
  sgio::ScopedSgTransport useKernel(kernel);
  AtaKernel(kernel);
  corva_test::FakeNvmeTransport nvmeKernel;
  nvme::ScopedNvmeTransport useNvmeKernel(nvmeKernel);
  for (const Refusal& refusal : NameRefusals()) {
    for (std::size_t at = 0; at <= 2; ++at) {
      SCOPED_TRACE(std::string(refusal.what) + " at " + std::to_string(at));
      std::vector<std::string> args{"sda", "nvme0n1"};
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), refusal.args.front());
      corva_test::RecordedFaults said;  // the reporter's memory fresh for each
      opened.clear();
      EXPECT_EQ(Run(args), probe::kRefused);
      const std::vector<std::string> lines = said.Take();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(refusal.says), std::string::npos) << lines[0];
      EXPECT_EQ(opened, std::vector<std::string>{});
      EXPECT_TRUE(narrowed.empty());
      EXPECT_TRUE(Output().empty());
      EXPECT_EQ(drops, 0);
    }
  }
  EXPECT_TRUE(kernel.seen.empty());
  EXPECT_TRUE(nvmeKernel.seen.empty());
}

// A name of our families whose drive cannot be reached: no command, no line
// on stderr (the layer runs the probe at every refresh and tells the fault
// once), a record that says why, written after privilege is dropped.
TEST_F(ProbeTest, ADriveThatCannotBeReachedIsToldInTheRecordAndNotOnStderr) {
  Disk("sda", 8, 0);
  DevNode("sda", Node(S_IFBLK, 8, 0));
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
  Disk("nvme0n1", 259, 0);
  DevNode("nvme0n1", Node(S_IFBLK, 259, 0));
  struct Case {
    const char* what;
    std::string name;
    Fault fault;
    int error = 0;
    std::function<void()> arrange = [] {};
  };
  const std::vector<Case> cases{
      {.what = "regular file", .name = "sdb", .fault = Fault::NotTheDisk},
      {.what = "symlink in /dev", .name = "sdc", .fault = Fault::NotTheDisk},
      {.what = "char device", .name = "sdd", .fault = Fault::NotTheDisk},
      {.what = "another disk's node", .name = "sde", .fault = Fault::NotTheDisk},
      {.what = "listed without a node", .name = "sdf", .fault = Fault::NodeMissing, .error = ENOENT},
      {.what = "no device number", .name = "sdg", .fault = Fault::NoDeviceNumber},
      {.what = "not listed", .name = "sdz", .fault = Fault::NotListed, .error = ENOENT},
      {.what = "open refused",
       .name = "sda",
       .fault = Fault::Open,
       .error = EACCES,
       .arrange =
           [this] {
             options.open = [](const char* path, int flags) {
               if (std::string(path).find("/dev/") == std::string::npos) return ::open(path, flags);
               errno = EACCES;
               return -1;
             };
           }},
      {.what = "narrowing refused",
       .name = "nvme0n1",
       .fault = Fault::Narrow,
       .error = EPERM,
       .arrange = [this] { narrowError = EPERM; }},
  };
  corva_test::FakeSgTransport kernel;
  sgio::ScopedSgTransport useKernel(kernel);
  corva_test::FakeNvmeTransport nvmeKernel;
  nvme::ScopedNvmeTransport useNvmeKernel(nvmeKernel);
  const probe_program::ProbeOptions original = options;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    options = original;
    narrowError = 0;
    drops = 0;
    Rerun();
    c.arrange();
    EXPECT_EQ(Run({c.name}), probe::kWritten);
    const Record record = WrittenRecord();
    EXPECT_EQ(record.fault, c.fault);
    EXPECT_EQ(record.faultError, c.error);
    EXPECT_EQ(record.kind, kind::WholeDiskKind(c.name));
    for (const auto& result : record.results) EXPECT_EQ(result.ok, 0);
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(writtenBeforeDrop, 0u);
    EXPECT_EQ(faults.Take(), std::vector<std::string>{});
  }
  EXPECT_TRUE(kernel.seen.empty());
  EXPECT_TRUE(nvmeKernel.seen.empty());
}

// Only reads go to the drive: CHECK POWER MODE, then IDENTIFY and the two
// SMART reads; never SMART ENABLE OPERATIONS, which would change a setting the
// drive keeps.
TEST_F(ProbeTest, ASataDriveGetsOnlyReadsAndGivesThemInOneCheckedRecordAfterDroppingPrivilege) {
  Disk("sda", 8, 0);
  DevNode("sda", Node(S_IFBLK, 8, 0));
  corva_test::FakeSgTransport kernel;
  sgio::ScopedSgTransport useKernel(kernel);
  AtaKernel(kernel);
  const auto respond = kernel.respond;
  kernel.respond = [&](const corva_test::Bytes& cdb) {
    corva_test::KernelAnswer a = respond(cdb);
    if (cdb[4] == 0xD0) a.ioctlError = EPERM;  // READ DATA refused
    return a;
  };

  ASSERT_EQ(Run({"sda"}), probe::kWritten);

  const Record record = WrittenRecord();
  EXPECT_EQ(record.kind, DriveKind::Sat);
  EXPECT_EQ(record.fault, Fault::None);
  EXPECT_EQ(record.results[probe::kIdentifySlot].ok, 1);
  EXPECT_EQ(record.identify, Sector(1));
  EXPECT_EQ(record.results[probe::kThresholdsSlot].ok, 1);
  EXPECT_EQ(record.thresholds, Sector(0xD1));
  EXPECT_EQ(record.results[probe::kDataSlot].ok, 0);
  EXPECT_EQ(record.results[probe::kDataSlot].systemError, EPERM);
  EXPECT_EQ(record.data, decltype(record.data){});
  EXPECT_EQ(Commands(kernel), (std::vector<std::uint8_t>{0xE5, 0xEC, 0xB0, 0xB0}));
  for (const corva_test::SeenRequest& r : kernel.seen) EXPECT_NE(r.cdb[4], 0xD8) << "SMART ENABLE OPERATIONS";
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(writtenBeforeDrop, 0u);
  ExpectOnlySysfsAndNode(options.devDir + "/sda");
  EXPECT_EQ(faults.Take(), std::vector<std::string>{});
}

// Several names: each drive is read in turn (a sleeping one left asleep, one
// that cannot be reached told in its record) and each gets its record, in the
// order of the names, all written after privilege is dropped and read back
// whole by the layer's parser.
TEST_F(ProbeTest, ReadsEachNamedDriveInTurnAndWritesOneRecordPerNameInTheirOrder) {
  Disk("sda", 8, 0);
  DevNode("sda", Node(S_IFBLK, 8, 0));
  Disk("sdb", 8, 16);
  DevNode("sdb", Node(S_IFBLK, 8, 16));
  Disk("sdf", 8, 80);  // listed, but no node
  Disk("nvme0n1", 259, 0);
  DevNode("nvme0n1", Node(S_IFBLK, 259, 0));
  corva_test::FakeSgTransport kernel;
  sgio::ScopedSgTransport useKernel(kernel);
  // sdb is in standby; sda is awake.
  kernel.respond = [&](const corva_test::Bytes& cdb) {
    const bool sdb = fdNodes.at(kernel.seen.back().fd).st_rdev == makedev(8, 16);
    if (cdb[2] & 0x20) return Registers(cdb[14] == 0xE5 ? (sdb ? 0x00 : 0xFF) : 0);
    kernel.data = Sector(cdb[14] == 0xEC ? 1 : cdb[4]);
    return corva_test::KernelAnswer{};
  };
  corva_test::FakeNvmeTransport nvmeKernel;
  nvme::ScopedNvmeTransport useNvmeKernel(nvmeKernel);
  const std::vector<std::uint8_t> identify = corva_test::IdentifyControllerReply("Model", "S123", "FW1");
  const std::vector<std::uint8_t> log = corva_test::HealthLogReply(310);
  nvmeKernel.respond = [&](const nvme_admin_cmd& c) {
    return corva_test::AdminAnswer{c.opcode == corva_test::kOpcodeIdentify ? identify : log, 0};
  };
  const std::vector<std::string> names{"sda", "nvme0n1", "sdf", "sdb"};

  ASSERT_EQ(Run(names), probe::kWritten);

  const std::vector<std::uint8_t> bytes = Output();
  ASSERT_EQ(bytes.size(), names.size() * sizeof(Record));
  const std::optional<std::vector<Record>> records = probe::ParseProbeRecords(bytes, names);
  ASSERT_TRUE(records);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(probe::RecordName((*records)[i]), names[i]);
    EXPECT_EQ((*records)[i].index, i);
    EXPECT_EQ((*records)[i].count, names.size());
    EXPECT_EQ((*records)[i].kind, kind::WholeDiskKind(names[i]));
  }
  const Record& sda = (*records)[0];
  EXPECT_EQ(sda.fault, Fault::None);
  EXPECT_EQ(sda.standby, 0);
  for (const auto& result : sda.results) EXPECT_EQ(result.ok, 1);
  EXPECT_EQ(sda.identify, Sector(1));
  EXPECT_EQ(sda.data, Sector(0xD0));
  const Record& nvme = (*records)[1];
  EXPECT_EQ(nvme.results[probe::kIdentifyControllerSlot].ok, 1);
  EXPECT_EQ(nvme.results[probe::kHealthLogSlot].ok, 1);
  EXPECT_TRUE(std::equal(log.begin(), log.end(), nvme.nvmeLog.begin()));
  EXPECT_EQ((*records)[2].fault, Fault::NodeMissing);
  EXPECT_EQ((*records)[2].faultError, ENOENT);
  EXPECT_EQ((*records)[3].standby, 1);
  // In turn: sda's four commands, then sdb's power mode alone.
  std::vector<std::pair<unsigned, std::uint8_t>> sent;
  for (const corva_test::SeenRequest& r : kernel.seen) sent.push_back({::minor(fdNodes.at(r.fd).st_rdev), r.cdb[14]});
  EXPECT_EQ(sent,
            (std::vector<std::pair<unsigned, std::uint8_t>>{{0, 0xE5}, {0, 0xEC}, {0, 0xB0}, {0, 0xB0}, {16, 0xE5}}));
  EXPECT_EQ(nvmeKernel.seen.size(), 2u);
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(writtenBeforeDrop, 0u);
  EXPECT_EQ(faults.Take(), std::vector<std::string>{});
  for (const std::string& path : opened)
    EXPECT_TRUE(path.rfind(options.sysRoot + "/", 0) == 0 || path == options.devDir + "/sda" ||
                path == options.devDir + "/sdb" || path == options.devDir + "/nvme0n1")
        << path;
}

// Several names: before anything is looked at, the opens' capability and the
// command capabilities of the kinds named; once every node is open (before
// any command), the command capabilities of the drives that opened; after a
// drive, the command capability no drive still to be read needs goes.
TEST_F(ProbeTest, SeveralDrivesKeepOnlyTheCommandCapabilitiesTheDrivesStillToBeReadNeed) {
  Disk("sda", 8, 0);
  DevNode("sda", Node(S_IFBLK, 8, 0));
  Disk("sdb", 8, 16);
  DevNode("sdb", Node(S_IFBLK, 8, 16));
  Disk("sdf", 8, 80);  // listed, but no node
  Disk("nvme0n1", 259, 0);
  DevNode("nvme0n1", Node(S_IFBLK, 259, 0));
  corva_test::FakeSgTransport kernel;
  sgio::ScopedSgTransport useKernel(kernel);
  AtaKernel(kernel);
  corva_test::FakeNvmeTransport nvmeKernel;
  nvme::ScopedNvmeTransport useNvmeKernel(nvmeKernel);
  std::vector<std::size_t> sentBefore;  // commands sent before each narrowing
  options.narrowPrivilege = [&](std::uint64_t capabilities) {
    narrowed.push_back({capabilities, opened.size()});
    sentBefore.push_back(kernel.seen.size() + nvmeKernel.seen.size());
    return 0;
  };
  struct Case {
    std::vector<std::string> names;
    std::vector<Narrowing> narrowed;
    std::vector<std::size_t> sentBefore;
  };
  const std::vector<Case> cases{
      // sysfs's "dev" and the node: two opens a drive.
      {{"sda", "nvme0n1", "sdb"}, {{kOpenCap | kRawio | kAdmin, 0}, {kRawio | kAdmin, 6}, {kRawio, 6}}, {0, 0, 4 + 2}},
      {{"nvme0n1", "sda"}, {{kOpenCap | kAdmin | kRawio, 0}, {kAdmin | kRawio, 4}, {kRawio, 4}}, {0, 0, 2}},
      {{"sda", "sdb", "nvme0n1"}, {{kOpenCap | kRawio | kAdmin, 0}, {kRawio | kAdmin, 6}, {kAdmin, 6}}, {0, 0, 8}},
      // A drive that does not open needs nothing after the opens.
      {{"sdf", "nvme0n1"}, {{kOpenCap | kRawio | kAdmin, 0}, {kAdmin, 3}}, {0, 0}},
      {{"sda", "sdb"}, {{kOpenCap | kRawio, 0}, {kRawio, 4}}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front() + "...");
    Rerun();
    sentBefore.clear();
    kernel.seen.clear();
    nvmeKernel.seen.clear();
    ASSERT_EQ(Run(c.names), probe::kWritten);
    EXPECT_EQ(narrowed, c.narrowed);
    EXPECT_EQ(sentBefore, c.sentBefore);
    EXPECT_EQ(drops, 1);
    drops = 0;
  }
}

// A narrowing refused after the opens sends nothing to any drive; one refused
// between drives sends nothing to the drives still to be read. Each of those
// records says so; the drives read before it keep theirs.
TEST_F(ProbeTest, ANarrowingRefusedBetweenDrivesSendsNothingMore) {
  Disk("sda", 8, 0);
  DevNode("sda", Node(S_IFBLK, 8, 0));
  Disk("nvme0n1", 259, 0);
  DevNode("nvme0n1", Node(S_IFBLK, 259, 0));
  corva_test::FakeSgTransport kernel;
  sgio::ScopedSgTransport useKernel(kernel);
  AtaKernel(kernel);
  corva_test::FakeNvmeTransport nvmeKernel;
  nvme::ScopedNvmeTransport useNvmeKernel(nvmeKernel);
  for (const std::size_t refused : {std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE(refused);
    Rerun();
    kernel.seen.clear();
    nvmeKernel.seen.clear();
    options.narrowPrivilege = [&](std::uint64_t capabilities) {
      narrowed.push_back({capabilities, opened.size()});
      return narrowed.size() == refused + 1 ? EPERM : 0;
    };
    const std::vector<std::string> names{"nvme0n1", "sda"};
    ASSERT_EQ(Run(names), probe::kWritten);
    const std::optional<std::vector<Record>> records = probe::ParseProbeRecords(Output(), names);
    ASSERT_TRUE(records);
    EXPECT_EQ((*records)[0].fault, refused == 1 ? Fault::Narrow : Fault::None);
    EXPECT_EQ((*records)[1].fault, Fault::Narrow);
    EXPECT_EQ((*records)[1].faultError, EPERM);
    EXPECT_EQ(nvmeKernel.seen.size(), refused == 1 ? 0u : 2u);
    EXPECT_TRUE(kernel.seen.empty());
  }
}

// IDENTIFY words 82/83 (SMART supported) and 85/87 (enabled) give the state
// the layer answers ENABLE from; words whose validity marks do not say leave
// it unknown.
TEST_F(ProbeTest, TheRecordSaysWhetherSmartIsOnFromIdentify) {
  Disk("sda", 8, 0);
  DevNode("sda", Node(S_IFBLK, 8, 0));
  struct Case {
    const char* what;
    std::uint16_t w82, w83, w85, w87;
    SmartState state;
  };
  const Case cases[] = {
      {"on", 0x0001, 0x4000, 0x0001, 0x4000, SmartState::On},
      {"switched off", 0x0001, 0x4000, 0x0000, 0x4000, SmartState::Off},
      {"not supported", 0x0000, 0x4000, 0x0000, 0x4000, SmartState::Unsupported},
      {"enabled bit, other bits set", 0x746B, 0x7D01, 0x7469, 0x6063, SmartState::On},
      {"disabled, other bits set", 0x746B, 0x7D01, 0x7468, 0x6063, SmartState::Off},
      {"words 85-87 not valid", 0x0001, 0x4000, 0x0001, 0x0000, SmartState::Unknown},
      {"words 82-84 not valid", 0x0000, 0x0000, 0x0001, 0x4000, SmartState::On},
      {"nothing valid", 0x0000, 0xFFFF, 0x0000, 0xC000, SmartState::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    corva_test::FakeSgTransport kernel;
    sgio::ScopedSgTransport useKernel(kernel);
    std::array<std::uint8_t, 512> identify = Sector(1);
    for (const auto& [word, value] :
         {std::pair{82, c.w82}, std::pair{83, c.w83}, std::pair{85, c.w85}, std::pair{87, c.w87}}) {
      identify[2 * word] = static_cast<std::uint8_t>(value & 0xFF);
      identify[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    kernel.respond = [&](const corva_test::Bytes& cdb) {
      if (cdb[2] & 0x20) return Registers(0xFF);
      kernel.data = cdb[14] == 0xEC ? identify : Sector(cdb[4]);
      return corva_test::KernelAnswer{};
    };
    Rerun();
    ASSERT_EQ(Run({"sda"}), probe::kWritten);
    EXPECT_EQ(WrittenRecord().smart, c.state);
  }
  // No IDENTIFY, no state.
  corva_test::FakeSgTransport kernel;
  sgio::ScopedSgTransport useKernel(kernel);
  AtaKernel(kernel);
  const auto respond = kernel.respond;
  kernel.respond = [&](const corva_test::Bytes& cdb) {
    corva_test::KernelAnswer a = respond(cdb);
    if (cdb[14] == 0xEC) a.ioctlError = EIO;
    return a;
  };
  Rerun();
  ASSERT_EQ(Run({"sda"}), probe::kWritten);
  EXPECT_EQ(WrittenRecord().smart, SmartState::Unknown);
}

TEST_F(ProbeTest, AnNvmeNamespaceGivesItsIdentifyLogAndSize) {
  Disk("nvme0n1", 259, 0);
  DevNode("nvme0n1", Node(S_IFBLK, 259, 0));
  std::filesystem::create_directories(options.sysRoot + "/class/block/nvme0n1");
  std::ofstream(options.sysRoot + "/class/block/nvme0n1/size") << "1953525168\n";
  corva_test::FakeNvmeTransport kernel;
  nvme::ScopedNvmeTransport useKernel(kernel);
  const std::vector<std::uint8_t> identify = corva_test::IdentifyControllerReply("Model", "S123", "FW1");
  const std::vector<std::uint8_t> log = corva_test::HealthLogReply(310);
  kernel.respond = [&](const nvme_admin_cmd& c) {
    return corva_test::AdminAnswer{c.opcode == corva_test::kOpcodeIdentify ? identify : log, 0};
  };

  ASSERT_EQ(Run({"nvme0n1"}), probe::kWritten);

  const Record record = WrittenRecord();
  EXPECT_EQ(record.kind, DriveKind::Nvme);
  EXPECT_EQ(record.results[probe::kIdentifyControllerSlot].ok, 1);
  EXPECT_EQ(record.results[probe::kHealthLogSlot].ok, 1);
  EXPECT_TRUE(std::equal(identify.begin(), identify.end(), record.nvmeIdentify.begin()));
  EXPECT_TRUE(std::equal(log.begin(), log.end(), record.nvmeLog.begin()));
  EXPECT_EQ(record.sectors, 1953525168u);
  EXPECT_EQ(record.smart, SmartState::Unknown);
  EXPECT_EQ(kernel.seen.size(), 2u);
  EXPECT_EQ(writtenBeforeDrop, 0u);
  ExpectOnlySysfsAndNode(options.devDir + "/nvme0n1");
}

// Whoever runs it, the probe asks CHECK POWER MODE first and sends nothing
// else to a disk spun down; a disk awake, or one that will not say, is read.
TEST_F(ProbeTest, LeavesADiskInStandbyAsleepAlways) {
  Disk("sda", 8, 0);
  DevNode("sda", Node(S_IFBLK, 8, 0));
  struct Case {
    const char* what;
    std::optional<std::uint8_t> powerMode;  // nothing: the drive refuses the command
    std::vector<std::uint8_t> commands;
    bool standby;
  };
  const std::vector<Case> cases{
      {.what = "standby", .powerMode = 0x00, .commands = {0xE5}, .standby = true},
      {.what = "standby, spindle stopped", .powerMode = 0x01, .commands = {0xE5}, .standby = true},
      {.what = "idle", .powerMode = 0x80, .commands = {0xE5, 0xEC, 0xB0, 0xB0}, .standby = false},
      {.what = "active", .powerMode = 0xFF, .commands = {0xE5, 0xEC, 0xB0, 0xB0}, .standby = false},
      {.what = "will not say", .powerMode = std::nullopt, .commands = {0xE5, 0xEC, 0xB0, 0xB0}, .standby = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    corva_test::FakeSgTransport kernel;
    sgio::ScopedSgTransport useKernel(kernel);
    AtaKernel(kernel, c.powerMode.value_or(0));
    const auto respond = kernel.respond;
    kernel.respond = [&](const corva_test::Bytes& cdb) {
      corva_test::KernelAnswer a = respond(cdb);
      if (cdb[14] == 0xE5 && !c.powerMode) a.ioctlError = EIO;
      return a;
    };
    Rerun();
    ASSERT_EQ(Run({"sda"}), probe::kWritten);
    EXPECT_EQ(Commands(kernel), c.commands);
    const Record record = WrittenRecord();
    EXPECT_EQ(record.standby, c.standby ? 1 : 0);
    for (const auto& result : record.results) {
      EXPECT_EQ(result.ok, c.standby ? 0 : 1);
      EXPECT_EQ(result.systemError, c.standby ? EAGAIN : 0);
    }
  }
}

// Before anything is looked at, the probe keeps the open's capability and the
// drive's command capability; once the node is open, the command capability
// alone; a probe that cannot narrow sends nothing.
TEST_F(ProbeTest, OpensTheNodeWithTheOpensAndTheDrivesCapabilityAloneAndThenKeepsOnlyTheDrives) {
  Disk("sda", 8, 0);
  DevNode("sda", Node(S_IFBLK, 8, 0));
  Disk("nvme0n1", 259, 0);
  DevNode("nvme0n1", Node(S_IFBLK, 259, 0));
  corva_test::FakeSgTransport kernel;
  sgio::ScopedSgTransport useKernel(kernel);
  AtaKernel(kernel);
  corva_test::FakeNvmeTransport nvmeKernel;
  nvme::ScopedNvmeTransport useNvmeKernel(nvmeKernel);
  std::size_t sentBeforeNarrowing = 99;
  options.narrowPrivilege = [&](std::uint64_t capabilities) {
    narrowed.push_back({capabilities, opened.size()});
    sentBeforeNarrowing = kernel.seen.size() + nvmeKernel.seen.size();
    return narrowError;
  };
  struct Case {
    std::string name;
    std::uint64_t command;
  };
  for (const Case& c : {Case{"sda", kRawio}, Case{"nvme0n1", kAdmin}}) {
    SCOPED_TRACE(c.name);
    Rerun();
    ASSERT_EQ(Run({c.name}), probe::kWritten);
    // sysfs's "dev" and the node are the two opens.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], options.devDir + "/" + c.name);
    EXPECT_EQ(narrowed, (std::vector<Narrowing>{{kOpenCap | c.command, 0}, {c.command, 2}}));
    EXPECT_EQ(sentBeforeNarrowing, 0u);
    kernel.seen.clear();
    nvmeKernel.seen.clear();
  }
}

// One probe at a time per drive: the commands go out under an exclusive lock
// of the node, and a probe that finds the node locked waits its turn rather
// than failing or sending beside the other.
TEST_F(ProbeTest, SendsUnderAnExclusiveLockOfTheNodeAndWaitsForIt) {
  Disk("sda", 8, 0);
  DevNode("sda", Node(S_IFBLK, 8, 0));
  corva_test::FakeSgTransport kernel;
  sgio::ScopedSgTransport useKernel(kernel);
  AtaKernel(kernel);
  const int other = ::open(NodeFile(options.devDir + "/sda").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  std::vector<int> lockedDuring;  // per command: 1 when another could not lock the node
  const auto respond = kernel.respond;
  kernel.respond = [&](const corva_test::Bytes& cdb) {
    const bool free = ::flock(other, LOCK_EX | LOCK_NB) == 0;
    if (free) ::flock(other, LOCK_UN);
    lockedDuring.push_back(free ? 0 : 1);
    return respond(cdb);
  };
  ASSERT_EQ(Run({"sda"}), probe::kWritten);
  EXPECT_EQ(lockedDuring, (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "released once the probe is done";

  // Held elsewhere: the probe waits, and reads once it is let go.
  Rerun();
  kernel.seen.clear();
  lockedDuring.clear();
  std::atomic<bool> done = false;
  std::thread run([&] {
    EXPECT_EQ(Run({"sda"}), probe::kWritten);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const bool waited = !done;
  const std::size_t sentWhileHeld = kernel.seen.size();
  ::flock(other, LOCK_UN);
  run.join();
  ::close(other);
  EXPECT_TRUE(waited);
  EXPECT_EQ(sentWhileHeld, 0u);
  EXPECT_EQ(WrittenRecord().fault, Fault::None);
  EXPECT_EQ(Commands(kernel).size(), 4u);
}

// Privilege that cannot be dropped, or a record that cannot be written: an
// exit status the layer explains, no line of the probe's own.
TEST_F(ProbeTest, WritesNothingWhenPrivilegeCannotBeDroppedAndFailsAWriteThatFails) {
  Disk("sda", 8, 0);
  DevNode("sda", Node(S_IFBLK, 8, 0));
  corva_test::FakeSgTransport kernel;
  sgio::ScopedSgTransport useKernel(kernel);
  AtaKernel(kernel);
  dropError = EPERM;
  EXPECT_EQ(Run({"sda"}), probe::kDropFailed);
  EXPECT_TRUE(Output().empty());

  dropError = 0;
  ::close(out);
  out = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // takes no write
  EXPECT_EQ(Run({"sda"}), probe::kWriteFailed);
  EXPECT_EQ(faults.Take(), std::vector<std::string>{});
}

// A caller that ignores or blocks SIGALRM, both of which survive exec, does
// not switch the run's bound off.
TEST(ProbeBoundTest, TheBoundHoldsWhateverTheCallerDidToTheAlarmSignal) {
  for (const bool ignored : {true, false}) {
    SCOPED_TRACE(ignored ? "ignored" : "blocked");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (ignored) {
        ::signal(SIGALRM, SIG_IGN);
      } else {
        sigset_t alarm;
        ::sigemptyset(&alarm);
        ::sigaddset(&alarm, SIGALRM);
        ::sigprocmask(SIG_BLOCK, &alarm, nullptr);
      }
      probe_program::BoundRun(1);
      for (int i = 0; i < 50; ++i) ::usleep(100'000);  // 5 s: the bound must end it long before
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child outlived its bound";
    EXPECT_EQ(WTERMSIG(status), SIGALRM);
  }
}

TEST(ProbeDropTest, LeavesNoCapabilityAndNoWayToGainOne) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (probe_program::DropEveryCapability() != 0) ::_exit(3);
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

// The process keeps the capabilities asked for, and only where it held them.
TEST(ProbeDropTest, NarrowingKeepsTheCapabilitiesAskedForAtMost) {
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
    const unsigned long long held = capabilities("CapPrm:");
    // Both steps of the probe: the open's and the command's, then the command's.
    for (const std::uint64_t mask : {kOpenCap | kRawio, kRawio}) {
      const unsigned long long expected = held & mask;
      if (probe_program::NarrowPrivilege(mask) != 0) ::_exit(3);
      if (capabilities("CapPrm:") != expected || capabilities("CapEff:") != expected || capabilities("CapInh:") != 0)
        ::_exit(4);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
