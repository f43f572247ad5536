/*
 * Detects privilege a program was handed and drops it at startup. The id triples from getresuid
 * and getresgid and the capability sets from a raw capget decide whether anything is dropped.
 * Group ids, user ids, capabilities and the ambient set are then cleared in that order. Each
 * failing step reports through Fail and makes the result false.
 */
#include "devices/privilege.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "devices/faults/fault_reporter.h"

namespace devices {
namespace {

constexpr const char* kWho = "privilege";

struct Capabilities {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 with zeroed sets, so passing `none` to capset clears effective, permitted and
  // inheritable together.
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

bool Held(const Capabilities& caps) {
  for (const auto& d : caps.data)
    if (d.effective || d.permitted) return true;
  return false;
}

bool Fail(const char* what) {
  faults::ReportDriveFault(
      kWho, std::string("cannot drop privilege (") + what + ": " + std::strerror(errno) + "); not running with it");
  return false;
}

}  // namespace

bool DropStartupPrivilege() {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  Capabilities caps;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0) return Fail("getresuid");
  if (::syscall(SYS_capget, &caps.header, caps.data) != 0) return Fail("capget");
  const bool setId = ruid != euid || ruid != suid || rgid != egid || rgid != sgid;
  const bool capabilities = ruid != 0 && Held(caps);
  if (!setId && !capabilities) return true;
  faults::ReportDriveFault(kWho, std::string("started with ") +
                                     (setId ? "set-user-ID or set-group-ID" : "capabilities") +
                                     "; dropping them (drives are read through corva-probe, never by the programs)");
  // Groups go first: once the user ids are dropped, the process may no longer be allowed to change
  // its group ids.
  if (::setresgid(rgid, rgid, rgid) != 0) return Fail("setresgid");
  if (::setresuid(ruid, ruid, ruid) != 0) return Fail("setresuid");
  Capabilities none;
  if (::syscall(SYS_capset, &none.header, none.data) != 0) return Fail("capset");
  // EINVAL is accepted, as a kernel without ambient capabilities rejects this option.
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
    return Fail("clearing ambient capabilities");
  return true;
}

}  // namespace devices
