/*
 * Saves the report by replacing the file and writes one line when saving starts to fail and one
 * when it works again, to the installed sink or to stderr. That state lives in one static and
 * restarts when the sink changes.
 */
#include "reporter/report_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace corvalog {
namespace {

void ToStderr(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

struct Reporting {
  const SaveMessageSink* sink = nullptr;  // where the last line went; null for stderr
  bool failing = false;
};

Reporting& Report() {
  static Reporting reporting;
  return reporting;
}

}  // namespace

bool SaveReport(const std::string& name, std::string_view bytes) {
  const bool saved = SaveFileReplacing(name, bytes);
  // errno from the save is kept before any line is written and restored on return.
  const int error = errno;
  Reporting& report = Report();
  const SaveMessageSink* sink = ScopedSaveMessageSink::Installed();
  if (sink != report.sink) report = Reporting{sink, false};
  if (saved == report.failing) {
    report.failing = !saved;
    const std::string line = saved ? "corvalog: " + name + ": saving the report works again"
                                   : "corvalog: " + name + ": cannot save the report: " + std::strerror(error);
    if (sink && *sink)
      (*sink)(line);
    else
      ToStderr(line);
  }
  errno = error;
  return saved;
}

}  // namespace corvalog
