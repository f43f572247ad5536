// Every line the device code writes on stderr goes through here: one line per
// drive and fault for the whole process, "PROGRAM: DRIVE: TEXT", whichever
// backend found the fault. A refresh runs every minute for days, so a fault
// that stays is said once, not once a refresh.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

namespace faults {

class FaultReporter {
 public:
  using Writer = std::function<void(const std::string& line)>;

  // By default lines go to stderr, prefixed with the program's own name.
  explicit FaultReporter(Writer write = {});

  // Says `text` about `drive` (a path as the user named it) unless this very
  // fault of this drive was said before. The caller's saved errno and last
  // error are not touched.
  void Report(const std::string& drive, const std::string& text);

 private:
  Writer write_;
  // What was said, by drive; looked up without a copy, so that a fault that
  // stays costs no allocation at each refresh.
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> told_;
};

// To the reporter a scope installed (common::ScopedOverride<FaultReporter>),
// else to the process's own.
void ReportDriveFault(const std::string& drive, const std::string& text);

}  // namespace faults
