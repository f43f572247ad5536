/*
 * Turns a refresh's readings into the drive list's table. setDrives keeps the opened readings and
 * resets the model. data derives each cell's text, icon, alignment and verdict from the reading on
 * every call. IdentityOf names a drive so that rowOf can find it again after a reset. The health
 * column gives its verdict twice: as text, and as an int under kVerdictRole for the badge
 * delegate.
 */
#include "corva/window/drive_list_model.h"

#include "corva/window/capacity_text.h"
#include "corva/window/drive_kind.h"
#include "corva/window/verdict_badge.h"

namespace window {

namespace {

QString Trimmed(const std::string& text) { return QString::fromStdString(text).trimmed(); }

// True when every character is a blank, dash or zero, and for an empty serial too: "0000-0000" and
// "" count as placeholders, "0000A" does not.
bool PlaceholderSerial(const QString& serial) {
  for (const QChar c : serial)
    if (c != u' ' && c != u'-' && c != u'0') return false;
  return true;
}

}  // namespace

// Model and serial, trimmed and joined by newlines; with a placeholder serial the device is
// appended as a third line, so two such drives of one model still differ by their device.
QString IdentityOf(const readings::SlotReading& drive) {
  const QString serial = Trimmed(drive.serial);
  QString identity = Trimmed(drive.model) + u'\n' + serial;
  if (PlaceholderSerial(serial)) identity += u'\n' + QString::fromStdString(drive.device);
  return identity;
}

QString ModelText(const readings::SlotReading& drive) { return Trimmed(drive.model); }

QString TemperatureText(const readings::SlotReading& drive) {
  // Asleep comes first: a sleeping drive shows "asleep" whether or not it has a temperature.
  if (drive.asleep) return QStringLiteral("asleep");
  if (!drive.hasTemperature) return QStringLiteral("—");
  return QStringLiteral("%1 °C").arg(drive.temperature);
}

void DriveListModel::setDrives(const std::vector<readings::SlotReading>& found) {
  beginResetModel();
  drives_.clear();
  // Readings that did not open get no row, so a row number indexes drives_, not `found`.
  for (const readings::SlotReading& slot : found)
    if (slot.opened) drives_.push_back(slot);
  endResetModel();
}

int DriveListModel::rowOf(const QString& identity) const {
  for (std::size_t row = 0; row < drives_.size(); ++row)
    if (IdentityOf(drives_[row]) == identity) return static_cast<int>(row);
  return -1;
}

int DriveListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(drives_.size());
}

int DriveListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant DriveListModel::data(const QModelIndex& index, int role) const {
  // A row past the end yields an empty value rather than a read outside drives_.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const readings::SlotReading& drive = drives_[static_cast<std::size_t>(index.row())];
  const DriveKind kind = KindOf(drive);
  switch (index.column()) {
    case kDrive:
      if (role == Qt::DisplayRole) return ModelText(drive);
      if (role == Qt::DecorationRole) return KindIcon(kind);
      if (role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole)
        return KindText(kind) + QStringLiteral(", ") + QString::fromStdString(drive.device);
      break;
    case kCapacity:
      if (role == Qt::DisplayRole) return QString::fromStdString(CapacityText(CapacityBytes(drive)));
      if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      break;
    case kTemperature:
      if (role == Qt::DisplayRole) return TemperatureText(drive);
      if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      break;
    case kHealth:
      if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return BadgeText(drive.health.verdict);
      if (role == kVerdictRole) return static_cast<int>(drive.health.verdict);
      break;
    default:
      break;
  }
  return {};
}

QVariant DriveListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kDrive:
      return QStringLiteral("Drive");
    case kCapacity:
      return QStringLiteral("Capacity");
    case kTemperature:
      return QStringLiteral("Temperature");
    case kHealth:
      return QStringLiteral("Health");
    default:
      return {};
  }
}

}  // namespace window
