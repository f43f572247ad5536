/*
 * Keeps a drive found by FindSysfsDrive between refreshes, with its identity sectors built once
 * and a descriptor held open on its hwmon folder, so that a refresh only reads temp1_input through
 * it. When reading through the descriptor fails with ENOENT, the drive is looked up again, the
 * cached identity is dropped and the folder is reopened.
 */
#include "devices/hwmon/known_sysfs_drive.h"

#include <unistd.h>

#include <cerrno>

#include "devices/hwmon/sysfs_tree.h"

namespace hwmon {

// hwmon's temperature file, as FindSysfsDrive names it: temp1_input in the
// folder of the drive's hwmon device.
constexpr const char* kTemperatureFile = "temp1_input";

std::shared_ptr<KnownSysfsDrive> KnownSysfsDrive::Find(const std::string& sysRoot, const std::string& node) {
  std::optional<SysfsDrive> drive = FindSysfsDrive(sysRoot, node);
  if (!drive) return nullptr;
  return std::make_shared<KnownSysfsDrive>(sysRoot, node, std::move(*drive));
}

KnownSysfsDrive::KnownSysfsDrive(std::string sysRoot, std::string node, SysfsDrive drive)
    : sysRoot_(std::move(sysRoot)), node_(std::move(node)), drive_(std::move(drive)) {
  Hold();
}

KnownSysfsDrive::~KnownSysfsDrive() {
  if (folder_ >= 0) ::close(folder_);
}

void KnownSysfsDrive::Hold() {
  // Hold runs both at construction and after a fresh lookup, so any earlier descriptor is closed
  // first.
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
  const std::size_t slash = drive_.temperature.rfind('/');
  // The folder is held only when the path ends in "/temp1_input". Any other path is read by its
  // full name.
  if (slash != std::string::npos && drive_.temperature.compare(slash + 1, std::string::npos, kTemperatureFile) == 0)
    folder_ = sysfs::OpenFolder(drive_.temperature.substr(0, slash));
}

const sectors::SectorsReading& KnownSysfsDrive::Identity() {
  // Built on first use and kept until a fresh lookup resets it.
  if (!identity_) identity_ = sectors::SynthesizeSectors(drive_.facts);
  return *identity_;
}

std::optional<std::string> KnownSysfsDrive::ReadTemperature(int& error) {
  error = 0;
  if (drive_.temperature.empty()) return std::nullopt;
  // Without a held folder, the file is read by its full path every time.
  if (folder_ < 0) return sysfs::ReadAttribute(drive_.temperature, 64, &error);
  std::optional<std::string> text = sysfs::ReadAttributeAt(folder_, kTemperatureFile, 64, &error);
  // Success and every error other than ENOENT are returned as they are; only a vanished file
  // triggers a new lookup.
  if (text || error != ENOENT) return text;
  // The folder went with its hwmon device (renumbered, or the drive removed):
  // what was known may be wrong as a whole.
  std::optional<SysfsDrive> again = FindSysfsDrive(sysRoot_, node_);
  // If the drive is not found again, the old facts stay and the ENOENT of the first read remains
  // in `error`.
  if (!again) return std::nullopt;
  drive_ = std::move(*again);
  identity_.reset();
  Hold();
  if (drive_.temperature.empty()) return std::nullopt;
  return folder_ >= 0 ? sysfs::ReadAttributeAt(folder_, kTemperatureFile, 64, &error)
                      : sysfs::ReadAttribute(drive_.temperature, 64, &error);
}

}  // namespace hwmon
