// Running the privileged probe for a refresh's drives: the one place that starts it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace probe {

inline constexpr const char* kProbeName = "corva-probe";

// The probe to run: `configured` when it is not empty (tests name one), else
// corva-probe next to the running program, else in the install's library-exec
// directory; "" when none is there to execute.
std::string FindProbe(const std::string& configured);

// The kernel's name of the whole disk `path` is (the path's links resolved, its
// last part), or nothing when that name is not listed in `sysBlock` or is no
// disk Corva reads (WholeDiskKind): the probe takes those whole disks only, so
// a partition, another family's device or a file never reaches it.
std::optional<std::string> KernelDiskName(const std::string& path, const std::string& sysBlock);

struct ProbeRun {
  std::vector<std::uint8_t> output;  // all it wrote on stdout, when it exited with 0
  std::string fault;                 // why there is no output, else ""
};

// Runs `probe NAME...` (one to kMaxNames names) with an empty environment, stdin and stderr /dev/null
// (whatever it might say would repeat at every refresh: its faults come back
// in the record or its exit status, and the layer tells them once), stdout a
// pipe read here, no other descriptor; killed once `timeout` has passed. Its
// output is kept only up to `limit` bytes, more is a fault.
ProbeRun RunProbe(const std::string& probe, const std::vector<std::string>& names, std::chrono::milliseconds timeout,
                  std::size_t limit);

}  // namespace probe
