/*
 * Maps a verdict to its word and colour pair and shows it two ways. The delegate draws a rounded
 * badge in the list's health column from the index's kVerdictRole int and display text. ShowBadge
 * styles a QLabel with the same colours through a style sheet.
 */
#include "corva/window/verdict_badge.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace window {

QString BadgeText(health::Verdict verdict) {
  switch (verdict) {
    case health::Verdict::kOk:
      return QStringLiteral("OK");
    case health::Verdict::kWarning:
      return QStringLiteral("Warning");
    case health::Verdict::kFailing:
      return QStringLiteral("Failing");
    case health::Verdict::kUnknown:
      break;
  }
  // kUnknown and any value outside the enum land here, as they do in ColoursOf.
  return QStringLiteral("Unknown");
}

BadgeColours ColoursOf(health::Verdict verdict) {
  // Each text colour on its fill has a contrast of at least 4.5:1 (WCAG AA),
  // and each fill stands off white and near-black backgrounds.
  switch (verdict) {
    case health::Verdict::kOk:
      return {QColor(0x2e, 0x7d, 0x32), QColor(Qt::white)};
    case health::Verdict::kWarning:
      return {QColor(0xf9, 0xa8, 0x25), QColor(Qt::black)};
    case health::Verdict::kFailing:
      return {QColor(0xc6, 0x28, 0x28), QColor(Qt::white)};
    case health::Verdict::kUnknown:
      break;
  }
  return {QColor(0x61, 0x61, 0x61), QColor(Qt::white)};
}

namespace {

QSize BadgeSize(const QFontMetrics& metrics, const QString& text) {
  // Width is the text plus one line height of padding, and height is one and a third line heights:
  // with a 15-pixel line and 40-pixel text, 55 by 20.
  return {metrics.horizontalAdvance(text) + metrics.height(), metrics.height() + metrics.height() / 3};
}

}  // namespace

void VerdictBadgeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  QStyleOptionViewItem background = option;
  initStyleOption(&background, index);
  // The style draws the cell's selection and hover background without its text, which the badge
  // replaces.
  background.text.clear();
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

  const auto verdict = static_cast<health::Verdict>(index.data(kVerdictRole).toInt());
  const QString text = index.data(Qt::DisplayRole).toString();
  const BadgeColours colours = ColoursOf(verdict);
  QFont font = option.font;
  font.setBold(true);
  const QFontMetrics metrics(font);
  QRect badge(QPoint(), BadgeSize(metrics, text));
  badge.moveCenter(option.rect.center());
  // Centred vertically, then moved to a quarter line height from the cell's left edge.
  badge.moveLeft(option.rect.left() + metrics.height() / 4);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(colours.fill);
  // A radius of half the height gives the badge round ends.
  const qreal radius = badge.height() / 2.0;
  painter->drawRoundedRect(badge, radius, radius);
  painter->setFont(font);
  painter->setPen(colours.text);
  painter->drawText(badge, Qt::AlignCenter, text);
  painter->restore();
}

QSize VerdictBadgeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QFont font = option.font;
  font.setBold(true);
  const QFontMetrics metrics(font);
  const QSize badge = BadgeSize(metrics, index.data(Qt::DisplayRole).toString());
  // Adds a quarter line height on each side and 2 pixels above and below, never smaller than the
  // style's own hint for the cell.
  return badge.grownBy(QMargins(metrics.height() / 4, 2, metrics.height() / 4, 2))
      .expandedTo(QStyledItemDelegate::sizeHint(option, index));
}

void ShowBadge(QLabel& label, health::Verdict verdict) {
  const BadgeColours colours = ColoursOf(verdict);
  label.setText(BadgeText(verdict));
  // QColor::name gives #rrggbb, which the style sheet takes as a colour.
  label.setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; font-weight: bold; border-radius: 0.4em;"
                                     " padding: 0.15em 0.8em; }")
                          .arg(colours.fill.name(), colours.text.name()));
}

}  // namespace window
