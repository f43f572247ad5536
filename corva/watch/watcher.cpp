#include "corva/watch/watcher.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "corva/watch/history_file.h"
#include "history/history_clock.h"
#include "history/store.h"

namespace corva_watch {
namespace {

QString OpenProgram(const QString& given) { return given.isEmpty() ? QCoreApplication::applicationFilePath() : given; }

}  // namespace

Watcher::Watcher(WatchOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), notifier_(OpenProgram(options_.openProgram)) {
  // A minute's look needs no precision: the coarsest timer lets the kernel
  // fold its wake-up into others.
  timer_.setTimerType(Qt::VeryCoarseTimer);
  timer_.setInterval(options_.interval);
  connect(&timer_, &QTimer::timeout, this, [this] { Look(); });
}

void Watcher::Start() {
  Look();
  timer_.start();
}

std::vector<DriveStatus> Watcher::FromRecording(std::int64_t now) {
  const std::string file = options_.historyFile.empty() ? DefaultHistoryFile() : options_.historyFile;
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return {};
  // Opened for each look and closed after: the recorder's file may be
  // replaced (moved aside when damaged) between two looks.
  const history::OpenedStore opened = history::Store::OpenForReading(file);
  if (!opened.store) {
    SayOnce("corva: " + opened.message);
    return {};
  }
  const history::Latest latest = opened.store->LatestSince(now - kRecordingFresh);
  if (!latest.ok) {
    SayOnce("corva: " + latest.message);
    return {};
  }
  std::vector<DriveStatus> statuses;
  for (const history::LatestDrive& drive : latest.drives) statuses.push_back(StatusOf(drive));
  return statuses;
}

std::vector<Notice> Watcher::Look() {
  const std::int64_t now = history::NowUtc();
  std::vector<DriveStatus> statuses = FromRecording(now);
  lastSource_ = statuses.empty() ? Source::kNone : Source::kRecording;
  if (statuses.empty() && options_.refresh) {
    for (const readings::SlotReading& slot : options_.refresh())
      if (slot.opened) statuses.push_back(StatusOf(slot));
    lastSource_ = Source::kRefresh;
  }
  const std::vector<Notice> notices = decision_.Look(statuses, now);
  for (const Notice& notice : notices) notifier_.Send(notice);
  return notices;
}

void Watcher::SayOnce(const std::string& line) {
  if (std::find(said_.begin(), said_.end(), line) != said_.end()) return;
  said_.push_back(line);
  std::fprintf(stderr, "%s\n", line.c_str());
}

int Run(QCoreApplication& application, WatchOptions options) {
  // The recorder's rule: a sleeping disk is left asleep, never woken to be
  // watched (devices/linux_device_layer.h, read at every open).
  qputenv("CORVA_STANDBY", "skip");
  Watcher watcher(std::move(options));
  watcher.Start();
  return application.exec();
}

}  // namespace corva_watch
