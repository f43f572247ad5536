// The drive list: every drive a refresh opened, in the drive map's order, one
// row each: kind icon and model, capacity, temperature, verdict.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <vector>

#include "readings/slot_reading.h"

namespace window {

// Who a drive is, across refreshes and a change of its node name: its model
// and serial; its map entry too where the serial tells nothing (blank, or a
// placeholder of dashes and zeros), as the history store keys it.
QString IdentityOf(const readings::SlotReading& drive);

// "41 °C", "asleep", or "—" where the drive has no temperature.
QString TemperatureText(const readings::SlotReading& drive);

// The model as the module keeps it, without its padding.
QString ModelText(const readings::SlotReading& drive);

class DriveListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kDrive, kCapacity, kTemperature, kHealth, kColumnCount };

  using QAbstractTableModel::QAbstractTableModel;

  // The drives of a refresh: the opened ones, in their order. The model is
  // reset: a view keeps its selection by IdentityOf, not by row.
  void setDrives(const std::vector<readings::SlotReading>& found);
  const std::vector<readings::SlotReading>& drives() const { return drives_; }
  // The row of the drive with that identity, or -1.
  int rowOf(const QString& identity) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<readings::SlotReading> drives_;
};

}  // namespace window
