/*
 * Builds the window and runs its refresh cycle. The constructor asks the Refresher for a first
 * read and starts the minute timer, and each result goes through Show into the model. Show then
 * picks the row to select: first a pending --drive request, then the previous selection's
 * identity, then the first row. SelectionChanged fills the details on every pass but emits
 * driveSelected only when the drive or its temperature limit differs from the last one announced.
 * The notifications box and the history chart are wired in later through setNotificationHooks and
 * setHistoryWidget.
 */
#include "corva/window/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QMenuBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTime>
#include <QVBoxLayout>
#include <utility>

#include "corva/window/verdict_badge.h"

namespace window {

namespace {

// A new QSettings on each call, under the organisation and application names; the geometry and
// chart range keys are read and written through it.
QSettings Settings() { return QSettings(kSettingsOrganisation, kSettingsApplication); }

}  // namespace

MainWindow::MainWindow(RefreshFunction refresh, QWidget* parent)
    : QMainWindow(parent),
      refresher_(new Refresher(std::move(refresh), this)),
      model_(new DriveListModel(this)),
      list_(new QTreeView),
      details_(new DriveDetails),
      historyArea_(new QWidget),
      historyPlaceholder_(new QLabel(QStringLiteral("Temperature history"))),
      notify_(new QCheckBox(QStringLiteral("&Notify me when a drive turns bad"))),
      status_(new QLabel) {
  setWindowTitle(QStringLiteral("Corva"));
  setWindowIcon(QIcon::fromTheme(QStringLiteral("org.corva.corva")));

  list_->setModel(model_);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setItemDelegateForColumn(DriveListModel::kHealth, new VerdictBadgeDelegate(list_));
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionResizeMode(DriveListModel::kDrive, QHeaderView::Stretch);
  for (int c : {DriveListModel::kCapacity, DriveListModel::kTemperature, DriveListModel::kHealth})
    list_->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  list_->setAccessibleName(QStringLiteral("Drives"));
  list_->setAccessibleDescription(QStringLiteral("Every drive with its capacity, temperature and verdict"));
  // Each change of the current row, whether by the user or by setCurrentIndex in Show and
  // selectSerial, refills the details.
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { SelectionChanged(); });

  details_->setAccessibleName(QStringLiteral("Selected drive"));
  auto* historyLayout = new QVBoxLayout(historyArea_);
  historyLayout->setContentsMargins(0, 0, 0, 0);
  historyPlaceholder_->setAlignment(Qt::AlignCenter);
  historyPlaceholder_->setEnabled(false);
  historyLayout->addWidget(historyPlaceholder_);
  historyArea_->setObjectName(QStringLiteral("historyArea"));
  historyArea_->setAccessibleName(QStringLiteral("Temperature history"));

  notify_->setAccessibleName(QStringLiteral("Notify me when a drive turns bad"));
  notify_->setToolTip(
      QStringLiteral("A desktop notification when a drive's verdict gets worse or it reaches its temperature limit"));
  // Stays disabled until setNotificationHooks hands in a setter.
  notify_->setEnabled(false);
  connect(notify_, &QCheckBox::toggled, this, [this](bool on) {
    // setNotify_ is null while setNotificationHooks shows the initial state, so the toggled signal
    // from that setChecked changes nothing.
    if (setNotify_) setNotify_(on);
  });

  auto* right = new QSplitter(Qt::Vertical);
  right->addWidget(details_);
  right->addWidget(historyArea_);
  right->setStretchFactor(0, 1);
  right->setStretchFactor(1, 1);
  auto* split = new QSplitter(Qt::Horizontal);
  split->addWidget(list_);
  split->addWidget(right);
  split->setStretchFactor(0, 2);
  split->setStretchFactor(1, 3);
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->addWidget(split, 1);
  layout->addWidget(notify_);
  setCentralWidget(central);
  statusBar()->addWidget(status_, 1);
  status_->setAccessibleName(QStringLiteral("Status"));

  QMenu* menu = menuBar()->addMenu(QStringLiteral("&Corva"));
  QAction* refreshAction = menu->addAction(QStringLiteral("&Refresh"), this, &MainWindow::refreshNow);
  refreshAction->setShortcut(QKeySequence::Refresh);  // F5 (and Ctrl+R where the desktop says so)
  menu->addSeparator();
  QAction* quitAction = menu->addAction(QStringLiteral("&Quit"), this, &QWidget::close);
  quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quitAction->setMenuRole(QAction::QuitRole);

  // The list, the selected drive's reasons and its table, then the switch.
  setTabOrder(list_, details_->reasons());
  setTabOrder(details_->reasons(), details_->attributes());
  setTabOrder(details_->attributes(), notify_);

  resize(960, 640);
  // The 960 by 640 size stands when no geometry was saved, since restoreGeometry leaves the window
  // as it is on an empty byte array.
  restoreGeometry(Settings().value(QStringLiteral("window/geometry")).toByteArray());

  connect(refresher_, &Refresher::refreshed, this, &MainWindow::Show);
  timer_.setInterval(kRefreshInterval);
  connect(&timer_, &QTimer::timeout, this, &MainWindow::refreshNow);
  status_->setText(QStringLiteral("Reading the drives…"));
  // The first read is asked for before the timer starts, so the first timeout comes a minute
  // later; a timeout during a running read only marks one to follow.
  refresher_->request();
  timer_.start();
}

MainWindow::~MainWindow() = default;

void MainWindow::refreshNow() {
  status_->setText(QStringLiteral("Reading the drives…"));
  refresher_->request();
}

void MainWindow::selectSerial(const QString& serial) {
  wantedSerial_ = serial.trimmed();
  // Selects at once if the drive is already listed; otherwise the request waits in wantedSerial_
  // for Show.
  if (const int row = RowOfWantedSerial(); row >= 0) list_->setCurrentIndex(model_->index(row, 0));
}

int MainWindow::RowOfWantedSerial() {
  if (wantedSerial_.isEmpty()) return -1;
  for (int row = 0; row < model_->rowCount(); ++row) {
    // The watcher names a drive whose serial is a placeholder by its map entry.
    const readings::SlotReading& drive = model_->drives()[static_cast<std::size_t>(row)];
    // Matches the trimmed serial, or the device string exactly, for a drive named by its map
    // entry.
    if (QString::fromStdString(drive.serial).trimmed() == wantedSerial_ ||
        QString::fromStdString(drive.device) == wantedSerial_) {
      // Asked for once: later refreshes keep what the user selects since.
      wantedSerial_.clear();
      return row;
    }
  }
  return -1;
}

void MainWindow::Show(const std::vector<readings::SlotReading>& found) {
  const QString keep = selected_;
  model_->setDrives(found);
  // A pending --drive request wins over the kept selection; if the kept drive is gone, the first
  // row is taken, and an empty list clears the selection and the details.
  int row = RowOfWantedSerial();
  if (row < 0) row = model_->rowOf(keep);
  if (row < 0 && model_->rowCount() > 0) row = 0;
  if (row >= 0) {
    list_->setCurrentIndex(model_->index(row, 0));
    SelectionChanged();  // the same row after a reset is no change to the view, but new values
  } else {
    selected_.clear();
    details_->clear();
  }
  const int count = model_->rowCount();
  // E.g. "1 drive, read at" or "3 drives, read at", followed by the current time in the locale's
  // short format.
  status_->setText(QStringLiteral("%1 %2, read at %3")
                       .arg(count)
                       .arg(count == 1 ? QStringLiteral("drive") : QStringLiteral("drives"),
                            QLocale().toString(QTime::currentTime(), QLocale::ShortFormat)));
  emit refreshed();
}

void MainWindow::SelectionChanged() {
  const QModelIndex current = list_->currentIndex();
  if (!current.isValid() || current.row() >= model_->rowCount()) return;
  const readings::SlotReading& drive = model_->drives()[static_cast<std::size_t>(current.row())];
  details_->showDrive(drive);
  const QString identity = IdentityOf(drive);
  // A refresh that reselects the same drive with the same limit only refills the details; a limit
  // changed from 55 to 60 emits driveSelected again with 60.
  if (identity == selected_ && drive.temperatureLimit == selectedLimit_) return;
  selected_ = identity;
  selectedLimit_ = drive.temperatureLimit;
  emit driveSelected(ModelText(drive), QString::fromStdString(drive.serial).trimmed(),
                     QString::fromStdString(drive.device), drive.temperatureLimit);
}

void MainWindow::setHistoryWidget(QWidget* chart) {
  // The placeholder is deleted on the first call only; nulling the pointer keeps a second call
  // from deleting it again.
  if (historyPlaceholder_) {
    delete historyPlaceholder_;
    historyPlaceholder_ = nullptr;
  }
  historyArea_->layout()->addWidget(chart);
  // Puts the chart between the attributes table and the notify box in the tab chain.
  setTabOrder(details_->attributes(), chart);
  setTabOrder(chart, notify_);
}

QString MainWindow::savedChartRange() const { return Settings().value(QStringLiteral("chart/range")).toString(); }

void MainWindow::saveChartRange(const QString& range) { Settings().setValue(QStringLiteral("chart/range"), range); }

void MainWindow::setNotificationHooks(std::function<bool()> enabled, std::function<void(bool)> setEnabled) {
  setNotify_ = nullptr;  // showing the state is no change to make
  // An empty `enabled` leaves the box unchecked, and an empty `setEnabled` leaves it disabled.
  notify_->setChecked(enabled && enabled());
  setNotify_ = std::move(setEnabled);
  notify_->setEnabled(static_cast<bool>(setNotify_));
}

void MainWindow::closeEvent(QCloseEvent* event) {
  Settings().setValue(QStringLiteral("window/geometry"), saveGeometry());
  // Stopping the timer means a closed window asks for no more reads.
  timer_.stop();
  QMainWindow::closeEvent(event);
}

bool MainWindow::event(QEvent* event) {
  const bool done = QMainWindow::event(event);
  // Only the first paint event counts: painted_ keeps later paints from emitting again, and the
  // base handler has already run.
  if (event->type() == QEvent::Paint && !painted_) {
    painted_ = true;
    emit firstFramePainted();
  }
  return done;
}

}  // namespace window
