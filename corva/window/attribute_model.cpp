/*
 * Serves one drive's attributes to a table view, one row each, with the columns of the Column
 * enum. setDrive copies the drive and resets the model, so the view and its sorting proxy read
 * everything again. data bolds the rows behind a reason and puts a warning icon in their status
 * column. It returns numbers under EditRole for the proxy to sort by, while DisplayRole gives text
 * where the two differ.
 */
#include "corva/window/attribute_model.h"

#include <QApplication>
#include <QFont>
#include <QStyle>

#include "corva/window/attribute_status.h"

namespace window {

void AttributeModel::setDrive(const readings::SlotReading& drive) {
  beginResetModel();
  drive_ = drive;
  // Empty entries are no attributes: the module counts up to the first one.
  std::erase_if(drive_.attributes, [](const readings::AttributeReading& a) { return a.id == 0; });
  endResetModel();
}

int AttributeModel::rowCount(const QModelIndex& parent) const {
  // A flat table: a valid parent has no rows, and the columns follow the same rule.
  return parent.isValid() ? 0 : static_cast<int>(drive_.attributes.size());
}

int AttributeModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant AttributeModel::data(const QModelIndex& index, int role) const {
  // Rows are checked against the current copy, so an index past its end reads nothing.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const readings::AttributeReading& a = drive_.attributes[static_cast<std::size_t>(index.row())];
  const bool marked = BehindAReason(drive_, a);
  if (role == Qt::FontRole && marked) {
    QFont font;
    font.setBold(true);
    return font;
  }
  if (role == Qt::DecorationRole && index.column() == kStatus && marked)
    return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
  if (role == Qt::TextAlignmentRole && index.column() != kName && index.column() != kStatus)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  // EditRole: what the proxy sorts by, numbers as numbers.
  switch (index.column()) {
    case kId:
      return a.id;
    case kName:
      return QString::fromUtf8(a.name.data(), static_cast<qsizetype>(a.name.size()));
    case kValue:
      return a.value;
    case kWorst:
      return a.worst;
    case kThreshold:
      return a.threshold;
    case kRaw:
      // Text for display, an unsigned 64-bit number for sorting, so a raw 10 sorts after 9 rather
      // than before it.
      return role == Qt::EditRole ? QVariant::fromValue<qulonglong>(a.raw) : QVariant(QString::number(a.raw));
    case kStatus:
      return StatusText(StatusOf(drive_, a));
    default:
      return {};
  }
}

QVariant AttributeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kTitles[] = {"ID", "Name", "Value", "Worst", "Threshold", "Raw", "Status"};
  // A section outside the seven titles gives no header.
  return section >= 0 && section < kColumnCount ? QString::fromLatin1(kTitles[section]) : QVariant();
}

}  // namespace window
