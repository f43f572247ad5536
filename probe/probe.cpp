#include "probe/probe.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "devices/faults/fault_reporter.h"
#include "devices/gate/smart_exchange.h"
#include "devices/nvme/nvme_admin.h"
#include "devices/nvme/nvme_node.h"
#include "devices/probe/probe_record.h"
#include "devices/sat/sat_drive.h"
#include "win/smart_ioctl.h"
#include "win/win_device.h"

namespace probe {
namespace {

using platform::probe::CommandResult;
using platform::probe::DriveKind;
using platform::probe::kSkipStandby;
using platform::probe::Record;

// A refusal: said once, nothing sent, nothing written.
int Refuse(const std::string& about, const std::string& why) {
  platform::ReportDriveFault(about, why);
  return kRefused;
}

bool AllowedCharacters(std::string_view name) {
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// The same families the layer's own scan of /sys/block leaves out: not disks
// of their own (loop and RAM devices, zram, device-mapper and md volumes) and
// optical drives.
bool ExcludedFamily(std::string_view name) {
  for (std::string_view prefix : {"loop", "ram", "zram", "dm-", "md", "sr"})
    if (name.substr(0, prefix.size()) == prefix) return true;
  return false;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// nvmeXnY: an NVMe namespace, the only NVMe node /sys/block lists.
bool NvmeNamespaceName(std::string_view name) {
  if (name.substr(0, 4) != "nvme") return false;
  name.remove_prefix(4);
  const std::size_t n = name.find('n');
  return n != std::string_view::npos && AllDigits(name.substr(0, n)) && AllDigits(name.substr(n + 1));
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

// The four exchanges exactly as the module sends them to drive 0, so that the
// gate classifies and builds them as it does for the layer.
struct Exchange {
  platform::SmartExchange exchange;
  platform::DWORD code;
  platform::BYTE command;
  platform::BYTE features;
  std::array<std::uint8_t, 512> Record::*sector;
};

constexpr std::array<Exchange, 4> kAtaExchanges{{
    {platform::SmartExchange::Enable, platform::SMART_SEND_DRIVE_COMMAND, platform::ATA_SMART,
     platform::SMART_ENABLE_OPERATIONS, nullptr},
    {platform::SmartExchange::Identify, platform::SMART_RCV_DRIVE_DATA, platform::ATA_IDENTIFY_DEVICE, 0,
     &Record::identify},
    {platform::SmartExchange::ReadThresholds, platform::SMART_RCV_DRIVE_DATA, platform::ATA_SMART,
     platform::SMART_READ_THRESHOLDS, &Record::thresholds},
    {platform::SmartExchange::ReadData, platform::SMART_RCV_DRIVE_DATA, platform::ATA_SMART, platform::SMART_READ_DATA,
     &Record::data},
}};

CommandResult RunAta(platform::AtaDrive& drive, const std::string& path, const Exchange& e, Record& record) {
  using namespace platform;
  struct {
    SENDCMDINPARAMS params;
    BYTE data[kSectorSize];
  } in{};
  const bool read = e.sector != nullptr;
  in.params.cBufferSize.set(read ? kSectorSize : 0);
  const bool smart = e.command == ATA_SMART;
  in.params.irDriveRegs = {e.features,
                           1,
                           1,
                           static_cast<BYTE>(smart ? SMART_CYL_LOW : 0),
                           static_cast<BYTE>(smart ? SMART_CYL_HIGH : 0),
                           0xA0,
                           e.command,
                           0};
  std::array<BYTE, kReplySectorOffset + kSectorSize> out{};
  CommandResult result{};
  if (ClassifyExchange(e.code, &in, sizeof in, static_cast<DWORD>(out.size())) != e.exchange) {
    result.systemError = EINVAL;  // never: the blocks above are the module's own
    return result;
  }
  DWORD returned = 0;
  const BOOL done = RunExchange(drive, path, e.exchange, &in, out.data(), &returned);
  SENDCMDOUTPARAMS head;
  std::memcpy(&head, out.data(), sizeof head);
  result.ok = done ? 1 : 0;
  result.status = head.DriverStatus.bReserved[0];
  result.error = head.DriverStatus.bIDEError;
  result.systemError = done ? 0 : static_cast<std::int32_t>(GetLastError());
  if (done && read) std::memcpy((record.*e.sector).data(), out.data() + kReplySectorOffset, kSectorSize);
  return result;
}

void ReadAta(int fd, const std::string& path, bool skipStandby, Record& record) {
  record.kind = DriveKind::Ata;
  // What this run learns about the 12-byte form lives as long as the run.
  platform::SgMemory memory;
  std::unique_ptr<platform::AtaDrive> drive = platform::MakeSgDrive(fd, path, memory);
  if (skipStandby) {
    // CHECK POWER MODE does not spin a drive up; ENABLE and the reads would.
    const std::optional<platform::BYTE> mode = platform::CheckPowerMode(*drive);
    if (mode && platform::SpunDown(*mode)) {
      record.standby = 1;
      for (CommandResult& result : record.results) result.systemError = EAGAIN;
      return;
    }
  }
  for (std::size_t i = 0; i < kAtaExchanges.size(); ++i)
    record.results[i] = RunAta(*drive, path, kAtaExchanges[i], record);
}

CommandResult AdminResult(int error) {
  CommandResult result{};
  result.ok = error == 0 ? 1 : 0;
  result.systemError = error;
  return result;
}

void ReadNvme(int fd, const ProbeOptions& options, const std::string& name, Record& record) {
  record.kind = DriveKind::Nvme;
  record.results[0] =
      AdminResult(platform::RunAdminCommand(fd, platform::NvmeAdminCommand::IdentifyController, record.nvmeIdentify));
  record.results[1] =
      AdminResult(platform::RunAdminCommand(fd, platform::NvmeAdminCommand::SmartHealthLog, record.nvmeLog));
  record.sectors = platform::NamespaceSectors(options.sysRoot, platform::NvmeNode{name, name});
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Appended rather than "\"" + ...: GCC 12 warns falsely (-Wrestrict) on that form when optimising.
std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted += text;
  quoted += '"';
  return quoted;
}

// The arguments as given, for a refusal: each cut short, a few at most.
std::string Given(int argc, char** argv) {
  if (argc < 2) return "nothing";
  std::string given;
  for (int i = 1; i < argc && i <= 4; ++i) {
    const std::string_view argument(argv[i]);
    if (i > 1) given += ' ';
    given += Quoted(argument.size() > kMaxNameLength ? std::string(argument.substr(0, kMaxNameLength)) + "..."
                                                     : std::string(argument));
  }
  if (argc > 5) given += " ...";
  return given;
}

}  // namespace

ProbeOptions::ProbeOptions()
    : open([](const char* path, int flags) { return ::open(path, flags); }),
      lstat([](const char* path, struct stat* st) { return ::lstat(path, st); }),
      fstat([](int fd, struct stat* st) { return ::fstat(fd, st); }),
      narrowPrivilege(NarrowPrivilege),
      dropPrivilege(DropPrivilege) {}

int NarrowPrivilege(int capability) {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return errno;
  const std::size_t word = static_cast<std::size_t>(capability) / 32;
  const std::uint32_t bit = 1u << (capability % 32);
  const bool held = (data[word].permitted & bit) != 0;
  for (__user_cap_data_struct& d : data) d = {};
  if (held) {
    data[word].effective = bit;
    data[word].permitted = bit;
  }
  return ::syscall(SYS_capset, &header, data) == 0 ? 0 : errno;
}

int DropPrivilege() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capset, &header, data) != 0) return errno;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  return 0;
}

int RunProbe(const ProbeOptions& options, int argc, char** argv, int outFd) {
  static const std::string kUsage =
      std::string("takes exactly one kernel drive name, such as sda or nvme0n1, after ") + kSkipStandby + " or alone";
  // The one switch comes first, so that a name never reads as one.
  const bool skipStandby = argc >= 2 && std::string_view(argv[1]) == kSkipStandby;
  const int names = argc - 1 - (skipStandby ? 1 : 0);
  if (names != 1) return Refuse("arguments", kUsage + " (given " + Given(argc, argv) + ")");
  const std::string name = argv[argc - 1];
  const std::string about = Quoted(name.size() > kMaxNameLength ? name.substr(0, kMaxNameLength) + "..." : name);
  if (name.empty()) return Refuse(about, "an empty drive name; " + kUsage);
  if (name.size() > kMaxNameLength) return Refuse(about, "too long for a kernel drive name");
  if (!AllowedCharacters(name)) return Refuse(about, "not a kernel drive name (letters a-z and digits only, no path)");
  if (ExcludedFamily(name)) return Refuse(about, "not a drive Corva reads (loop, RAM, zram, dm, md or optical)");

  // /sys/block lists whole disks only: a partition, or any other name, is not there.
  struct stat st {};
  const std::string listed = options.sysRoot + "/block/" + name;
  if (options.lstat(listed.c_str(), &st) != 0) return Refuse(about, "not a whole disk listed in /sys/block");
  const std::optional<dev_t> number = SysfsDeviceNumber(options, name);
  if (!number) return Refuse(about, "sysfs tells no device number for it");

  // The node must be the very block device sysfs names, looked at before it is
  // opened (no link followed, nothing else opened) and again once open.
  const std::string path = options.devDir + "/" + name;
  const auto isTheDisk = [&](const struct stat& s) { return S_ISBLK(s.st_mode) && s.st_rdev == *number; };
  if (options.lstat(path.c_str(), &st) != 0) return Refuse(about, path + " is missing: " + std::strerror(errno));
  if (!isTheDisk(st)) return Refuse(about, path + " is not the block device sysfs names for it");
  const int fd = options.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Refuse(about, "cannot open " + path + ": " + std::strerror(errno));
  if (options.fstat(fd, &st) != 0 || !isTheDisk(st)) {
    ::close(fd);
    return Refuse(about, path + " is not the block device sysfs names for it");
  }

  // The node is open: reading files is over, and of the command paths only the
  // drive's own is left.
  const bool nvme = NvmeNamespaceName(name);
  if (const int error = options.narrowPrivilege(nvme ? CAP_SYS_ADMIN : CAP_SYS_RAWIO)) {
    ::close(fd);
    return Refuse(about, std::string("cannot drop privilege: ") + std::strerror(error));
  }

  Record record;
  // Padding included, so that the bytes written and checksummed are defined.
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  record.magic = platform::probe::kMagic;
  record.version = platform::probe::kVersion;
  if (nvme)
    ReadNvme(fd, options, name, record);
  else
    ReadAta(fd, path, skipStandby, record);
  ::close(fd);

  // Nothing is written while the process holds any privilege.
  if (const int error = options.dropPrivilege()) {
    platform::ReportDriveFault(about, std::string("cannot drop privilege: ") + std::strerror(error));
    return kWriteFailed;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
  record.checksum = platform::probe::RecordChecksum({bytes, offsetof(Record, checksum)});
  if (!WriteAll(outFd, bytes, sizeof record)) {
    platform::ReportDriveFault(about, std::string("cannot write the record: ") + std::strerror(errno));
    return kWriteFailed;
  }
  return kWritten;
}

}  // namespace probe
