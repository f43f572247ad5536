// --check: the drives' verdicts for a monitoring system, by the monitoring
// plugins' convention (one status line, perfdata after a '|', the state as the
// exit status), so that Icinga, Nagios, Naemon, Checkmk or Zabbix run it as it is.
#pragma once

#include <string>
#include <vector>

#include "readings/slot_reading.h"

namespace corvadump {

// The exit status of a check.
enum class CheckState { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

// The worst verdict of the opened drives: failing is CRITICAL, warning is
// WARNING, ok is OK; UNKNOWN when no drive could be read (none opened, or none
// with a verdict but unknown).
CheckState StateOf(const std::vector<readings::SlotReading>& slots);

// "CORVA WARNING - sdb: 8 reallocated sectors; 4 drives, hottest 41 °C |
// 'sda_temp'=38;60 ...", one line: each drive that is failing, then each that
// is warning, by its name (its map entry's last component) with its reasons;
// then how many drives were read and the highest temperature. Perfdata: each
// drive's temperature with its limit as the warning threshold (the verdict
// knows no critical temperature, so none is given).
std::string CheckLine(const std::vector<readings::SlotReading>& slots);

}  // namespace corvadump
