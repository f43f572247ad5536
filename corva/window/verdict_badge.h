// A verdict as a badge: its word on a colour, so that it reads without the
// colour (for those who do not see it, and on a monochrome screen) and at a
// glance with it. The badge's colours are the window's only fixed ones: each
// pair has its own contrast, and reads on a light or a dark palette alike.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <QStyledItemDelegate>

#include "health/verdict.h"

namespace window {

// "OK", "Warning", "Failing", "Unknown".
QString BadgeText(health::Verdict verdict);

struct BadgeColours {
  QColor fill;
  QColor text;
};
BadgeColours ColoursOf(health::Verdict verdict);

// The item data role under which the drive list gives a verdict (an int of
// health::Verdict); Qt::DisplayRole holds its badge text.
inline constexpr int kVerdictRole = Qt::UserRole + 1;

// Paints the list's verdict column as badges.
class VerdictBadgeDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The details' badge: a label whose text is the verdict's word.
void ShowBadge(QLabel& label, health::Verdict verdict);

}  // namespace window
