// Refreshes off the window's thread: one worker thread, one refresh at a time
// (the SMART module's tables are the process's, and two refreshes at once
// would write them both), the window handed a copy of what it read. A refresh
// asked for while one runs is run once after it, never beside it.
#pragma once

#include <QObject>
#include <QThread>
#include <functional>
#include <vector>

#include "readings/slot_reading.h"

namespace window {

using RefreshFunction = std::function<std::vector<readings::SlotReading>()>;

class Refresher : public QObject {
  Q_OBJECT

 public:
  explicit Refresher(RefreshFunction refresh, QObject* parent = nullptr);
  // Waits for a refresh that runs: the worker must not outlive what it reads.
  ~Refresher() override;

  // Starts a refresh, or marks one to follow the one running.
  void request();
  bool busy() const { return running_; }

 signals:
  // On the thread that made the Refresher, with the refresh's own copy.
  void refreshed(const std::vector<readings::SlotReading>& found);

 private:
  void start();
  void finished(std::vector<readings::SlotReading> found);

  RefreshFunction refresh_;
  QThread thread_;
  QObject* worker_;  // lives on thread_
  bool running_ = false;
  bool again_ = false;
};

}  // namespace window
