// The selected drive's attribute table: id, name, value, worst, threshold,
// raw and status; the rows behind a reason in bold with a mark. Sorting is a
// proxy's (the numbers sort as numbers: Qt::EditRole holds them).
#pragma once

#include <QAbstractTableModel>

#include "readings/slot_reading.h"

namespace window {

class AttributeModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kId, kName, kValue, kWorst, kThreshold, kRaw, kStatus, kColumnCount };

  using QAbstractTableModel::QAbstractTableModel;

  void setDrive(const readings::SlotReading& drive);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  readings::SlotReading drive_;
};

}  // namespace window
