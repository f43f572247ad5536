// corva-probe: the one program that holds privilege. Given kernel drive names
// (one to kMaxNames), it reads each drive's SMART data with read commands
// only, drops every capability, and writes one record per name, in the order
// of the names (probe_record.h), on its stdout for an unprivileged program to
// read.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

#include "devices/probe/probe_record.h"

namespace probe_program {

// Exit statuses: probe_record.h's.
using probe::kDropFailed;
using probe::kRefused;
using probe::kWriteFailed;
using probe::kWritten;

// Longer names are no kernel disk name; nothing is looked up for them.
inline constexpr std::size_t kMaxNameLength = probe::kNameSize;
// The most names one run takes.
using probe::kMaxNames;

// The bound on a whole run, in seconds: each command has its own 10 s limit,
// this holds even if the kernel does not keep to them, and bounds the wait for
// the node's lock.
inline constexpr unsigned kRunBoundSeconds = 60;

// Where the probe looks. The installed program always uses the defaults:
// nothing from its arguments or environment can move them. Tests build the
// same code with a scratch tree and stand-ins for the calls that touch files.
struct ProbeOptions {
  std::string sysRoot = "/sys";
  std::string devDir = "/dev";
  // Every open the probe makes, in sysfs and of the drive's node.
  std::function<int(const char* path, int flags)> open;
  std::function<int(const char* path, struct stat* st)> lstat;
  std::function<int(int fd, struct stat* st)> fstat;
  // Keeps only the capabilities of the mask (1 << CAP_...) that the process
  // holds; 0, or the errno. Called before anything is looked at (the opens'
  // capability and the command capabilities of the kinds named), once the
  // nodes are open (the command capabilities of the drives opened), and after
  // a drive whose command path no later drive needs.
  std::function<int(std::uint64_t capabilities)> narrowPrivilege;
  // Gives up every capability for good; 0, or the errno.
  std::function<int()> dropPrivilege;

  ProbeOptions();
};

// The capability bit of `capability` (CAP_...) for a mask.
constexpr std::uint64_t Capability(int capability) { return std::uint64_t{1} << capability; }

// Keeps the capabilities of `mask` that the process holds, effective and
// permitted, and nothing else (a probe run by root without file capabilities
// keeps what root holds of them). 0, or the errno.
int NarrowPrivilege(std::uint64_t mask);

// Drops every capability of the process (effective, permitted, inheritable)
// and forbids gaining any again through exec. 0, or the errno.
int DropEveryCapability();

// Bounds the whole run: SIGALRM back to its default action and unblocked (a
// caller may have ignored or blocked it, and both outlive exec), then
// alarm(seconds).
void BoundRun(unsigned seconds);

// The whole program: `argv` is NAME..., each name checked before anything is
// looked at (one refused refuses the run: nothing opened, nothing written).
// The records go to `outFd`; argument refusals to the fault reporter, nothing
// else. Returns the exit status.
int ReadDrives(const ProbeOptions& options, int argc, char** argv, int outFd);

}  // namespace probe_program
