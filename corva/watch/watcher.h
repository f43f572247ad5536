// corva --watch: once a minute, each drive's newest state, from the recorder
// where one records, else from a refresh of its own; the decision; the
// desktop's notifications. Nothing runs between two looks.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corva/watch/desktop_notifier.h"
#include "corva/watch/drive_status.h"
#include "corva/watch/notice_decision.h"
#include "readings/slot_reading.h"

namespace corva_watch {

// A recording this old is no recorder's any more: the watcher reads the drives itself.
inline constexpr std::int64_t kRecordingFresh = 3 * 60;  // seconds

struct WatchOptions {
  // Every drive of the map, read without waking a sleeping one; main's (it
  // owns the device layer). None: the recording alone.
  std::function<std::vector<readings::SlotReading>()> refresh;
  std::chrono::milliseconds interval{60'000};
  // The recording read; empty: DefaultHistoryFile() at each look.
  std::string historyFile;
  // What opening a notice starts with `--drive DRIVE`; empty: this program.
  QString openProgram;
};

// Where a look's statuses came from.
enum class Source { kNone, kRecording, kRefresh };

class Watcher : public QObject {
  Q_OBJECT

 public:
  explicit Watcher(WatchOptions options, QObject* parent = nullptr);

  // A look now, then one every interval.
  void Start();
  // One look: the statuses, the decision, the notices sent. The notices
  // decided are returned, whether the desktop showed them or not.
  std::vector<Notice> Look();

  Source lastSource() const { return lastSource_; }

 private:
  std::vector<DriveStatus> FromRecording(std::int64_t now);
  void SayOnce(const std::string& line);

  WatchOptions options_;
  NoticeDecision decision_;
  DesktopNotifier notifier_;
  QTimer timer_;
  Source lastSource_ = Source::kNone;
  std::vector<std::string> said_;
};

// The watcher for the program's lifetime: `corva --watch`'s body after main
// made the application and the refresh. Returns the application's exit code.
int Run(QCoreApplication& application, WatchOptions options);

}  // namespace corva_watch
