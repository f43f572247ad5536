// Corva's main window: the drive list, the selected drive's details, the place
// of its temperature history, and the notifications switch. It reads nothing
// itself: a refresh function handed in reads every drive, on the Refresher's
// thread, every minute while the window is open and at F5.
#pragma once

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QString>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <chrono>
#include <functional>

#include "corva/window/drive_details.h"
#include "corva/window/drive_list_model.h"
#include "corva/window/refresher.h"

namespace window {

// How often the drives are read while the window is open.
inline constexpr std::chrono::seconds kRefreshInterval{60};

// Where the window keeps what it remembers (QSettings): its size and the
// chart's range.
inline constexpr const char* kSettingsOrganisation = "corva";
inline constexpr const char* kSettingsApplication = "corva";

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(RefreshFunction refresh, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Select the drive with this serial (blanks aside), or this drive-map entry,
  // once a refresh shows it; `corva --drive SERIAL`, as a notification opens it.
  void selectSerial(const QString& serial);

  // The temperature history goes here: the window takes `chart` into the
  // place it keeps for it (historyArea()), replacing the placeholder.
  void setHistoryWidget(QWidget* chart);
  QWidget* historyArea() const { return historyArea_; }

  // The chart's range as the user last chose it (empty: never), and keeping a
  // new one: the chart calls the second, the window restores with the first.
  QString savedChartRange() const;
  void saveChartRange(const QString& range);

  // The "Notify me when a drive turns bad" switch: `enabled` says whether the
  // watcher starts with this user's session, `setEnabled` turns it on or off.
  // Without them the box is shown disabled.
  void setNotificationHooks(std::function<bool()> enabled, std::function<void(bool)> setEnabled);

  // The drives, their details, the switch: for the tests.
  QTreeView* driveList() const { return list_; }
  DriveListModel* drives() const { return model_; }
  DriveDetails* details() const { return details_; }
  QCheckBox* notifyBox() const { return notify_; }

 public slots:
  // F5: now, or right after a refresh that runs.
  void refreshNow();

 signals:
  // A drive was selected, or its limit changed: who it is, as the history
  // store keys it (model, serial, map entry), and its temperature limit.
  void driveSelected(const QString& model, const QString& serial, const QString& mapEntry, int temperatureLimit);
  // A refresh's drives are shown.
  void refreshed();
  // The window's first paint, for the start-up measurement.
  void firstFramePainted();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void Show(const std::vector<readings::SlotReading>& found);
  void SelectionChanged();
  // The row of the drive `corva --drive` asked for, -1 until a refresh shows it.
  int RowOfWantedSerial();

  Refresher* refresher_;
  DriveListModel* model_;
  QTreeView* list_;
  DriveDetails* details_;
  QWidget* historyArea_;
  QLabel* historyPlaceholder_;
  QCheckBox* notify_;
  QLabel* status_;
  QTimer timer_;
  QString selected_;       // IdentityOf the selected drive
  QString wantedSerial_;   // --drive, until a refresh shows it
  int selectedLimit_ = 0;  // what driveSelected last said
  bool painted_ = false;
  std::function<void(bool)> setNotify_;
};

}  // namespace window
