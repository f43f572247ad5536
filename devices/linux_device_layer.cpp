#include "devices/linux_device_layer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "devices/device_memory.h"
#include "devices/faults/fault_reporter.h"
#include "devices/hwmon/hwmon_drive.h"
#include "devices/hwmon/sysfs_drive.h"
#include "devices/nvme/nvme_drive.h"
#include "devices/probe/probe_drive.h"
#include "devices/probe/probe_pass.h"
#include "devices/probe/probe_run.h"
#include "devices/sat/sat_drive.h"
#include "devices/sectors/sector_answer.h"

namespace devices {
namespace {

class ImageDrive final : public gate::AtaDrive {
 public:
  explicit ImageDrive(const sectors::DriveSectors& image) : image_(image) {}
  gate::AtaOutcome Run(const gate::AtaRequest& request, std::span<win::BYTE, win::kSectorSize> sector) override {
    return sectors::AnswerFromSectors(request, {.identity = &image_, .health = &image_}, sector);
  }

 private:
  const sectors::DriveSectors& image_;
};

// A node that opened but took none of the refresh's commands reads as an empty
// slot; say why, once. Missing privilege has been told when it was refused,
// with what to do about it.
void ReportSilentNode(const std::string& path, int error) {
  if (error == EPERM || error == EACCES) return;
  std::string text = std::string("no SMART command got through (") + std::strerror(error) + ")";
  if (error == ENOTTY)
    text += ": the node takes no SG_IO, so it is no SCSI or ATA disk";
  else if (error == EOPNOTSUPP)
    text += ": the device takes no ATA PASS-THROUGH (a USB bridge without SAT?)";
  faults::ReportDriveFault(path, text);
}

bool Unprivileged(int error) { return error == EACCES || error == EPERM; }

bool SkipSleepingDisks() {
  const char* value = std::getenv(kStandbyVariable);
  return value && std::strcmp(value, "skip") == 0;
}

// A disk in standby, left asleep: nothing reaches it. Its commands fail as if
// the drive had been busy (EAGAIN: try again once it spins), but for IDENTIFY
// where the kernel kept the drive's answer (`identity`): that is answered,
// with ENABLE, without I/O, so the drive is known while it sleeps.
class SleepingDrive final : public gate::AtaDrive {
 public:
  explicit SleepingDrive(const sectors::DriveSectors* identity) : identity_(identity) {}
  gate::AtaOutcome Run(const gate::AtaRequest& request, std::span<win::BYTE, win::kSectorSize> sector) override {
    if (!identity_) return {false, 0, 0, EAGAIN};
    return sectors::AnswerFromSectors(
        request, {.identity = identity_, .identityError = 0, .health = nullptr, .healthError = EAGAIN}, sector);
  }

 private:
  const sectors::DriveSectors* identity_;
};

// The IDENTIFY sector the kernel read when it found the disk, as sysfs shows
// it (the ATA Information VPD page): reading it sends the drive nothing.
// Nothing where sysfs has no such page (the SCSI model alone is cut short).
std::shared_ptr<const sectors::DriveSectors> IdentityKeptBySysfs(const std::string& sysRoot, const std::string& node) {
  const std::optional<hwmon::SysfsDrive> drive = hwmon::FindSysfsDrive(sysRoot, node);
  if (!drive || !drive->facts.identify) return nullptr;
  sectors::SectorsReading sectors = sectors::SynthesizeSectors(drive->facts);
  if (!sectors.image) return nullptr;
  return std::make_shared<const sectors::DriveSectors>(std::move(*sectors.image));
}

void ReportStandby(const std::string& path) {
  faults::ReportDriveFault(path, std::string("in standby; not woken to read SMART (") + kStandbyVariable +
                                     "=skip), temperature 0 until it spins up");
}

// A drive's commands refused for want of privilege, with nothing in sysfs to
// read instead: what would let the program read it.
std::string RefusedText(kind::DriveKind source, int error) {
  const std::string why = std::string(" (") + std::strerror(error) + ")";
  if (source == kind::DriveKind::Nvme)
    return "NVMe admin command refused" + why +
           ": reading an NVMe drive's SMART data needs root, or corva-probe installed with its capabilities (see "
           "docs/security.md)";
  // Never advice to give this program capabilities: the probe holds them.
  return "SG_IO refused" + why +
         ": reading SMART needs root, or corva-probe installed with its capabilities (see docs/security.md)";
}

win::HANDLE Fail(int error) {
  win::SetLastError(static_cast<win::DWORD>(error));
  return win::INVALID_HANDLE_VALUE;
}

}  // namespace

LinuxDeviceLayer::LinuxDeviceLayer(LinuxDeviceOptions options)
    : options_(std::move(options)),
      images_(options_.open),
      satMemory_(std::make_unique<sat::SatMemory>()),
      memory_(std::make_unique<DeviceMemory>()),
      probePass_(std::make_unique<probe::ProbePass>()) {
  open_.reserve(8);
}

LinuxDeviceLayer::~LinuxDeviceLayer() {
  for (OpenDevice& device : open_)
    if (device.fd >= 0) ::close(device.fd);
}

void LinuxDeviceLayer::Remap(DriveMap map) {
  if (map != map_) memory_->Forget();
  map_ = std::move(map);
}

const DriveMap& LinuxDeviceLayer::CurrentMap() {
  if (const char* list = std::getenv(kDriveMapVariable)) {
    if (!mapFromVariable_ || mapSource_ != list) {
      Remap(ParseDriveMap(list));
      mapSource_ = list;
      mapFromVariable_ = true;
    }
    return map_;
  }
  // Disks come and go while a program runs for days: look again every refresh.
  Remap(ScanSysBlock(options_.sysBlock, options_.devDir));
  mapFromVariable_ = false;
  listedAhead_ = true;
  return map_;
}

const DriveMap& LinuxDeviceLayer::MapForOpen(unsigned slot) {
  // The module opens its slots in rising order: a slot not above the last one
  // begins the next refresh. Drives shown from a later part of the map
  // (ShowDrivesFrom) continue the refresh that listed the map.
  const bool newRefresh = !lastSlot_ || slot <= *lastSlot_;
  lastSlot_ = slot;
  const bool listed = listedAhead_;
  if (newRefresh) listedAhead_ = false;
  if (std::getenv(kDriveMapVariable) || mapFromVariable_ || (newRefresh && first_ == 0 && !listed)) {
    const DriveMap& map = CurrentMap();
    listedAhead_ = false;
    return map;
  }
  return map_;
}

win::HANDLE LinuxDeviceLayer::CreateFile(std::u16string_view name, win::DWORD, win::DWORD, win::DWORD, win::DWORD) {
  // Access is narrowed to reading whatever is asked: a write open can wake a
  // sleeping disk when it is closed and makes udev probe the disk again. Share
  // mode and disposition have nothing to guard here.
  const std::optional<win::DeviceName> device = win::ParseDeviceName(name);
  if (!device) return Fail(ENOENT);
  if (device->kind == win::DeviceName::SmartVsd) return Fail(ENOENT);
  const unsigned number = first_ + device->number;  // from here on the map's own numbering
  probePass_->NoteOpen(first_, device->number);
  sources_.erase(number);
  devices_.erase(number);
  facts_.erase(number);
  asleep_.erase(number);
  const DriveMap& map = MapForOpen(device->number);
  if (number < first_ || number >= map.size() || map[number].path.empty()) return Fail(ENOENT);
  const DriveEntry& entry = map[number];
  if (entry.image == images::ImageFormat::None) return OpenNode(entry, number);

  images::ImageLoad load = images_.Load(entry.path, entry.image);
  if (!load.image) return Fail(load.error);
  OpenDevice open;
  open.number = number;
  open.path = entry.path;
  open.image = std::move(load.image);
  open.source = kind::DriveKind::Image;
  open.facts.nvme = open.image->nvme;
  return Register(std::move(open));
}

win::HANDLE LinuxDeviceLayer::OpenNode(const DriveEntry& entry, unsigned number) {
  int error = 0;
  std::string fault;
  const int fd = options_.open(entry.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0) {
    error = errno;
    fault = std::string("cannot open the drive: ") + std::strerror(error);
  } else if (::fstat(fd, &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))) {
    ::close(fd);
    error = ENODEV;
    fault = "neither a device node nor a drive image (.json, .bin)";
  }
  if (error && Unprivileged(error)) {
    OpenDevice open;
    open.number = number;
    open.path = entry.path;
    // A node this user may not open may still be looked at.
    const bool numbered = ::stat(entry.path.c_str(), &st) == 0;
    open.known = memory_->Of(entry.path, numbered ? &st : nullptr);
    if (ServeFromProbe(open) || ServeFromSysfs(open, fault)) return Register(std::move(open));
  }
  if (error) {
    faults::ReportDriveFault(entry.path, fault);
    return Fail(error);
  }
  OpenDevice open;
  open.number = number;
  open.path = entry.path;
  open.fd = fd;
  open.known = memory_->Of(entry.path, &st);
  KnownNode& known = *open.known;
  // What the node is, sysfs tells; the path may be any link to it. Asked once
  // for the node's device number.
  if (!known.asked) {
    known.nvme = nvme::FindNvmeNode(options_.sysRoot, st);
    if (known.nvme) known.sectors = nvme::NamespaceSectors(options_.sysRoot, *known.nvme);
    known.asked = true;
  }
  if (known.nvme) {
    std::unique_ptr<nvme::NvmeDrive> drive = nvme::MakeNvmeDrive(fd, entry.path, *known.nvme, known.sectors);
    open.nvme = drive.get();
    open.node = std::move(drive);
    open.source = kind::DriveKind::Nvme;
  } else {
    open.node = sat::MakeSatDrive(fd, entry.path, *satMemory_);
    open.source = kind::DriveKind::Sat;
    open.askPowerMode = SkipSleepingDisks();
  }
  return Register(std::move(open));
}

bool LinuxDeviceLayer::ServeFromProbe(OpenDevice& device) {
  if (device.probed) return false;
  device.probed = true;
  const std::string probe = probe::FindProbe(options_.probe);
  if (probe.empty()) return false;
  // The nodes after this one that the pass will read: a run for this drive
  // asks for them too.
  std::vector<std::string> later;
  for (std::size_t n = device.number + 1; n < probePass_->Reach(map_.size()); ++n)
    if (map_[n].image == images::ImageFormat::None && !map_[n].path.empty()) later.push_back(map_[n].path);
  const probe::ProbeOutcome* outcome =
      probePass_->OutcomeFor(probe, device.path, later, options_.sysBlock, options_.probeTimeout);
  if (!outcome) return false;
  if (!outcome->fault.empty()) {
    faults::ReportDriveFault(device.path, outcome->fault);
    return false;
  }
  const std::optional<probe::Record>& record = outcome->record;
  if (record->fault != probe::Fault::None) {
    faults::ReportDriveFault(device.path, probe::ProbeFaultText(*record));
    return false;
  }
  device.node = probe::MakeProbeDrive(*record, device.path);
  device.nvme = nullptr;
  device.facts.nvme = probe::ProbeNvmeWarnings(*record);
  device.source = record->kind;
  device.lastError = 0;
  device.askPowerMode = false;
  device.asleep = record->standby != 0;
  if (device.asleep) {
    asleep_.insert(device.number);
    device.asleepIdentity = IdentityKeptBySysfs(options_.sysRoot, device.path);
  }
  if (device.asleep)
    faults::ReportDriveFault(device.path,
                             "in standby; corva-probe wakes no sleeping disk, temperature 0 until it spins up");
  if (device.fd >= 0) ::close(device.fd);
  device.fd = -1;
  sources_[device.number] = device.source;
  facts_[device.number] = device.facts;
  return true;
}

bool LinuxDeviceLayer::ServeFromSysfs(OpenDevice& device, const std::string& why) {
  std::shared_ptr<hwmon::KnownSysfsDrive> known = device.known ? device.known->sysfs : nullptr;
  if (!known || !known->Lasting()) known = hwmon::KnownSysfsDrive::Find(options_.sysRoot, device.path);
  if (device.known) device.known->sysfs = known && known->Lasting() ? known : nullptr;
  std::unique_ptr<gate::AtaDrive> drive = hwmon::MakeHwmonDrive(std::move(known), device.path, why);
  if (!drive) return false;
  device.node = std::move(drive);
  device.nvme = nullptr;
  device.facts.nvme.reset();
  device.source = kind::DriveKind::Hwmon;
  device.lastError = 0;
  if (device.fd >= 0) ::close(device.fd);
  device.fd = -1;
  sources_[device.number] = kind::DriveKind::Hwmon;
  facts_[device.number] = device.facts;
  return true;
}

kind::DriveKind LinuxDeviceLayer::SourceOf(unsigned number) const {
  const auto it = sources_.find(number);
  return it == sources_.end() ? kind::DriveKind::None : it->second;
}

bool LinuxDeviceLayer::AsleepOf(unsigned number) const { return asleep_.contains(number); }

std::string LinuxDeviceLayer::DeviceOf(unsigned number) const {
  const auto it = devices_.find(number);
  return it == devices_.end() ? std::string() : it->second;
}

sectors::HealthFacts LinuxDeviceLayer::FactsOf(unsigned number) const {
  const auto it = facts_.find(number);
  return it == facts_.end() ? sectors::HealthFacts{} : it->second;
}

void LinuxDeviceLayer::NoteFacts(OpenDevice& device, gate::SmartExchange exchange, const void* out,
                                 win::DWORD bytesReturned) {
  // The IDENTIFY sector as the gate wrote it for the module: what the drive
  // answered, whichever backend served it.
  if (exchange == gate::SmartExchange::Identify && bytesReturned >= sizeof(win::SENDCMDOUTPARAMS) + win::kSectorSize)
    device.facts.rotation = sectors::RotationRate(std::span<const win::BYTE, win::kSectorSize>(
        static_cast<const win::BYTE*>(out) + sizeof(win::SENDCMDOUTPARAMS), win::kSectorSize));
  if (device.nvme) device.facts.nvme = device.nvme->Warnings();
  facts_[device.number] = device.facts;
}

win::HANDLE LinuxDeviceLayer::Register(OpenDevice device) {
  device.handle = nextHandle_++;
  sources_[device.number] = device.source;
  devices_[device.number] = device.path;
  facts_[device.number] = device.facts;
  open_.push_back(std::move(device));
  return open_.back().handle;
}

LinuxDeviceLayer::OpenDevice* LinuxDeviceLayer::Find(win::HANDLE handle) {
  for (OpenDevice& device : open_)
    if (device.handle == handle) return &device;
  return nullptr;
}

win::BOOL LinuxDeviceLayer::DeviceIoControl(win::HANDLE handle, win::DWORD code, const void* in, win::DWORD inLength,
                                            void* out, win::DWORD outLength, win::DWORD* bytesReturned) {
  OpenDevice* device = Find(handle);
  if (!device) {
    win::SetLastError(EBADF);
    return win::FALSE;
  }
  // Only the five SMART exchanges go any further; nothing else reaches a drive.
  const std::optional<gate::SmartExchange> exchange = gate::ClassifyExchange(code, in, inLength, outLength);
  if (!exchange || !out) {
    win::SetLastError(EINVAL);
    return win::FALSE;
  }
  win::DWORD ignored = 0;
  if (!bytesReturned) bytesReturned = &ignored;
  if (*exchange == gate::SmartExchange::GetVersion) {
    const win::GETVERSIONINPARAMS reply = gate::AtaVersionReply(
        device->number - first_ < 4 ? static_cast<win::BYTE>(1u << (device->number - first_)) : 0);
    std::memcpy(out, &reply, sizeof reply);
    *bytesReturned = sizeof reply;
    return win::TRUE;
  }
  if (device->image) {
    ImageDrive drive(*device->image);
    const win::BOOL done = gate::RunExchange(drive, device->path, *exchange, in, out, bytesReturned);
    if (done) NoteFacts(*device, *exchange, out, *bytesReturned);
    return done;
  }
  if (device->askPowerMode) {
    // CHECK POWER MODE does not spin a drive up; ENABLE and the reads would.
    device->askPowerMode = false;
    const std::optional<win::BYTE> mode = gate::CheckPowerMode(*device->node);
    device->asleep = mode && gate::SpunDown(*mode);
    if (device->asleep) {
      asleep_.insert(device->number);
      device->asleepIdentity = IdentityKeptBySysfs(options_.sysRoot, device->path);
      ReportStandby(device->path);
    }
  }
  // A disk left asleep: said once when found, not a node that took no commands.
  const auto answerAsleep = [&] {
    SleepingDrive drive(device->asleepIdentity.get());
    return gate::RunExchange(drive, device->path, *exchange, in, out, bytesReturned);
  };
  if (device->asleep) return answerAsleep();
  win::BOOL done = gate::RunExchange(*device->node, device->path, *exchange, in, out, bytesReturned);
  int error = done ? 0 : static_cast<int>(win::GetLastError());
  if (!done && device->source != kind::DriveKind::Hwmon && Unprivileged(error) && ServeFromProbe(*device)) {
    // Refused for want of privilege: the probe answers if it can (if it too
    // was refused, what every user may read takes over below).
    if (device->asleep) return answerAsleep();
    done = gate::RunExchange(*device->node, device->path, *exchange, in, out, bytesReturned);
    error = done ? 0 : static_cast<int>(win::GetLastError());
  }
  if (!done && device->source != kind::DriveKind::Hwmon && Unprivileged(error)) {
    if (ServeFromSysfs(*device, "SMART commands refused (" + std::string(std::strerror(error)) + ")")) {
      done = gate::RunExchange(*device->node, device->path, *exchange, in, out, bytesReturned);
    } else {
      faults::ReportDriveFault(device->path, RefusedText(device->source, error));
      win::SetLastError(static_cast<win::DWORD>(error));
    }
  }
  if (done) {
    device->answered = true;
    NoteFacts(*device, *exchange, out, *bytesReturned);
  } else {
    device->lastError = static_cast<int>(win::GetLastError());
  }
  return done;
}

win::BOOL LinuxDeviceLayer::CloseHandle(win::HANDLE handle) {
  // INVALID_HANDLE_VALUE and unknown handles: nothing, not even the last error,
  // which the caller may still want from its failed open.
  const auto it =
      std::find_if(open_.begin(), open_.end(), [handle](const OpenDevice& d) { return d.handle == handle; });
  if (it == open_.end()) return win::FALSE;
  if (it->node && it->lastError && !it->answered) ReportSilentNode(it->path, it->lastError);
  if (it->fd >= 0) ::close(it->fd);
  open_.erase(it);
  return win::TRUE;
}

void LinuxDeviceLayer::GetVersion(win::OSVERSIONINFOW& info) {
  // The NT family, so that the module opens physical drives.
  info.dwMajorVersion = 10;
  info.dwMinorVersion = 0;
  info.dwBuildNumber = 0;
  info.dwPlatformId = win::VER_PLATFORM_WIN32_NT;
  std::fill(std::begin(info.szCSDVersion), std::end(info.szCSDVersion), u'\0');
}

}  // namespace devices
