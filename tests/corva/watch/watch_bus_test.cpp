// The watcher on a real session bus (the test runs under dbus-run-session):
// a freedesktop notification server of the tests' own, in Python, writes
// down each notice it is sent; the drives come from images in the drive map
// or from a recording made through the store's clock.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTest>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "corva/watch/watcher.h"
#include "devices/linux_device_layer.h"
#include "history/history_clock.h"
#include "history/store.h"
#include "readings/slot_reading.h"
#include "tests/history/history_fixture.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/scratch_dir.h"
#include "win/win_device.h"

namespace {

using corva_watch::Source;
using corva_watch::Watcher;
using corva_watch::WatchOptions;
using nlohmann::json;

const std::string kDrives = WATCH_DRIVES;
const std::string kFailing = kDrives + "/failing-hgst.json";
const std::string kHot = kDrives + "/hot-hgst.json";
// A healthy drive beside them, which must never be told.
const std::string kHealthy = std::string(CORVADUMP_DRIVES) + "/hgst-huh721212aln604-legnw3d0.json";

std::vector<readings::SlotReading> ReadMap() {
  devices::LinuxDeviceLayer drives;
  win::ScopedDeviceLayer use(drives);
  return readings::ReadEveryDrive(drives);
}

std::vector<std::string> Lines(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool ServerOnBus() {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  return bus && bus->isServiceRegistered(corva_watch::kNotificationsService).value();
}

class WatchBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    ASSERT_FALSE(ServerOnBus()) << "a notification server is on the test's bus already";
  }
  void TearDown() override {
    if (server.state() != QProcess::NotRunning) {
      server.terminate();
      server.waitForFinished(5000);
    }
    EXPECT_TRUE(QTest::qWaitFor([] { return !ServerOnBus(); }, 5000)) << "the server stayed on the bus";
  }

  void StartServer(bool open = false) {
    QStringList args{WATCH_SERVER, QString::fromStdString(log)};
    if (open) args << "--open";
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    server.start("/usr/bin/python3", args);
    ASSERT_TRUE(server.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor(ServerOnBus, 10000)) << "the notification server did not come on the bus";
  }

  // Every notice the server was sent, in order.
  std::vector<json> Shown() const {
    std::vector<json> shown;
    for (const std::string& line : Lines(log)) shown.push_back(json::parse(line));
    return shown;
  }

  WatchOptions Options() {
    WatchOptions options;
    options.refresh = [this] {
      ++refreshes;
      return ReadMap();
    };
    options.historyFile = dir / "no-recording.sqlite";
    options.openProgram = "/bin/true";
    return options;
  }

  corva_test::ScratchDir dir;
  std::string log = dir / "notices.jsonl";
  QProcess server;
  int refreshes = 0;
};

// Where nothing records, the watcher reads the map itself: the failing image
// is told once, with the fields a desktop's notification server expects; the
// healthy drive never.
TEST_F(WatchBus, AFailingDriveIsToldOnceAndNotWhileItStaysFailing) {
  StartServer();
  corva_test::ScopedDriveMap map(kHealthy + ":" + kFailing);
  Watcher watcher(Options());
  for (int look = 0; look < 3; ++look) watcher.Look();
  EXPECT_EQ(watcher.lastSource(), Source::kRefresh);
  EXPECT_EQ(refreshes, 3);
  const std::vector<json> shown = Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["app"], "Corva");
  EXPECT_EQ(shown[0]["icon"], "org.corva.corva");
  EXPECT_EQ(shown[0]["replaces"], 0);
  EXPECT_EQ(shown[0]["summary"], "Drive failing: HGST HUH721212ALN604 (serial 8HG0FAIL)");
  EXPECT_EQ(shown[0]["body"], "pre-failure attribute Reallocated_Sector_Ct is 5, at or below its threshold of 5");
  EXPECT_EQ(shown[0]["actions"], json::array({"default", "Open"}));
  EXPECT_EQ(shown[0]["urgency"], 2);
  EXPECT_EQ(shown[0]["urgency_type"], "Byte");
}

TEST_F(WatchBus, AHotDriveIsToldOnce) {
  StartServer();
  corva_test::ScopedDriveMap map(kHot + ":" + kHealthy);
  Watcher watcher(Options());
  for (int look = 0; look < 3; ++look) watcher.Look();
  const std::vector<json> shown = Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["summary"], "Drive too hot: HGST HUH721212ALN604 (serial 8HG0 HOT; touch x)");
  EXPECT_EQ(shown[0]["body"], "temperature 62 °C is at or above the limit of 60 °C");
  EXPECT_EQ(shown[0]["urgency"], 1);
}

// Where the recorder records, its newest samples are read and the drives are
// left alone: one notice per worsening, none while a drive stays as bad. When
// the recording stops, the watcher reads the drives itself.
TEST_F(WatchBus, TheRecordingIsReadAndEachWorseningToldOnce) {
  StartServer();
  history_test::FixedClock clock;
  history::ScopedHistoryClock useClock(clock);
  const std::string file = dir / "history.sqlite";
  history::OpenedStore recorder = history::Store::OpenForRecording(file, {.maxPages = 0, .durable = false});
  ASSERT_TRUE(recorder.store) << recorder.message;
  corva_test::ScopedDriveMap map(kHealthy);
  WatchOptions options = Options();
  options.historyFile = file;
  Watcher watcher(std::move(options));

  history::DriveRecord warning = history_test::Drive("WD-1", 41, health::Verdict::kWarning);
  warning.judgement.reasons = {{health::Level::kWarning, 197u, "2 sectors pending reallocation"}};
  history::DriveRecord failing = history_test::Drive("WD-1", 41, health::Verdict::kFailing);
  failing.judgement.reasons = {{health::Level::kFailing, 5u, "pre-failure attribute is at its threshold"}};
  const std::vector<history::DriveRecord> minutes = {
      history_test::Drive("WD-1", 40), warning, warning, failing, failing, warning, failing};
  for (const history::DriveRecord& minute : minutes) {
    clock.now += 60;
    ASSERT_TRUE(recorder.store->Record({minute, history_test::Drive("WD-2", 35)}).ok);
    watcher.Look();
    EXPECT_EQ(watcher.lastSource(), Source::kRecording);
  }
  EXPECT_EQ(refreshes, 0);
  const std::vector<json> shown = Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]["summary"], "Drive warning: WDC WD40EFRX-68N32N0 (serial WD-1)");
  EXPECT_EQ(shown[0]["body"], "2 sectors pending reallocation");
  EXPECT_EQ(shown[0]["urgency"], 1);
  EXPECT_EQ(shown[1]["summary"], "Drive failing: WDC WD40EFRX-68N32N0 (serial WD-1)");
  EXPECT_EQ(shown[1]["urgency"], 2);

  clock.now += corva_watch::kRecordingFresh + 1;
  watcher.Look();
  EXPECT_EQ(watcher.lastSource(), Source::kRefresh);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(Shown().size(), 2u);
}

// Opening the notice starts the window on that drive: the serial one
// argument, whatever it holds, never read by a shell.
TEST_F(WatchBus, OpeningANoticeStartsTheWindowOnItsDrive) {
  StartServer(true);
  const std::string opened = dir / "opened";
  const std::string program = dir / "corva";
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >'" << opened
                         << ".part' && mv '" << opened << ".part' '" << opened << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  corva_test::ScopedDriveMap map(kHot);
  WatchOptions options = Options();
  options.openProgram = QString::fromStdString(program);
  Watcher watcher(std::move(options));
  watcher.Look();
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(opened); }, 10000)) << "the window was not started";
  EXPECT_EQ(Lines(opened), (std::vector<std::string>{"--drive", "8HG0 HOT; touch x"}));
  EXPECT_FALSE(std::filesystem::exists("x"));
}

// No notification server: one line, and the watcher goes on; a server that
// comes later shows what gets worse from then on. The program itself, with a
// short interval.
TEST_F(WatchBus, WithoutAServerOneLineAndTheWatcherGoesOn) {
  history_test::FixedClock clock;
  clock.now = std::time(nullptr);
  history::ScopedHistoryClock useClock(clock);
  const std::string file = dir / "history.sqlite";
  history::OpenedStore recorder = history::Store::OpenForRecording(file, {.maxPages = 0, .durable = false});
  ASSERT_TRUE(recorder.store) << recorder.message;
  ASSERT_TRUE(recorder.store->Record({history_test::Drive("WD-1", 40, health::Verdict::kFailing)}).ok);

  QProcess watch;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("CORVA_DRIVES", QString::fromStdString(kHealthy));
  watch.setProcessEnvironment(environment);
  watch.start(WATCH_PROGRAM,
              {"--interval-ms", "200", "--history", QString::fromStdString(file), "--open", "/bin/true"});
  ASSERT_TRUE(watch.waitForStarted(5000));
  // Its first look found no server; several more looks after it say nothing.
  QString said;
  const auto readSaid = [&] {
    said += QString::fromLocal8Bit(watch.readAllStandardError());
    return said.contains('\n');
  };
  ASSERT_TRUE(QTest::qWaitFor(readSaid, 30000)) << "no line about the missing server";
  QTest::qWait(1000);
  ASSERT_EQ(watch.state(), QProcess::Running) << said.toStdString();

  StartServer();
  clock.now = std::time(nullptr);
  ASSERT_TRUE(recorder.store
                  ->Record({history_test::Drive("WD-1", 40, health::Verdict::kFailing),
                            history_test::Drive("WD-2", 38, health::Verdict::kFailing)})
                  .ok);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Lines(log).empty(); }, 10000));
  QTest::qWait(600);
  watch.terminate();
  ASSERT_TRUE(watch.waitForFinished(5000));

  const std::vector<json> shown = Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["summary"], "Drive failing: WDC WD40EFRX-68N32N0 (serial WD-2)");
  said += QString::fromLocal8Bit(watch.readAllStandardError());
  EXPECT_EQ(said.count('\n'), 1) << said.toStdString();
  EXPECT_TRUE(said.contains("no notification service")) << said.toStdString();
}

}  // namespace
