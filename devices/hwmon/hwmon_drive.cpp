/*
 * Finds what sysfs tells unprivileged users about a device node's drive and serves it as an ATA
 * drive through the gate. FindSysfsDrive resolves the node's name and tries, in this order, an
 * NVMe controller, a block device (NVMe namespace or SCSI disk) and an sg node. It gathers model,
 * serial and firmware or a raw IDENTIFY sector, plus the size and the hwmon temperature file.
 * MakeHwmonDrive reports the fallback and wraps a KnownSysfsDrive in HwmonDrive. HwmonDrive builds
 * sectors from those facts and adds the temperature, read on the first SMART read, as attribute
 * 194.
 */
#include "devices/hwmon/hwmon_drive.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "devices/faults/fault_reporter.h"
#include "devices/hwmon/known_sysfs_drive.h"
#include "devices/hwmon/sysfs_drive.h"
#include "devices/hwmon/sysfs_tree.h"
#include "devices/kind/disk_name.h"
#include "devices/sectors/sector_answer.h"

namespace hwmon {
namespace {

// The ATA Information VPD page (SAT): the drive's IDENTIFY DEVICE sector
// begins at byte 60.
constexpr std::uint8_t kAtaInformationPage = 0x89;
// The page must therefore hold at least 60 + 512 bytes for the IDENTIFY sector to be taken from
// it.
constexpr std::size_t kIdentifyInPage = 60;

// Attribute 194 as drives commonly report it: always updated, informational
// (flags 0x0022), a normalised value that never nears a threshold.
constexpr std::uint16_t kTemperatureFlags = 0x0022;
constexpr std::uint8_t kTemperatureValue = 100;

std::uint64_t Sectors(const std::string& sizeFile) {
  const std::optional<std::string> text = sysfs::ReadText(sizeFile);
  std::uint64_t sectors = 0;
  // A missing or non-numeric size gives 0. A file reading "1000\n" parses as 1000, because
  // from_chars stops at the newline without error.
  if (!text || std::from_chars(text->data(), text->data() + text->size(), sectors).ec != std::errc()) return 0;
  return std::min(sectors, sectors::kLargestRaw);
}

std::string Field(const std::optional<std::string>& text, std::size_t width) {
  // The text is cut to the field's width, and a missing attribute gives an empty field.
  return text ? text->substr(0, width) : std::string();
}

// The hwmon device of class name `name` whose `device` link resolves to one of
// `devices`: its temperature file, or nothing.
std::string HwmonTemperature(const std::string& sysRoot, std::string_view name,
                             const std::vector<std::optional<std::string>>& devices) {
  const std::string hwmonClass = sysRoot + "/class/hwmon";
  for (const std::string& entry : sysfs::Entries(hwmonClass)) {
    const std::string hwmon = hwmonClass + "/" + entry;
    // A hwmon folder with no readable name file compares unequal and is skipped.
    if (sysfs::ReadText(hwmon + "/name") != name) continue;
    const std::optional<std::string> device = sysfs::Canonical(hwmon + "/device");
    if (!device) continue;
    // Any candidate folder may match. Candidates that failed to resolve are empty and never equal
    // the resolved device.
    if (std::find(devices.begin(), devices.end(), device) != devices.end()) return hwmon + "/temp1_input";
  }
  return {};
}

std::optional<SysfsDrive> NvmeDrive(const std::string& sysRoot, const std::string& controller,
                                    const std::string& sizeFile) {
  const std::string folder = sysRoot + "/class/nvme/" + controller;
  const std::optional<std::string> model = sysfs::ReadText(folder + "/model");
  const std::optional<std::string> serial = sysfs::ReadText(folder + "/serial");
  const std::optional<std::string> firmware = sysfs::ReadText(folder + "/firmware_rev");
  // A controller with none of the three attributes readable gives no drive at all.
  if (!model && !serial && !firmware) return std::nullopt;
  SysfsDrive drive;
  drive.kind = kind::DriveKind::Nvme;
  drive.facts.model = Field(model, sectors::kModelLength);
  drive.facts.serial = Field(serial, sectors::kSerialLength);
  drive.facts.firmware = Field(firmware, sectors::kFirmwareLength);
  drive.facts.sectors = Sectors(sizeFile);
  drive.identitySource = folder;
  // The kernel hangs the hwmon device on the controller; before 5.13 on its
  // PCI function.
  drive.temperature =
      HwmonTemperature(sysRoot, "nvme", {sysfs::Canonical(folder), sysfs::Canonical(folder + "/device")});
  return drive;
}

std::optional<SysfsDrive> AtaDriveOf(const std::string& sysRoot, const std::string& scsiDevice,
                                     const std::string& sizeFile) {
  SysfsDrive drive;
  drive.kind = kind::DriveKind::Sat;
  const std::optional<std::string> page = sysfs::ReadAttribute(scsiDevice + "/vpd_pg89");
  if (page && page->size() >= kIdentifyInPage + win::kSectorSize &&
      static_cast<std::uint8_t>((*page)[1]) == kAtaInformationPage) {
    std::array<std::uint8_t, win::kSectorSize> identify;
    std::copy_n(page->begin() + kIdentifyInPage, win::kSectorSize, identify.begin());
    drive.facts.identify = identify;
    drive.identitySource = "the ATA Information VPD page";
  } else {
    const std::optional<std::string> model = sysfs::ReadText(scsiDevice + "/model");
    // Without the page, the SCSI model is required; the revision may be missing and then leaves
    // the firmware empty.
    if (!model) return std::nullopt;
    drive.facts.model = Field(model, sectors::kModelLength);
    drive.facts.firmware = Field(sysfs::ReadText(scsiDevice + "/rev"), sectors::kFirmwareLength);
    drive.identitySource = "the SCSI model and revision (no serial number)";
  }
  drive.facts.sectors = Sectors(sizeFile);
  drive.temperature = HwmonTemperature(sysRoot, "drivetemp", {sysfs::Canonical(scsiDevice)});
  return drive;
}

// Returns the first entry the predicate accepts, in the order Entries yields them, or an empty
// string when none does.
std::string FirstOf(const std::string& folder, bool (*wanted)(std::string_view)) {
  for (const std::string& name : sysfs::Entries(folder))
    if (wanted(name)) return name;
  return {};
}

bool AnyName(std::string_view) { return true; }

std::string Reason(int error) { return std::strerror(error); }

// What was read and what would give the rest: one line per drive and process.
void TellFallback(const std::string& node, const SysfsDrive& drive, const std::string& why) {
  const bool nvme = drive.kind == kind::DriveKind::Nvme;
  std::string text = why + "; read from sysfs instead: identity from " + drive.identitySource + ", ";
  if (!drive.temperature.empty()) {
    // The folder is the path cut at its last slash, so ".../hwmon3/temp1_input" is shown as
    // ".../hwmon3".
    text += "temperature from " + std::string(drive.temperature, 0, drive.temperature.rfind('/'));
  } else {
    text += nvme ? "no temperature (the kernel has no nvme hwmon device for it)"
                 : "no temperature (no drivetemp hwmon device for it)";
  }
  // Never advice to give this program capabilities: the probe holds them.
  text += "; full SMART data needs root, or corva-probe installed with its capabilities (see docs/security.md)";
  // The drivetemp hint is added only for ATA drives that lack a temperature.
  if (!nvme && drive.temperature.empty())
    text +=
        "; loading the kernel's drivetemp module (modprobe drivetemp, and a file in /etc/modules-load.d/ "
        "naming drivetemp to keep it) gives temperatures without root";
  // The text includes `why`, so a different reason for the same drive is reported again.
  faults::ReportDriveFault(node, text);
}

class HwmonDrive final : public gate::AtaDrive {
 public:
  HwmonDrive(std::shared_ptr<KnownSysfsDrive> known, std::string node)
      : known_(std::move(known)), node_(std::move(node)) {}

  gate::AtaOutcome Run(const gate::AtaRequest& request, std::span<win::BYTE, win::kSectorSize> sector) override {
    sectors::SectorsAtHand at;
    const gate::SmartExchange exchange = request.Exchange();
    const sectors::SectorsReading* identity = nullptr;
    if (exchange == gate::SmartExchange::Identify) {
      // The identity sectors are cached in KnownSysfsDrive; a failed synthesis leaves at.identity
      // null.
      identity = &known_->Identity();
      if (identity->image) at.identity = &*identity->image;
    }
    if (exchange == gate::SmartExchange::ReadThresholds || exchange == gate::SmartExchange::ReadData)
      at.health = Full();
    const bool wanted = exchange == gate::SmartExchange::Identify || exchange == gate::SmartExchange::ReadThresholds ||
                        exchange == gate::SmartExchange::ReadData;
    if (wanted && !at.identity && !at.health)
      faults::ReportDriveFault(node_, "cannot build sectors from sysfs: " + (full_ ? full_->fault : identity->fault));
    return sectors::AnswerFromSectors(request, at, sector);
  }

 private:
  // The sectors with the temperature, which is read here once.
  const sectors::DriveSectors* Full() {
    // full_ is set even when synthesis fails, so a failed build is not retried within this object.
    if (!full_) {
      const std::optional<std::uint8_t> degrees = ReadTemperature();
      sectors::DriveFacts facts = known_->Drive().facts;
      // With no temperature the sectors are still built, only without attribute 194.
      if (degrees)
        facts.attributes.push_back({.id = 194,
                                    .flags = kTemperatureFlags,
                                    .value = kTemperatureValue,
                                    .worst = kTemperatureValue,
                                    .raw = *degrees});
      full_ = sectors::SynthesizeSectors(facts);
    }
    // Null when the facts could not be made into sectors.
    return full_->image ? &*full_->image : nullptr;
  }

  std::optional<std::uint8_t> ReadTemperature() {
    int error = 0;
    const std::optional<std::string> text = known_->ReadTemperature(error);
    // The file name is read only after known_->ReadTemperature, because that call may replace the
    // drive's facts with freshly found ones.
    const std::string& file = known_->Drive().temperature;
    // A drive with no temperature file is no fault and reports nothing.
    if (file.empty()) return std::nullopt;
    const std::optional<std::uint8_t> degrees = text ? WholeDegrees(*text) : std::nullopt;
    if (!degrees)
      faults::ReportDriveFault(node_, "cannot read the temperature from " + file + " (" +
                                          (text ? std::string("not a number") : Reason(error)) + ")");
    return degrees;
  }

  std::shared_ptr<KnownSysfsDrive> known_;
  std::string node_;
  std::optional<sectors::SectorsReading> full_;
};

}  // namespace

std::optional<SysfsDrive> FindSysfsDrive(const std::string& sysRoot, const std::string& node) {
  // Symlinks such as a /dev/disk/by-id link resolve to the kernel name, for example "nvme0n1". An
  // unresolvable node falls back to its own base name.
  const std::string name(sysfs::BaseName(sysfs::Canonical(node).value_or(node)));
  // An empty name, "." or ".." would name a class folder or its parent, not a device.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::string classes = sysRoot + "/class/";

  // An NVMe controller's character device: its first namespace gives the size.
  const std::string controller = classes + "nvme/" + name;
  if (kind::IsNvmeControllerName(name) && sysfs::Exists(controller)) {
    const std::string space = FirstOf(controller, kind::IsNvmeNamespaceName);
    // The size comes from the controller's first namespace; with none the size path is empty.
    return NvmeDrive(sysRoot, name, space.empty() ? std::string() : controller + "/" + space + "/size");
  }

  const std::string block = classes + "block/" + name;
  if (sysfs::Exists(block)) {
    // A namespace's `device` is its controller, or with native multipath its
    // subsystem, which links the controllers that reach it.
    const std::optional<std::string> device = sysfs::Canonical(block + "/device");
    if (!device) return std::nullopt;
    const std::string parent(sysfs::BaseName(*device));
    // A parent such as "nvme0" is the controller itself. A subsystem folder is searched for the
    // first controller it links.
    if (parent.substr(0, 4) == "nvme") {
      const std::string owner =
          kind::IsNvmeControllerName(parent) ? parent : FirstOf(*device, kind::IsNvmeControllerName);
      if (owner.empty()) return std::nullopt;
      return NvmeDrive(sysRoot, owner, block + "/size");
    }
    // Every other block device is treated as a SCSI disk that may hold an ATA drive.
    return AtaDriveOf(sysRoot, block + "/device", block + "/size");
  }

  // An sg node: the SCSI device, and the disk on it for the size.
  const std::string generic = classes + "scsi_generic/" + name;
  if (sysfs::Exists(generic)) {
    const std::string device = generic + "/device";
    // Any entry under the device's block folder is taken as its disk.
    const std::string disk = FirstOf(device + "/block", AnyName);
    return AtaDriveOf(sysRoot, device, disk.empty() ? std::string() : device + "/block/" + disk + "/size");
  }
  return std::nullopt;
}

std::optional<std::uint8_t> WholeDegrees(std::string_view millidegrees) {
  // Trailing whitespace such as the newline of a sysfs file is dropped before parsing.
  while (!millidegrees.empty() && std::isspace(static_cast<unsigned char>(millidegrees.back())))
    millidegrees.remove_suffix(1);
  long long value = 0;
  const char* end = millidegrees.data() + millidegrees.size();
  const auto [stop, error] = std::from_chars(millidegrees.data(), end, value);
  // The whole text must be a number, so "45000x" gives nothing.
  if (error != std::errc() || stop != end) return std::nullopt;
  // A value of zero or below reads as 0 degrees.
  if (value <= 0) return 0;
  // Adding 500 rounds to the nearest degree: 45500 gives 46, 44499 gives 44, and 300000 is held to
  // 255.
  return static_cast<std::uint8_t>(std::min<long long>((value + 500) / 1000, 255));
}

std::unique_ptr<gate::AtaDrive> MakeHwmonDrive(const std::string& sysRoot, const std::string& node,
                                               const std::string& why) {
  return MakeHwmonDrive(KnownSysfsDrive::Find(sysRoot, node), node, why);
}

std::unique_ptr<gate::AtaDrive> MakeHwmonDrive(std::shared_ptr<KnownSysfsDrive> known, const std::string& node,
                                               const std::string& why) {
  // No drive was found, and no fallback message is written.
  if (!known) return nullptr;
  // The fallback is reported before the drive object is made; the reporter says it once per drive
  // and text.
  TellFallback(node, known->Drive(), why);
  return std::make_unique<HwmonDrive>(std::move(known), node);
}

}  // namespace hwmon
