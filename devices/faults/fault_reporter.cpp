/*
 * Remembers, per drive, each fault text already written, and writes each new drive and text pair
 * once as "program: drive: text". The line goes through the writer given at construction, or to
 * stderr when there is none. ReportDriveFault sends to the reporter a ScopedOverride has
 * installed, or else to one function-static reporter shared by the whole process.
 */
#include "devices/faults/fault_reporter.h"

#include <cerrno>
#include <cstdio>

#include "common/scoped_override.h"

namespace faults {

FaultReporter::FaultReporter(Writer write) : write_(std::move(write)) {}

void FaultReporter::Report(const std::string& drive, const std::string& text) {
  auto known = told_.find(drive);
  // The map and sets use transparent comparators, so a repeated fault is found without building a
  // key.
  if (known != told_.end() && known->second.contains(text)) return;
  if (known == told_.end()) known = told_.emplace(drive, std::set<std::string, std::less<>>{}).first;
  known->second.insert(text);
  const std::string line = std::string(program_invocation_short_name) + ": " + drive + ": " + text;
  if (write_) {
    write_(line);
    return;
  }
  // fprintf may change errno; it is restored so the caller's saved errno survives the report.
  const int saved = errno;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  errno = saved;
}

void ReportDriveFault(const std::string& drive, const std::string& text) {
  static FaultReporter process;
  FaultReporter* installed = common::ScopedOverride<FaultReporter>::Installed();
  (installed ? *installed : process).Report(drive, text);
}

}  // namespace faults
