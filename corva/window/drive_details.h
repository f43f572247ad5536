// The selected drive: who it is and how it was read, its verdict with each
// reason and what to do, and its attribute table.
#pragma once

#include <QLabel>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QWidget>

#include "corva/window/attribute_model.h"
#include "readings/slot_reading.h"

class QFormLayout;

namespace window {

class DriveDetails : public QWidget {
  Q_OBJECT

 public:
  explicit DriveDetails(QWidget* parent = nullptr);

  void showDrive(const readings::SlotReading& drive);
  // No drive selected (none opened).
  void clear();

  // For the tests and the window's tab order.
  QLabel* field(const char* name) const;
  QLabel* badge() const { return badge_; }
  QLabel* reasons() const { return reasons_; }
  QTableView* attributes() const { return table_; }
  QSortFilterProxyModel* sortedAttributes() const { return sorted_; }

 private:
  QLabel* AddField(QFormLayout* form, const char* name, const QString& title);

  QLabel* title_;
  QLabel* badge_;
  QLabel* reasons_;
  AttributeModel* model_;
  QSortFilterProxyModel* sorted_;
  QTableView* table_;
};

}  // namespace window
