/*
 * Builds the window's history pane: a "Show every drive" box above a HistoryChart, handed to the
 * window at the end. The chart's range is restored from the window's saved key, and each change is
 * saved back. The last drive the window selected, with its limit, is kept in shared state, so
 * unchecking the box returns to that drive. A driveSelected signal updates that state and redraws.
 */
#include "corva/history_pane.h"

#include <QCheckBox>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <optional>

#include "corva/chart/chart_range.h"
#include "corva/chart/history_chart.h"
#include "corva/window/main_window.h"
#include "history/drive_key.h"

namespace corva {

void AddHistoryPane(window::MainWindow& window, const char* storePath) {
  auto* pane = new QWidget;
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* everyDrive = new QCheckBox(QObject::tr("Show every drive"), pane);
  everyDrive->setAccessibleName(QObject::tr("Show every drive's temperature history"));
  auto* chart = new corva_chart::HistoryChart(pane);
  // A chart squeezed below this shows axes and no temperatures.
  chart->setMinimumHeight(260);
  layout->addWidget(everyDrive);
  layout->addWidget(chart, 1);

  // Set before setStorePath below, so the first read of the store already uses the range the user
  // last chose; a key RangeFromKey does not know leaves the chart's default.
  if (const std::optional<corva_chart::Range> saved = corva_chart::RangeFromKey(window.savedChartRange()))
    chart->setRange(*saved);
  QObject::connect(chart, &corva_chart::HistoryChart::rangeChanged, &window,
                   [&window](corva_chart::Range range) { window.saveChartRange(corva_chart::RangeKey(range)); });

  // The drive last selected, so that the box can go back to it.
  struct Selected {
    std::optional<history::DriveKey> key;
    int limit = 0;
  };
  // Shared by both lambdas, so the selection outlives the pane's own stack frame; with the box
  // unchecked and no drive selected yet, show does nothing.
  auto selected = std::make_shared<Selected>();
  const auto show = [chart, everyDrive, selected] {
    if (everyDrive->isChecked())
      chart->showDrive(std::nullopt, 0);
    else if (selected->key)
      chart->showDrive(selected->key, selected->limit);
  };
  QObject::connect(
      &window, &window::MainWindow::driveSelected, chart,
      [selected, show](const QString& model, const QString& serial, const QString& mapEntry, int limit) {
        selected->key = history::KeyOf({model.toStdString(), serial.toStdString(), mapEntry.toStdString()});
        selected->limit = limit;
        show();
      });
  QObject::connect(everyDrive, &QCheckBox::toggled, chart, show);

  chart->setStorePath(QString::fromLocal8Bit(storePath));
  window.setHistoryWidget(pane);
}

}  // namespace corva
