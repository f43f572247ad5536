/*
 * Finds the probe executable, maps drive paths to kernel whole-disk names, and runs the probe as a
 * child whose stdout is a pipe. RunProbe spawns it with fixed descriptors and an empty
 * environment, then reads until end of file, the deadline or the size limit. It kills the child in
 * the last two cases and always reaps it. The exit becomes either the collected output or a fault
 * text. Pipe closes whichever ends are still open when it leaves scope, so every early return
 * releases the descriptors.
 */
#include "devices/probe/probe_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/kind/disk_name.h"
#include "devices/probe/probe_record.h"

namespace probe {
namespace {

bool Executable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Example: "/usr/bin/corva" gives "/usr/bin". A path with no slash is taken as relative to the
// current directory.
std::string Directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string Errno(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

class Pipe {
 public:
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  // Marks the end -1 so the destructor does not close it a second time.
  void Close(int end) {
    ::close(fds[end]);
    fds[end] = -1;
  }
  int fds[2] = {-1, -1};
};

}  // namespace

std::string FindProbe(const std::string& configured) {
  // A configured path that cannot be executed gives "", with no fallback to the other places.
  if (!configured.empty()) return Executable(configured) ? configured : std::string();
  char buffer[PATH_MAX];
  // readlink does not terminate the buffer with a null, so its length n builds the string.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) {
    const std::string beside = Directory(std::string(buffer, static_cast<std::size_t>(n))) + "/" + kProbeName;
    if (Executable(beside)) return beside;
  }
  // CORVA_LIBEXECDIR comes from the build.
  const std::string installed = std::string(CORVA_LIBEXECDIR) + "/" + kProbeName;
  return Executable(installed) ? installed : std::string();
}

std::optional<std::string> KernelDiskName(const std::string& path, const std::string& sysBlock) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  const std::string full(resolved);
  // realpath returns an absolute path, so a slash is found. "/" gives an empty name and is refused
  // below.
  const std::string name = full.substr(full.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  struct stat st;
  // The name must be of a known disk family and also have an entry under sysBlock.
  if (kind::WholeDiskKind(name) == kind::DriveKind::None || ::stat((sysBlock + "/" + name).c_str(), &st) != 0)
    return std::nullopt;
  return name;
}

ProbeRun RunProbe(const std::string& probe, const std::vector<std::string>& names, std::chrono::milliseconds timeout,
                  std::size_t limit) {
  ProbeRun run;
  Pipe out;
  // O_CLOEXEC keeps both ends out of the child. The dup2 below gives it only the write end, as
  // stdout.
  if (::pipe2(out.fds, O_CLOEXEC) != 0) {
    run.fault = Errno("cannot make the probe's pipe", errno);
    return run;
  }
  // Room for every record the run may write, so that the probe writes them
  // in one go and exits rather than waiting for each read here; where the
  // kernel will not grow the pipe, the reads below take them as they come.
  if (limit > 65536) ::fcntl(out.fds[1], F_SETPIPE_SZ, static_cast<int>(std::min<std::size_t>(limit, 1 << 20)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Whatever this process holds open (drive nodes, files) stays here.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<std::string> words{probe};
  words.insert(words.end(), names.begin(), names.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  pid_t pid = 0;
  // posix_spawn returns its error number rather than setting errno.
  const int spawned = ::posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.fault = Errno("cannot start the probe", spawned);
    return run;
  }
  // The parent must drop its write end, or the read would never see end of file after the child
  // exits.
  out.Close(1);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::uint8_t> output;
  bool timedOut = false, tooLong = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{out.fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll timeout loops back so that the deadline check above sets timedOut.
    if (ready <= 0) continue;  // the deadline is checked above
    // Straight into the output, as much as the pipe holds at once: a run's
    // records come in a few reads.
    const std::size_t before = output.size();
    // Reads at most 64 KiB and at most one byte past limit, which is enough to detect excess.
    // Example: limit=100 and before=0 ask for 101 bytes; if all 101 arrive, the output is too
    // long. The length is at least 1 because before never exceeds limit here.
    output.resize(before + std::min<std::size_t>(std::size_t{1} << 16, limit + 1 - before));
    const ssize_t n = ::read(out.fds[0], output.data() + before, output.size() - before);
    // Trims the buffer back to the bytes actually read; a failed read adds none.
    output.resize(before + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && errno == EINTR) continue;
    // End of file, or a read error other than EINTR.
    if (n <= 0) break;
    if (output.size() > limit) {
      tooLong = true;
      break;
    }
  }
  if (timedOut || tooLong) ::kill(pid, SIGKILL);
  int status = 0;
  // Reaps the child in every case, retrying on EINTR, so no zombie is left.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The order decides which fault is reported: timeout, then excess output, then a signal, then a
  // nonzero exit.
  if (timedOut) {
    run.fault = "the probe took longer than " + std::to_string(timeout.count()) + " ms and was stopped";
  } else if (tooLong) {
    run.fault = names.size() == 1 ? std::string("the probe wrote more than a record")
                                  : "the probe wrote more than its " + std::to_string(names.size()) + " records";
  } else if (WIFSIGNALED(status)) {
    run.fault = std::string("the probe was killed by signal ") + std::to_string(WTERMSIG(status));
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The probe's own statuses (probe/probe.h), which it does not explain itself.
    const int code = WEXITSTATUS(status);
    // Exit codes that are not the probe's known statuses get no explanation.
    const char* why = code == probe::kWriteFailed  ? ": it could not write its record"
                      : code == probe::kRefused    ? ": it refused the names it was given"
                      : code == probe::kDropFailed ? ": it could not give up its privilege"
                                                   : "";
    run.fault = "the probe failed (exit status " + std::to_string(code) + ")" + why;
  } else {
    // Output is kept only on exit status 0.
    run.output = std::move(output);
  }
  return run;
}

}  // namespace probe
