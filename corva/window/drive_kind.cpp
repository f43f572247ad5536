#include "corva/window/drive_kind.h"

#include <QApplication>
#include <QStyle>

namespace window {

namespace {
constexpr std::uint16_t kNonRotating = 1;  // IDENTIFY word 217
}  // namespace

DriveKind KindOf(const readings::SlotReading& drive) {
  if (drive.nvme) return DriveKind::kNvme;
  if (!drive.rotation || *drive.rotation == 0) return DriveKind::kUnknown;
  return *drive.rotation == kNonRotating ? DriveKind::kSolidState : DriveKind::kSpinningDisk;
}

QString KindText(DriveKind kind) {
  switch (kind) {
    case DriveKind::kSpinningDisk:
      return QStringLiteral("Hard disk");
    case DriveKind::kSolidState:
      return QStringLiteral("SATA SSD");
    case DriveKind::kNvme:
      return QStringLiteral("NVMe SSD");
    case DriveKind::kUnknown:
      break;
  }
  return QStringLiteral("Drive");
}

QIcon KindIcon(DriveKind kind) {
  // The freedesktop names: drive-harddisk-solidstate is in Adwaita, Breeze
  // and most themes since 2017; each falls back to the plain disk.
  const QIcon fallback = QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
  const QIcon disk = QIcon::fromTheme(QStringLiteral("drive-harddisk"), fallback);
  switch (kind) {
    case DriveKind::kSolidState:
      return QIcon::fromTheme(QStringLiteral("drive-harddisk-solidstate"), disk);
    case DriveKind::kNvme:
      return QIcon::fromTheme(QStringLiteral("drive-harddisk-nvme"),
                              QIcon::fromTheme(QStringLiteral("drive-harddisk-solidstate"), disk));
    case DriveKind::kSpinningDisk:
    case DriveKind::kUnknown:
      break;
  }
  return disk;
}

QString SourceText(const readings::SlotReading& drive) {
  if (drive.source == "sat") return QStringLiteral("SATA");
  if (drive.source == "nvme") return QStringLiteral("NVMe");
  if (drive.source == "image") return QStringLiteral("image");
  if (drive.source == "hwmon") return QStringLiteral("sysfs only");
  return QString::fromStdString(drive.source);
}

}  // namespace window
