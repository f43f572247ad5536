// corva-probe NAME...: see probe.h. Installed with file capabilities, so it
// takes nothing from its environment and nothing but drive names from its
// arguments.
#include <stdlib.h>
#include <unistd.h>

#include "probe/probe.h"

int main(int argc, char** argv) {
  // Nothing the caller sets may steer a privileged program.
  ::clearenv();
  probe_program::BoundRun(probe_program::kRunBoundSeconds);
  return probe_program::ReadDrives(probe_program::ProbeOptions{}, argc, argv, STDOUT_FILENO);
}
