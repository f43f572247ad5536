// A program started with privilege drops it, and says so once. Needs root to
// set up the privileged states (as CI runs); each case runs in a child process
// so that the test process keeps its own rights.
#include "devices/privilege.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/recorded_faults.h"

namespace {

constexpr uid_t kNobody = 65534;

struct Caps {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

bool AnyCapability() {
  Caps caps;
  if (::syscall(SYS_capget, &caps.header, caps.data) != 0) return true;
  for (const auto& d : caps.data)
    if (d.effective || d.permitted || d.inheritable) return true;
  return false;
}

// Codes the child exits with.
enum Outcome { kDropped = 0, kSetupFailed = 10, kRefused, kStillPrivileged, kWrongLines };

int InChild(const std::function<bool()>& setup, const std::string& said) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!setup()) ::_exit(kSetupFailed);
    corva_test::RecordedFaults faults;
    if (!devices::DropStartupPrivilege()) ::_exit(kRefused);
    uid_t r, e, s;
    ::getresuid(&r, &e, &s);
    if (e != r || s != r || AnyCapability()) ::_exit(kStillPrivileged);
    // A second call finds nothing left to drop, and says nothing.
    devices::DropStartupPrivilege();
    const std::vector<std::string> lines = faults.Take();
    if (said.empty() ? !lines.empty() : lines.size() != 1 || lines[0].find(said) == std::string::npos)
      ::_exit(kWrongLines);
    ::_exit(kDropped);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DropPrivilege, ProgramsKeepNoPrivilege) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the privileged states";
  struct Case {
    std::string name;
    std::function<bool()> setup;
    std::string said;
  };
  const std::vector<Case> cases = {
      {.name = "set-user-ID root for nobody",
       .setup = [] { return ::setresuid(kNobody, 0, 0) == 0; },
       .said = "started with set-user-ID or set-group-ID; dropping them"},
      {.name = "set-group-ID",
       .setup = [] { return ::setresgid(kNobody, 0, 0) == 0 && ::setresuid(kNobody, kNobody, kNobody) == 0; },
       .said = "started with set-user-ID or set-group-ID; dropping them"},
      {.name = "file capabilities for nobody",
       .setup =
           [] {
             // Keep the permitted set across the change of user, then make it
             // effective, as a program with file capabilities starts.
             if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return false;
             if (::setresuid(kNobody, kNobody, kNobody) != 0) return false;
             Caps caps;
             if (::syscall(SYS_capget, &caps.header, caps.data) != 0) return false;
             for (auto& d : caps.data) d.effective = d.permitted;
             return ::syscall(SYS_capset, &caps.header, caps.data) == 0 && caps.data[0].effective != 0;
           },
       .said = "started with capabilities; dropping them"},
      {.name = "nobody without privilege",
       .setup = [] { return ::setresuid(kNobody, kNobody, kNobody) == 0; },
       .said = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InChild(c.setup, c.said), kDropped);
  }
}

// Root running a program as itself is not given privilege: it keeps its rights.
TEST(DropPrivilege, RootKeepsItsRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  corva_test::RecordedFaults faults;
  EXPECT_TRUE(devices::DropStartupPrivilege());
  EXPECT_EQ(::geteuid(), 0u);
  EXPECT_TRUE(AnyCapability());
  EXPECT_EQ(faults.Take(), std::vector<std::string>{});
}

}  // namespace
