#include "probe/probe.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "devices/faults/fault_reporter.h"
#include "devices/gate/smart_exchange.h"
#include "devices/kind/disk_name.h"
#include "devices/nvme/nvme_admin.h"
#include "devices/nvme/nvme_node.h"
#include "devices/probe/probe_record.h"
#include "devices/sat/sat_drive.h"
#include "files/write_all.h"

namespace probe_program {
namespace {

using kind::DriveKind;
using probe::CommandResult;
using probe::Fault;
using probe::Record;
using probe::SmartState;

// A refusal of the arguments: said once, nothing opened, nothing written.
int Refuse(const std::string& about, const std::string& why) {
  faults::ReportDriveFault(about, why);
  return kRefused;
}

bool AllowedCharacters(std::string_view name) {
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// sysfs's "M:m" of the disk, read through the options' open.
std::optional<dev_t> SysfsDeviceNumber(const ProbeOptions& options, const std::string& name) {
  const std::string path = options.sysRoot + "/block/" + name + "/dev";
  const int fd = options.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char text[32] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string_view view(text, static_cast<std::size_t>(n));
  if (!view.empty() && view.back() == '\n') view.remove_suffix(1);
  const std::size_t colon = view.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view major = view.substr(0, colon);
  const std::string_view minor = view.substr(colon + 1);
  if (!AllDigits(major) || !AllDigits(minor) || major.size() > 9 || minor.size() > 9) return std::nullopt;
  return ::makedev(std::stoul(std::string(major)), std::stoul(std::string(minor)));
}

std::uint16_t Word(const std::array<std::uint8_t, 512>& identify, std::size_t word) {
  return static_cast<std::uint16_t>(identify[2 * word] | identify[2 * word + 1] << 8);
}

// Words 82 to 84 are valid where word 83 reads 01b in bits 15:14, words 85 to
// 87 where word 87 does; older drives leave them undefined.
bool WordsValid(std::uint16_t marker) { return (marker >> 14) == 1; }

SmartState SmartStateOf(const std::array<std::uint8_t, 512>& identify) {
  if (WordsValid(Word(identify, 83)) && !(Word(identify, 82) & 1)) return SmartState::Unsupported;
  if (!WordsValid(Word(identify, 87))) return SmartState::Unknown;
  return Word(identify, 85) & 1 ? SmartState::On : SmartState::Off;
}

// The three reads, in their record slots. No SMART ENABLE OPERATIONS: it
// would change a setting the drive keeps across power cycles, and any user
// may run the probe.
struct Read {
  gate::SmartExchange exchange;
  std::size_t slot;
  std::array<std::uint8_t, 512> Record::*sector;
};

constexpr std::array<Read, 3> kAtaReads{{
    {gate::SmartExchange::Identify, probe::kIdentifySlot, &Record::identify},
    {gate::SmartExchange::ReadThresholds, probe::kThresholdsSlot, &Record::thresholds},
    {gate::SmartExchange::ReadData, probe::kDataSlot, &Record::data},
}};

void ReadAta(int fd, const std::string& path, Record& record) {
  // What this run learns about the 12-byte form lives as long as the run.
  sat::SatMemory memory;
  std::unique_ptr<gate::AtaDrive> drive = sat::MakeSatDrive(fd, path, memory);
  // CHECK POWER MODE does not spin a drive up; the reads would. Whoever runs
  // the probe, a sleeping disk is left asleep; a drive that will not tell its
  // mode is read.
  const std::optional<win::BYTE> mode = gate::CheckPowerMode(*drive);
  if (mode && gate::SpunDown(*mode)) {
    record.standby = 1;
    for (CommandResult& result : record.results) result.systemError = EAGAIN;
    return;
  }
  for (const Read& read : kAtaReads) {
    std::span<win::BYTE, win::kSectorSize> sector(record.*read.sector);
    const gate::AtaOutcome outcome = gate::RunAtaRead(*drive, read.exchange, sector);
    CommandResult& result = record.results[read.slot];
    result.ok = outcome.ok ? 1 : 0;
    result.status = outcome.status;
    result.error = outcome.error;
    result.systemError = outcome.ok ? 0 : (outcome.systemError ? outcome.systemError : EIO);
    // A failed read leaves nothing of the drive's in the record.
    if (!outcome.ok) (record.*read.sector).fill(0);
  }
  if (record.results[probe::kIdentifySlot].ok) record.smart = SmartStateOf(record.identify);
}

CommandResult AdminResult(int error) {
  CommandResult result{};
  result.ok = error == 0 ? 1 : 0;
  result.systemError = error;
  return result;
}

void ReadNvme(int fd, const ProbeOptions& options, const std::string& name, Record& record) {
  using probe::kHealthLogSlot;
  using probe::kIdentifyControllerSlot;
  record.results[kIdentifyControllerSlot] =
      AdminResult(nvme::RunAdminCommand(fd, nvme::NvmeAdminCommand::IdentifyController, record.nvmeIdentify));
  record.results[kHealthLogSlot] =
      AdminResult(nvme::RunAdminCommand(fd, nvme::NvmeAdminCommand::SmartHealthLog, record.nvmeLog));
  record.sectors = nvme::NamespaceSectors(options.sysRoot, nvme::NvmeNode{name, name});
}

// The arguments as given, for a refusal: each cut short, a few at most.
std::string Given(int argc, char** argv) {
  if (argc < 2) return "nothing";
  std::string given;
  for (int i = 1; i < argc && i <= 4; ++i) {
    const std::string_view argument(argv[i]);
    if (i > 1) given += ' ';
    given += common::Quoted(argument.size() > kMaxNameLength ? std::string(argument.substr(0, kMaxNameLength)) + "..."
                                                             : std::string(argument));
  }
  if (argc > 5) given += " ...";
  return given;
}

// One named drive: its node while it is open.
struct Drive {
  std::string name;
  DriveKind kind;
  int fd = -1;

  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~Drive() { Close(); }
  Drive(std::string n, DriveKind k) : name(std::move(n)), kind(k) {}
  Drive(Drive&& other) noexcept : name(std::move(other.name)), kind(other.kind), fd(std::exchange(other.fd, -1)) {}
  Drive& operator=(Drive&&) = delete;
};

std::uint64_t CommandCapability(DriveKind kind) {
  return Capability(kind == DriveKind::Nvme ? CAP_SYS_ADMIN : CAP_SYS_RAWIO);
}

// Opens the drive's node, or tells why not. /sys/block lists whole disks only;
// the node must be the very block device sysfs names, looked at before it is
// opened (no link followed, nothing else opened) and again once open.
std::pair<Fault, int> OpenDrive(const ProbeOptions& options, Drive& drive) {
  struct stat st {};
  const std::string listed = options.sysRoot + "/block/" + drive.name;
  if (options.lstat(listed.c_str(), &st) != 0) return {Fault::NotListed, errno};
  const std::optional<dev_t> number = SysfsDeviceNumber(options, drive.name);
  if (!number) return {Fault::NoDeviceNumber, 0};
  const std::string path = options.devDir + "/" + drive.name;
  const auto isTheDisk = [&](const struct stat& s) { return S_ISBLK(s.st_mode) && s.st_rdev == *number; };
  if (options.lstat(path.c_str(), &st) != 0) return {Fault::NodeMissing, errno};
  if (!isTheDisk(st)) return {Fault::NotTheDisk, 0};
  const int fd = options.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {Fault::Open, errno};
  if (options.fstat(fd, &st) != 0 || !isTheDisk(st)) {
    ::close(fd);
    return {Fault::NotTheDisk, 0};
  }
  drive.fd = fd;
  return {Fault::None, 0};
}

}  // namespace

ProbeOptions::ProbeOptions()
    : open([](const char* path, int flags) { return ::open(path, flags); }),
      lstat([](const char* path, struct stat* st) { return ::lstat(path, st); }),
      fstat([](int fd, struct stat* st) { return ::fstat(fd, st); }),
      narrowPrivilege(NarrowPrivilege),
      dropPrivilege(DropEveryCapability) {}

int NarrowPrivilege(std::uint64_t mask) {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return errno;
  for (std::size_t word = 0; word < _LINUX_CAPABILITY_U32S_3; ++word) {
    const auto wanted = static_cast<std::uint32_t>(mask >> (32 * word));
    const std::uint32_t kept = data[word].permitted & wanted;
    data[word] = {};
    data[word].effective = kept;
    data[word].permitted = kept;
  }
  return ::syscall(SYS_capset, &header, data) == 0 ? 0 : errno;
}

int DropEveryCapability() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capset, &header, data) != 0) return errno;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  return 0;
}

void BoundRun(unsigned seconds) {
  ::signal(SIGALRM, SIG_DFL);
  sigset_t alarm;
  ::sigemptyset(&alarm);
  ::sigaddset(&alarm, SIGALRM);
  ::sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
  ::alarm(seconds);
}

int ReadDrives(const ProbeOptions& options, int argc, char** argv, int outFd) {
  static const std::string kUsage =
      "takes one to " + std::to_string(kMaxNames) + " kernel drive names, such as sda or nvme0n1";
  if (argc < 2 || static_cast<std::size_t>(argc - 1) > kMaxNames)
    return Refuse("arguments", kUsage + " (given " + Given(argc, argv) + ")");
  // Every name is checked before anything is looked at: one bad name refuses
  // the run, and no drive of it is opened.
  std::vector<Drive> drives;
  drives.reserve(static_cast<std::size_t>(argc - 1));
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const std::string about =
        common::Quoted(name.size() > kMaxNameLength ? name.substr(0, kMaxNameLength) + "..." : name);
    if (name.empty()) return Refuse(about, "an empty drive name; " + kUsage);
    if (name.size() > kMaxNameLength) return Refuse(about, "too long for a kernel drive name");
    if (!AllowedCharacters(name))
      return Refuse(about, "not a kernel drive name (letters a-z and digits only, no path)");
    // The same families the layer lists and runs the probe for, and no other.
    const DriveKind kind = kind::WholeDiskKind(name);
    if (kind == DriveKind::None)
      return Refuse(about, "not a disk Corva reads (whole SCSI/SATA disks sd*, NVMe namespaces nvme*n*)");
    for (const Drive& earlier : drives)
      if (earlier.name == name) return Refuse(about, "named twice");
    drives.push_back(Drive{name, kind});
  }

  std::vector<Record> records(drives.size());
  for (std::size_t i = 0; i < drives.size(); ++i) {
    Record& record = records[i];
    // Padding included, so that the bytes written and checksummed are defined.
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    record.magic = probe::kMagic;
    record.version = probe::kVersion;
    record.kind = drives[i].kind;
    record.index = static_cast<std::uint8_t>(i);
    record.count = static_cast<std::uint8_t>(drives.size());
    std::copy(drives[i].name.begin(), drives[i].name.end(), record.name.begin());
  }
  const auto fault = [&](std::size_t i, Fault why, int error) {
    records[i].fault = why;
    records[i].faultError = error;
  };
  // The command capabilities of the drives from `from` on that are still to
  // be read.
  const auto commandsFrom = [&](std::size_t from) {
    std::uint64_t mask = 0;
    for (std::size_t i = from; i < drives.size(); ++i)
      if (drives[i].fd >= 0) mask |= CommandCapability(drives[i].kind);
    return mask;
  };

  // Before anything is looked at: the opens' capability and the command paths
  // of the kinds named, nothing else (no write, no other command path).
  std::uint64_t names = 0;
  for (const Drive& drive : drives) names |= CommandCapability(drive.kind);
  if (const int error = options.narrowPrivilege(Capability(CAP_DAC_READ_SEARCH) | names)) {
    for (std::size_t i = 0; i < drives.size(); ++i) fault(i, Fault::Narrow, error);
  } else {
    // Every node is opened before any command: the opens' capability is gone
    // before the first drive hears anything.
    for (std::size_t i = 0; i < drives.size(); ++i)
      if (const auto [why, error] = OpenDrive(options, drives[i]); why != Fault::None) fault(i, why, error);
    std::uint64_t held = commandsFrom(0);
    if (held != 0) {
      // The nodes are open: of the command paths only the drives' own are left.
      if (const int error = options.narrowPrivilege(held)) {
        for (std::size_t i = 0; i < drives.size(); ++i)
          if (drives[i].fd >= 0) {
            drives[i].Close();
            fault(i, Fault::Narrow, error);
          }
        held = 0;
      }
    }
    for (std::size_t i = 0; i < drives.size(); ++i) {
      Drive& drive = drives[i];
      if (drive.fd < 0) continue;
      // One probe at a time per drive: a loop of runs queues here instead of
      // piling commands onto the drive. The wait is bounded by BoundRun's
      // alarm and by the layer's timeout.
      int locked;
      do locked = ::flock(drive.fd, LOCK_EX);
      while (locked != 0 && errno == EINTR);
      if (locked != 0) {
        fault(i, Fault::Lock, errno);
      } else if (drive.kind == DriveKind::Nvme) {
        ReadNvme(drive.fd, options, drive.name, records[i]);
      } else {
        ReadAta(drive.fd, options.devDir + "/" + drive.name, records[i]);
      }
      drive.Close();
      // A command path no drive still to be read needs goes now (after the
      // last drive everything goes below).
      const std::uint64_t needed = commandsFrom(i + 1);
      if (needed == 0 || needed == held) continue;
      if (const int error = options.narrowPrivilege(needed)) {
        for (std::size_t j = i + 1; j < drives.size(); ++j)
          if (drives[j].fd >= 0) {
            drives[j].Close();
            fault(j, Fault::Narrow, error);
          }
        break;
      }
      held = needed;
    }
  }

  // Nothing is written while the process holds any privilege. These two
  // failures are told by the exit status alone: the layer reports them.
  if (options.dropPrivilege() != 0) return kDropFailed;
  for (Record& record : records) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    record.checksum = probe::RecordChecksum({bytes, offsetof(Record, checksum)});
  }
  return files::WriteAll(outFd, reinterpret_cast<const std::uint8_t*>(records.data()), records.size() * sizeof(Record))
             ? kWritten
             : kWriteFailed;
}

}  // namespace probe_program
