#include "tools/corvadump/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace corvadump {

namespace {

// False with errno set where the hook makes the step fail.
bool Allowed(ReplaceStep step) {
  ReplaceStepHook* hook = ScopedReplaceStepHook::Installed();
  if (!hook) return true;
  if (const int error = (*hook)(step)) {
    errno = error;
    return false;
  }
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

std::string ReplaceFile(const std::string& path, std::string_view bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return Reason(EISDIR);  // "dir/": no file name to replace

  std::string temporary = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "." + name + ".XXXXXX";
  std::vector<char> pattern(temporary.begin(), temporary.end());
  pattern.push_back('\0');
  const int fd = Allowed(ReplaceStep::Create) ? ::mkostemp(pattern.data(), O_CLOEXEC) : -1;
  if (fd < 0) return Reason(errno);
  temporary.assign(pattern.data());

  // mkstemp's 0600 would keep a collector of another user out.
  bool ok = ::fchmod(fd, 0644) == 0;
  ok = ok && Allowed(ReplaceStep::Write) && WriteAll(fd, bytes);
  ok = ok && Allowed(ReplaceStep::Sync) && ::fsync(fd) == 0;
  int error = ok ? 0 : errno;
  // A file system may tell of a failed write only at close (NFS, quotas).
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && !(Allowed(ReplaceStep::Rename) && ::rename(temporary.c_str(), path.c_str()) == 0)) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return Reason(error);
  }
  // The rename itself lasts only once the directory is on disk; the file is in
  // place already, so a directory that cannot be flushed is no failure.
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return "";
}

}  // namespace corvadump
