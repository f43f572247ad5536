// corva-probe: the one program that holds privilege. Given one kernel drive
// name, it reads that drive's SMART data with the commands the device layer
// may send, drops every capability, and writes one record (probe_record.h) on
// its stdout for an unprivileged program to read.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

namespace probe {

// Exit statuses: the record was written (its outcomes tell what failed), it
// could not be written, or the argument was refused and nothing was sent.
inline constexpr int kWritten = 0;
inline constexpr int kWriteFailed = 1;
inline constexpr int kRefused = 2;

// Longer names are no kernel disk name; nothing is looked up for them.
inline constexpr std::size_t kMaxNameLength = 32;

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
  // Once the node is open: keeps only the one capability the drive's commands
  // need (CAP_SYS_RAWIO or CAP_SYS_ADMIN); 0, or the errno.
  std::function<int(int capability)> narrowPrivilege;
  // Gives up every capability for good; 0, or the errno.
  std::function<int()> dropPrivilege;

  ProbeOptions();
};

// Keeps `capability` alone, effective and permitted, where the process holds
// it, and nothing where it does not (a probe run by root without file
// capabilities). 0, or the errno.
int NarrowPrivilege(int capability);

// Drops every capability of the process (effective, permitted, inheritable)
// and forbids gaining any again through exec. 0, or the errno.
int DropPrivilege();

// The whole program: `argv` is [--skip-standby] NAME (probe_record.h); the record goes to `outFd`,
// refusals to the fault reporter. Returns the exit status.
int RunProbe(const ProbeOptions& options, int argc, char** argv, int outFd);

}  // namespace probe
