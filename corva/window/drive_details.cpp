/*
 * Builds and fills the panel for the selected drive: a heading with the model and a verdict badge,
 * a form of named value labels, a rich-text block of reasons and advice, and the attribute table
 * sorted through a proxy. Each value label carries an object name, which is how field finds it and
 * how clear tells values from the form's captions. showDrive rewrites every part from one reading.
 * clear restores the no-drive state and ends the constructor, so the panel never shows blank
 * labels before a drive arrives.
 */
#include "corva/window/drive_details.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "corva/window/advice.h"
#include "corva/window/capacity_text.h"
#include "corva/window/drive_kind.h"
#include "corva/window/drive_list_model.h"
#include "corva/window/verdict_badge.h"

namespace window {

// Every child is parented to this widget, which deletes them with it.
DriveDetails::DriveDetails(QWidget* parent)
    : QWidget(parent),
      title_(new QLabel(this)),
      badge_(new QLabel(this)),
      reasons_(new QLabel(this)),
      model_(new AttributeModel(this)),
      sorted_(new QSortFilterProxyModel(this)),
      table_(new QTableView(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  QFont titleFont = title_->font();
  // The title is 1.3 times the label's default size: 10 pt becomes 13 pt.
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  titleFont.setBold(true);
  title_->setFont(titleFont);
  title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  title_->setAccessibleName(QStringLiteral("Selected drive"));
  auto* heading = new QHBoxLayout;
  heading->addWidget(title_, 1);
  badge_->setAccessibleName(QStringLiteral("Verdict"));
  heading->addWidget(badge_, 0, Qt::AlignRight | Qt::AlignVCenter);
  layout->addLayout(heading);

  auto* form = new QFormLayout;
  AddField(form, "model", QStringLiteral("Model"));
  AddField(form, "serial", QStringLiteral("Serial"));
  AddField(form, "firmware", QStringLiteral("Firmware"));
  AddField(form, "capacity", QStringLiteral("Capacity"));
  AddField(form, "kind", QStringLiteral("Kind"));
  AddField(form, "source", QStringLiteral("Read through"));
  AddField(form, "device", QStringLiteral("Device"));
  AddField(form, "temperature", QStringLiteral("Temperature"));
  layout->addLayout(form);

  reasons_->setWordWrap(true);
  reasons_->setTextFormat(Qt::RichText);
  reasons_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  reasons_->setAccessibleName(QStringLiteral("Reasons and what to do"));
  // A tab stop, so that the keyboard (and a screen reader with it) reaches
  // what the verdict says.
  reasons_->setFocusPolicy(Qt::StrongFocus);
  layout->addWidget(reasons_);

  sorted_->setSourceModel(model_);
  // Without this the proxy sorts by DisplayRole, where the raw column is text and "10" sorts
  // before "9".
  sorted_->setSortRole(Qt::EditRole);
  table_->setModel(sorted_);
  table_->setSortingEnabled(true);
  // Rows start in id order, and a click on a header sorts again.
  table_->sortByColumn(AttributeModel::kId, Qt::AscendingOrder);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setAlternatingRowColors(true);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // The name gives way first: the status is what a reader looks for.
  table_->horizontalHeader()->setSectionResizeMode(AttributeModel::kName, QHeaderView::Stretch);
  table_->setWordWrap(false);
  table_->setAccessibleName(QStringLiteral("SMART attributes"));
  layout->addWidget(table_, 1);
  clear();
}

QLabel* DriveDetails::AddField(QFormLayout* form, const char* name, const QString& title) {
  auto* value = new QLabel(this);
  value->setObjectName(QString::fromLatin1(name));
  // Copied with the mouse; not a tab stop each, which would put eight stops
  // between the list and the reasons.
  value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  value->setAccessibleName(title);
  // Captions get no object name, so clear leaves them alone.
  auto* label = new QLabel(title + u':', this);
  label->setBuddy(value);
  form->addRow(label, value);
  return value;
}

// Found by the object name AddField gave; a name never added gives a null pointer.
QLabel* DriveDetails::field(const char* name) const { return findChild<QLabel*>(QString::fromLatin1(name)); }

void DriveDetails::clear() {
  title_->setText(QStringLiteral("No drive"));
  badge_->hide();
  // Only the value labels have object names; the title, badge, reasons and captions have none.
  for (QLabel* label : findChildren<QLabel*>())
    if (!label->objectName().isEmpty()) label->clear();
  reasons_->setText(QStringLiteral("Corva found no drive it could open."));
  // An empty reading has no attributes, so the table shows no rows.
  model_->setDrive({});
}

void DriveDetails::showDrive(const readings::SlotReading& drive) {
  title_->setText(ModelText(drive));
  // A sleeping drive shows the unknown badge whatever verdict it holds.
  ShowBadge(*badge_, drive.asleep ? health::Verdict::kUnknown : drive.health.verdict);
  badge_->show();
  field("model")->setText(ModelText(drive));
  field("serial")->setText(QString::fromStdString(drive.serial).trimmed());
  field("firmware")->setText(QString::fromStdString(drive.firmware).trimmed());
  const std::uint64_t bytes = CapacityBytes(drive);
  field("capacity")
      ->setText(bytes ? QStringLiteral("%1 (%2 bytes)")
                            .arg(QString::fromStdString(CapacityText(bytes)), QLocale().toString(bytes))
                      : QString());
  field("kind")->setText(KindText(KindOf(drive)));
  field("source")->setText(SourceText(drive));
  field("device")->setText(QString::fromStdString(drive.device));
  field("temperature")
      ->setText(drive.asleep || !drive.hasTemperature
                    ? TemperatureText(drive)
                    : QStringLiteral("%1 (limit %2 °C)").arg(TemperatureText(drive)).arg(drive.temperatureLimit));

  QString text;
  const std::vector<ReasonLine> lines = ReasonLines(drive);
  // A sleeping drive lists no reasons, only the verdict advice, which says that it sleeps.
  if (!lines.empty() && !drive.asleep) {
    text += QStringLiteral("<ul style=\"margin-left: 0; -qt-list-indent: 1;\">");
    for (const ReasonLine& line : lines)
      text += QStringLiteral("<li><b>%1:</b> %2 %3</li>")
                  .arg(line.level == health::Level::kFailing ? QStringLiteral("Failing") : QStringLiteral("Warning"),
                       line.text.toHtmlEscaped(), line.advice.toHtmlEscaped());
    text += QStringLiteral("</ul>");
  }
  text += QStringLiteral("<p>%1</p>").arg(VerdictAdvice(drive).toHtmlEscaped());
  reasons_->setText(text);
  model_->setDrive(drive);
}

}  // namespace window
