// corvadump --record: one refresh of every drive into the history, and where
// the history is kept.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "devices/linux_device_layer.h"
#include "history/recording.h"
#include "readings/slot_reading.h"

namespace corvadump {

inline constexpr const char* kSystemHistory = "/var/lib/corva/history.sqlite";

// What the history keeps of a slot: its identity, its temperature where it has
// one, its verdict and its attributes; a drive left asleep as asleep, with
// nothing else read. Nothing for a slot that did not open.
std::optional<history::DriveRecord> RecordOf(const readings::SlotReading& slot);

// One refresh of every drive of `drives` that wakes no sleeping disk: as
// CORVA_STANDBY=skip, which stays set for the process whatever it was.
std::vector<readings::SlotReading> ReadLeavingSleepersAsleep(devices::LinuxDeviceLayer& drives);

// The history's file when no --db names one: root's is the system's
// (kSystemHistory); a user's is under $XDG_STATE_HOME (an absolute path), else
// under HOME's .local/state: corva/history.sqlite. Empty when neither is known.
std::string DefaultHistory(bool root, const char* xdgStateHome, const char* home);

// The file --history reads without --db: the system's where it exists, else
// the user's.
std::string HistoryToRead(const std::string& systemHistory, const std::string& userHistory);

struct Recorded {
  bool stored = false;  // the refresh is in the history
  std::string message;  // one line to say, or empty
};

// Stores `slots` in the history `path` as one recording: the directories to it
// are made (0755) where missing and the file is left readable by every user
// (0644), whatever the umask. Reads nothing from the drives itself.
Recorded RecordSlots(const std::string& path, const std::vector<readings::SlotReading>& slots);

}  // namespace corvadump
