// The device code's fault lines as a test sees them: recorded in place of
// stderr for the lifetime of the scope, with the reporter's once-per-drive
// memory fresh for it.
#pragma once

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "common/scoped_override.h"
#include "devices/faults/fault_reporter.h"

namespace corva_test {

class RecordedFaults {
 public:
  RecordedFaults() : reporter_([this](const std::string& line) { lines_.push_back(line); }), use_(reporter_) {}

  // The lines reported since the last Take, in order; forgets them.
  std::vector<std::string> Take() { return std::exchange(lines_, {}); }

 private:
  std::vector<std::string> lines_;
  faults::FaultReporter reporter_;
  common::ScopedOverride<faults::FaultReporter> use_;
};

// The prefix of every line: the program's own name.
inline std::string Prefix() { return std::string(program_invocation_short_name) + ": "; }

}  // namespace corva_test
