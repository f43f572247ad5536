// Corva's window on the offscreen platform: a map of ten real drives' images
// read as the program reads them (the device layer, the module, one refresh
// per group of four) with each verdict against the health rules' own reading
// of the same file; a drive's details; the selection across refreshes; a disk
// in standby; the keys, the names and what the window remembers.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "corva/window/attribute_model.h"
#include "corva/window/drive_kind.h"
#include "corva/window/main_window.h"
#include "corva/window/verdict_badge.h"
#include "devices/linux_device_layer.h"
#include "health/verdict.h"
#include "tests/devices/sgio/fake_sg_transport.h"
#include "tests/devices/sgio/hex.h"
#include "tests/health/smartctl_reading.h"
#include "tests/support/recorded_faults.h"
#include "tests/support/scoped_variable.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const std::string kSource = CORVA_SOURCE_DIR;

// Ten drives: one failing NVMe drive and one failing by its spare, drives
// warning (hot; reallocated and uncorrectable sectors), NVMe, 4Kn, a drive
// without a temperature.
const std::vector<std::string> kTenImages = {
    "samples/drives/seagate-st6000nm0024_1ht17z-sn05.json",
    "tests/health/drives/nvme/intel-ssdpekka512g8-007d.json",
    "tests/health/drives/hitachi-hts725050a9a364-pc4och0a.json",
    "samples/drives/hgst-huh721212aln604-legnw3d0.json",
    "samples/drives/nvme/dell-ent_nvme_agn_ri_u.2_1.92tb-2.4.0.json",
    "tests/health/drives/nvme/samsung-mzqlb3t8hals_00007-errormod.json",
    "samples/drives/toshiba-mg09aca16te_03lc279d7b74223len-tja3.json",
    "samples/drives/wdc-wd800bevt_22zwt0-04.01g04.json",
    "samples/drives/lite_on-ph3_ce120-f_w_1.0.json",
    "samples/drives/micron-5300_mtfddak960tds-d3mu001.json",
};

std::string MapOf(const std::vector<std::string>& images) {
  std::string map;
  for (const std::string& image : images) map += (map.empty() ? "" : ":") + kSource + "/" + image;
  return map;
}

// What the program's main() hands the window: every drive of the map, through
// the layer and the module.
window::RefreshFunction ReadTheMap(devices::LinuxDeviceLayer& drives) {
  return [&drives] { return readings::ReadEveryDrive(drives); };
}

// The program's window over a drive map, after its first refresh.
struct WindowOverMap {
  explicit WindowOverMap(const std::string& map) : drivesMap(map) {}
  bool Shown() {
    QSignalSpy refreshed(&window, &window::MainWindow::refreshed);
    return refreshed.count() > 0 || refreshed.wait(20000);
  }
  corva_test::ScopedDriveMap drivesMap;
  corva_test::RecordedFaults faults;
  devices::LinuxDeviceLayer drives;
  win::ScopedDeviceLayer useDrives{drives};
  window::MainWindow window{ReadTheMap(drives)};
};

QString Cell(const window::MainWindow& w, int row, int column) {
  return w.drives()->index(row, column).data().toString();
}

TEST(CorvaWindow, ListsEveryDriveOfATenImageMapInMapOrderWithItsVerdict) {
  WindowOverMap over(MapOf(kTenImages));
  ASSERT_TRUE(over.Shown());
  ASSERT_EQ(over.window.drives()->rowCount(), 10);
  int failing = 0, warning = 0, nvme = 0;
  for (int row = 0; row < 10; ++row) {
    const std::string& image = kTenImages[static_cast<std::size_t>(row)];
    SCOPED_TRACE(image);
    const nlohmann::json doc = health_test::LoadJson(kSource + "/" + image);
    // The health rules over the file itself, as the oracle of what the
    // window's path (image, sectors, module, reading) must come to.
    const health::Verdict verdict = health::Judge(health_test::ReadingFromSmartctl(doc)).verdict;
    EXPECT_EQ(Cell(over.window, row, window::DriveListModel::kDrive),
              QString::fromStdString(doc["model_name"].get<std::string>()).trimmed());
    EXPECT_EQ(Cell(over.window, row, window::DriveListModel::kHealth), window::BadgeText(verdict));
    EXPECT_EQ(over.window.drives()->index(row, window::DriveListModel::kHealth).data(window::kVerdictRole).toInt(),
              static_cast<int>(verdict));
    const bool isNvme = doc.contains("nvme_smart_health_information_log");
    EXPECT_EQ(over.window.drives()
                  ->index(row, window::DriveListModel::kDrive)
                  .data(Qt::ToolTipRole)
                  .toString()
                  .startsWith(QStringLiteral("NVMe SSD")),
              isNvme);
    failing += verdict == health::Verdict::kFailing;
    warning += verdict == health::Verdict::kWarning;
    nvme += isNvme;
  }
  EXPECT_EQ(failing, 2);
  EXPECT_GE(warning, 2);
  EXPECT_EQ(nvme, 3);
  // The texts a user reads, for drives whose facts the samples' README gives.
  EXPECT_EQ(Cell(over.window, 0, window::DriveListModel::kTemperature), QStringLiteral("64 °C"));
  EXPECT_EQ(Cell(over.window, 0, window::DriveListModel::kCapacity), QStringLiteral("6 TB"));
  EXPECT_EQ(Cell(over.window, 4, window::DriveListModel::kCapacity), QStringLiteral("1.92 TB"));
  EXPECT_EQ(Cell(over.window, 6, window::DriveListModel::kCapacity), QStringLiteral("16 TB"));
  EXPECT_EQ(Cell(over.window, 7, window::DriveListModel::kCapacity), QStringLiteral("80 GB"));
  EXPECT_EQ(Cell(over.window, 8, window::DriveListModel::kTemperature), QStringLiteral("—"));
}

// The failing NVMe drive: who it is, each reason with what to do, and its
// table with the rows behind the reasons marked.
TEST(CorvaWindow, SelectingADriveFillsItsIdentityReasonsAndAttributes) {
  WindowOverMap over(MapOf(kTenImages));
  ASSERT_TRUE(over.Shown());
  QSignalSpy selected(&over.window, &window::MainWindow::driveSelected);
  over.window.driveList()->setCurrentIndex(over.window.drives()->index(5, 0));
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected.at(0).at(0).toString(), QStringLiteral("SAMSUNG MZQLB3T8HALS-00007"));
  EXPECT_EQ(selected.at(0).at(2).toString(), QString::fromStdString(kSource + "/" + kTenImages[5]));

  window::DriveDetails* details = over.window.details();
  EXPECT_EQ(details->field("model")->text(), QStringLiteral("SAMSUNG MZQLB3T8HALS-00007"));
  EXPECT_EQ(details->field("source")->text(), QStringLiteral("image"));
  EXPECT_EQ(details->field("kind")->text(), QStringLiteral("NVMe SSD"));
  EXPECT_EQ(details->badge()->text(), QStringLiteral("Failing"));
  const QString reasons = details->reasons()->text();
  EXPECT_TRUE(reasons.contains(QStringLiteral("Available spare 0 % is below the drive&#x27;s threshold of 10 %.")) ||
              reasons.contains(QStringLiteral("Available spare 0 % is below the drive's threshold of 10 %.")))
      << reasons.toStdString();
  EXPECT_TRUE(reasons.contains(QStringLiteral("Back up this drive now and replace it."))) << reasons.toStdString();
  EXPECT_TRUE(reasons.contains(QStringLiteral("255 % of the drive&#x27;s rated life used.")) ||
              reasons.contains(QStringLiteral("255 % of the drive's rated life used.")))
      << reasons.toStdString();
  EXPECT_TRUE(reasons.contains(QStringLiteral("Back up and watch this drive."))) << reasons.toStdString();

  const QAbstractItemModel* table = details->sortedAttributes();
  ASSERT_GT(table->rowCount(), 5);
  int marked = 0;
  for (int row = 0; row < table->rowCount(); ++row) {
    const unsigned id = table->index(row, window::AttributeModel::kId).data().toUInt();
    const QString status = table->index(row, window::AttributeModel::kStatus).data().toString();
    const bool bold = table->index(row, window::AttributeModel::kName).data(Qt::FontRole).value<QFont>().bold();
    SCOPED_TRACE(id);
    const QString expected = id == 232   ? QStringLiteral("failing now")
                             : id == 231 ? QStringLiteral("watched counter")
                                         : QString();
    EXPECT_EQ(status, expected);
    EXPECT_EQ(bold, id == 232 || id == 231);
    marked += bold;
    if (id == 232) {
      EXPECT_EQ(table->index(row, window::AttributeModel::kName).data().toString(), QStringLiteral("Available_Spare"));
    }
  }
  EXPECT_EQ(marked, 2);

  // Sorted by the raw value, as numbers, both ways.
  for (const Qt::SortOrder order : {Qt::DescendingOrder, Qt::AscendingOrder}) {
    details->attributes()->sortByColumn(window::AttributeModel::kRaw, order);
    for (int row = 1; row < table->rowCount(); ++row) {
      const qulonglong before = table->index(row - 1, window::AttributeModel::kRaw).data(Qt::EditRole).toULongLong();
      const qulonglong after = table->index(row, window::AttributeModel::kRaw).data(Qt::EditRole).toULongLong();
      EXPECT_TRUE(order == Qt::AscendingOrder ? before <= after : before >= after) << row;
    }
  }
}

// An ATA drive's table: smartctl's "failing now" and "failed in the past" and
// the watched counters, from the hot Seagate and the worn Hitachi.
TEST(CorvaWindow, AnAtaDrivesStatusColumn) {
  WindowOverMap over(MapOf(kTenImages));
  ASSERT_TRUE(over.Shown());
  struct Case {
    int row;
    unsigned id;
    const char* status;
  };
  const Case cases[] = {{0, 190, "failing now"},
                        {0, 194, "too hot"},
                        {0, 1, ""},
                        {2, 5, "watched counter"},
                        {2, 187, "watched counter"},
                        {2, 190, "failed in the past"},
                        {2, 9, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + ":" + std::to_string(c.id));
    over.window.driveList()->setCurrentIndex(over.window.drives()->index(c.row, 0));
    const QAbstractItemModel* table = over.window.details()->sortedAttributes();
    const QModelIndexList found =
        table->match(table->index(0, window::AttributeModel::kId), Qt::DisplayRole, c.id, 1, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(table->index(found[0].row(), window::AttributeModel::kStatus).data().toString(),
              QString::fromLatin1(c.status));
  }
}

readings::SlotReading Drive(const std::string& model, const std::string& serial, health::Verdict verdict,
                            int temperature = 40) {
  readings::SlotReading r;
  r.opened = true;
  r.source = "image";
  r.device = "/images/" + serial;
  r.model = model + " ";
  r.serial = serial;
  r.health.verdict = verdict;
  r.temperature = temperature;
  r.hasTemperature = true;
  r.temperatureLimit = 60;
  return r;
}

// Refreshes the test writes: each call hands out the next list.
struct ScriptedRefresh {
  std::vector<std::vector<readings::SlotReading>> lists;
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  window::RefreshFunction Function() {
    auto copy = lists;
    auto count = calls;
    return [copy, count] {
      const int n = (*count)++;
      return copy[std::min<std::size_t>(static_cast<std::size_t>(n), copy.size() - 1)];
    };
  }
};

bool NextRefresh(window::MainWindow& w) {
  QSignalSpy refreshed(&w, &window::MainWindow::refreshed);
  w.refreshNow();
  return refreshed.wait(5000);
}

QString SelectedModel(const window::MainWindow& w) {
  return w.driveList()->currentIndex().siblingAtColumn(window::DriveListModel::kDrive).data().toString();
}

// The selection follows the drive, not its row: a refresh that reorders the
// list, or changes what the drive says, keeps it; driveSelected is said again
// only when the limit changes.
TEST(CorvaWindow, ARefreshKeepsTheSelectionByIdentity) {
  using health::Verdict;
  ScriptedRefresh script;
  readings::SlotReading b = Drive("B", "SN-B", Verdict::kOk);
  script.lists.push_back({Drive("A", "SN-A", Verdict::kOk), b, Drive("C", "SN-C", Verdict::kOk)});
  b.temperature = 45;
  b.health.verdict = Verdict::kWarning;
  script.lists.push_back({Drive("C", "SN-C", Verdict::kOk), Drive("A", "SN-A", Verdict::kOk), b});
  b.temperatureLimit = 70;
  script.lists.push_back({b, Drive("A", "SN-A", Verdict::kOk)});
  script.lists.push_back({Drive("A", "SN-A", Verdict::kOk)});
  window::MainWindow w(script.Function());
  QSignalSpy selected(&w, &window::MainWindow::driveSelected);
  ASSERT_TRUE(QSignalSpy(&w, &window::MainWindow::refreshed).wait(5000));
  EXPECT_EQ(SelectedModel(w), QStringLiteral("A")) << "the first drive until the user chooses";
  w.driveList()->setCurrentIndex(w.drives()->index(1, 0));
  EXPECT_EQ(SelectedModel(w), QStringLiteral("B"));
  const int said = selected.count();

  ASSERT_TRUE(NextRefresh(w));
  EXPECT_EQ(w.driveList()->currentIndex().row(), 2);
  EXPECT_EQ(SelectedModel(w), QStringLiteral("B"));
  EXPECT_EQ(w.details()->field("temperature")->text(), QStringLiteral("45 °C (limit 60 °C)")) << "its new values";
  EXPECT_EQ(w.details()->badge()->text(), QStringLiteral("Warning"));
  EXPECT_EQ(selected.count(), said) << "the same drive with the same limit";

  ASSERT_TRUE(NextRefresh(w));
  EXPECT_EQ(SelectedModel(w), QStringLiteral("B"));
  ASSERT_EQ(selected.count(), said + 1);
  EXPECT_EQ(selected.last().at(3).toInt(), 70);

  ASSERT_TRUE(NextRefresh(w));  // B is gone: the first drive
  EXPECT_EQ(SelectedModel(w), QStringLiteral("A"));
}

// `corva --drive SERIAL`: the drive a notification named, once a refresh shows
// it; a drive whose serial is a placeholder is named by its drive-map entry.
TEST(CorvaWindow, OpensOnTheDriveItIsToldBySerialOrMapEntry) {
  const struct {
    const char* asked;
    const char* model;
  } cases[] = {{"SN-B", "B"}, {"/images/--", "C"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    ScriptedRefresh script;
    script.lists.push_back({Drive("A", "SN-A", health::Verdict::kOk), Drive("B", "  SN-B", health::Verdict::kFailing),
                            Drive("C", "--", health::Verdict::kWarning)});
    window::MainWindow w(script.Function());
    w.selectSerial(QString::fromLatin1(c.asked));
    ASSERT_TRUE(QSignalSpy(&w, &window::MainWindow::refreshed).wait(5000));
    EXPECT_EQ(SelectedModel(w), QString::fromLatin1(c.model));
  }
}

// A SATA disk in standby behind a fake kernel, read with CORVA_STANDBY=skip
// as the program does: listed asleep, asked nothing but its power mode.
TEST(CorvaWindow, ADiskInStandbyIsShownAsleepAndNotWoken) {
  constexpr std::uint8_t kCheckPowerMode = 0xE5;
  corva_test::ScopedVariable standby(devices::kStandbyVariable, "skip");
  corva_test::FakeSgTransport kernel;
  sgio::ScopedSgTransport kernelGuard(kernel);
  std::vector<std::uint8_t> commands;
  std::mutex seen;
  kernel.respond = [&](const corva_test::Bytes& cdb) {
    const std::uint8_t command = cdb.size() == 16 ? cdb[14] : cdb[9];
    std::lock_guard lock(seen);
    commands.push_back(command);
    // CHECK CONDITION with an ATA Return descriptor: count 0x00, standby.
    corva_test::Bytes sense = corva_test::Hex("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 00 00 00 a0 00");
    sense[21] = 0x50;  // status: ready
    return corva_test::KernelAnswer{.scsiStatus = 0x02, .driverStatus = 0x08, .sense = sense};
  };
  WindowOverMap over("/dev/null");
  ASSERT_TRUE(over.Shown());
  ASSERT_GE(over.window.drives()->rowCount(), 1);
  EXPECT_EQ(Cell(over.window, 0, window::DriveListModel::kTemperature), QStringLiteral("asleep"));
  EXPECT_EQ(over.window.details()->field("temperature")->text(), QStringLiteral("asleep"));
  EXPECT_TRUE(over.window.details()->reasons()->text().contains(QStringLiteral("asleep")));
  std::lock_guard lock(seen);
  EXPECT_EQ(commands, std::vector<std::uint8_t>{kCheckPowerMode}) << "nothing that would wake it";
}

// F5 reads again, Ctrl+Q closes; every control says what it is to a screen
// reader.
TEST(CorvaWindow, KeysAndAccessibleNames) {
  ScriptedRefresh script;
  script.lists.push_back({Drive("A", "SN-A", health::Verdict::kOk)});
  window::MainWindow w(script.Function());
  QSignalSpy first(&w, &window::MainWindow::refreshed);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ASSERT_TRUE(first.count() > 0 || first.wait(5000));
  const int before = *script.calls;
  QSignalSpy refreshed(&w, &window::MainWindow::refreshed);
  QTest::keyClick(&w, Qt::Key_F5);
  ASSERT_TRUE(refreshed.wait(5000));
  EXPECT_EQ(*script.calls, before + 1);

  for (QWidget* widget : w.findChildren<QWidget*>()) {
    if (!widget->isVisible() || widget->focusPolicy() == Qt::NoFocus) continue;
    if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QAbstractItemView*>(widget)) {
      EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->metaObject()->className();
    }
  }
  // Tab goes from the list to the reasons, the table and the switch, and
  // round to the list again; the switch is no stop while it is disabled.
  const auto tabStops = [&w] {
    std::vector<QWidget*> stops;
    QWidget* at = w.driveList();
    do {
      if (at->isVisible() && at->isEnabled() && (at->focusPolicy() & Qt::TabFocus)) stops.push_back(at);
      at = at->nextInFocusChain();
    } while (at != w.driveList() && stops.size() < 50);
    return stops;
  };
  EXPECT_EQ(tabStops(), (std::vector<QWidget*>{w.driveList(), w.details()->reasons(), w.details()->attributes()}));
  w.setNotificationHooks([] { return false; }, [](bool) {});
  EXPECT_EQ(tabStops(),
            (std::vector<QWidget*>{w.driveList(), w.details()->reasons(), w.details()->attributes(), w.notifyBox()}));
  w.setNotificationHooks(nullptr, nullptr);

  EXPECT_FALSE(w.notifyBox()->isEnabled()) << "nothing to turn on without the watcher's hooks";
  bool on = false;
  w.setNotificationHooks([] { return true; }, [&on](bool value) { on = value; });
  EXPECT_TRUE(w.notifyBox()->isChecked());
  EXPECT_FALSE(on) << "showing the state changes nothing";
  w.notifyBox()->click();
  EXPECT_FALSE(w.notifyBox()->isChecked());
  w.notifyBox()->click();
  EXPECT_TRUE(on);

  QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 2000));
}

// Its size and the chart's range, for the next start.
TEST(CorvaWindow, RemembersItsSizeAndTheChartsRange) {
  QSettings(window::kSettingsOrganisation, window::kSettingsApplication).clear();
  ScriptedRefresh script;
  script.lists.push_back({Drive("A", "SN-A", health::Verdict::kOk)});
  {
    window::MainWindow w(script.Function());
    EXPECT_EQ(w.savedChartRange(), QString());
    w.show();
    w.resize(777, 555);
    w.saveChartRange(QStringLiteral("week"));
    w.close();
  }
  window::MainWindow again(script.Function());
  EXPECT_EQ(again.size(), QSize(777, 555));
  EXPECT_EQ(again.savedChartRange(), QStringLiteral("week"));
}

}  // namespace

namespace {

// The kind from the reading: NVMe whatever word 217 says, then word 217 (1
// solid state, an rpm spinning, 0 or none not said); each kind its own icon,
// at every scale.
TEST(DriveKind, FromTheReadingAndEachItsOwnIcon) {
  struct Case {
    bool nvme;
    std::optional<std::uint16_t> rotation;
    window::DriveKind kind;
  };
  const Case cases[] = {
      {true, std::nullopt, window::DriveKind::kNvme}, {true, 7200, window::DriveKind::kNvme},
      {false, 1, window::DriveKind::kSolidState},     {false, 7200, window::DriveKind::kSpinningDisk},
      {false, 0, window::DriveKind::kUnknown},        {false, std::nullopt, window::DriveKind::kUnknown}};
  for (const Case& c : cases) {
    readings::SlotReading r;
    r.nvme = c.nvme;
    r.rotation = c.rotation;
    EXPECT_EQ(window::KindOf(r), c.kind) << c.nvme << " " << c.rotation.value_or(0xFFFF);
  }
  for (const qreal scale : {1.0, 2.0}) {
    std::vector<QImage> images;
    for (const window::DriveKind kind : {window::DriveKind::kSpinningDisk, window::DriveKind::kSolidState,
                                         window::DriveKind::kNvme, window::DriveKind::kUnknown}) {
      const QPixmap pixmap = window::KindIcon(kind).pixmap(QSize(32, 32), scale);
      EXPECT_EQ(pixmap.width(), static_cast<int>(32 * scale));
      images.push_back(pixmap.toImage());
    }
    for (std::size_t i = 0; i < images.size(); ++i)
      for (std::size_t j = i + 1; j < images.size(); ++j) EXPECT_NE(images[i], images[j]) << i << " and " << j;
  }
}

}  // namespace
