/*
 * Walks a path one component at a time from an O_PATH descriptor, so the kernel never resolves a
 * link by itself: each link met is checked here and, if allowed, its target's components go to the
 * front of the queue still to walk. A trust flag is taken from the first directory, only ever
 * falls on the way down, and decides whether any link may be followed. Walk owns the descriptor it
 * is given; it closes the old one at each step and the current one on every failure.
 */
#include "files/trusted_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <utility>

namespace files {

namespace {

// Counts the links followed in one walk; following the 41st fails with ELOOP.
constexpr int kMaxLinks = 40;  // as the kernel's own walk

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// Only its owner, root or the process's user, may change the directory `fd`.
bool TrustedDirectory(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && TrustedOwner(st.st_uid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// O_NOFOLLOW with O_DIRECTORY makes this open fail on a symbolic link, which sends every link to
// the checks in Walk.
int OpenPath(int at, const char* name) { return ::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW); }

void Split(const std::string& path, std::deque<std::string>& into, bool front) {
  std::deque<std::string> parts;
  // Empty pieces are dropped: "/a//b/" gives "a" and "b", and a leading slash leaves nothing
  // behind.
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  if (front)
    into.insert(into.begin(), parts.begin(), parts.end());
  else
    into.insert(into.end(), parts.begin(), parts.end());
}

std::string Joined(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

OpenedDirectory Failed(int error) { return {-1, std::strerror(error)}; }

// Walks `components` from the directory `fd` (shown as `shown`), trusted or not.
OpenedDirectory Walk(int fd, bool trusted, std::string shown, std::deque<std::string> components) {
  int links = 0;
  while (!components.empty()) {
    const std::string name = std::move(components.front());
    components.pop_front();
    if (name == ".") continue;
    const int next = OpenPath(fd, name.c_str());
    if (next >= 0) {
      ::close(fd);
      fd = next;
      // Once false it stays false, so every directory below an untrusted one is untrusted too.
      trusted = trusted && TrustedDirectory(fd);
      if (name == "..")
        shown = shown.rfind('/') == 0 ? "/" : shown.substr(0, shown.rfind('/'));
      else
        shown = Joined(shown, name);
      continue;
    }
    // The openat's errno is kept before fstatat can change it; anything that is not a link fails
    // with it.
    const int error = errno;
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      ::close(fd);
      return Failed(error);
    }
    const std::string link = Joined(shown, name);
    if (!trusted || !TrustedOwner(st.st_uid)) {
      ::close(fd);
      return {-1, "not following the symbolic link " + link + ": another user may change it"};
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(fd, name.c_str(), target, sizeof target - 1);
    if (length <= 0 || ++links > kMaxLinks) {
      // A length of 0 becomes ENOENT, a negative one readlinkat's errno; otherwise the count has
      // passed kMaxLinks and gives ELOOP.
      const int fault = length < 0 ? errno : length == 0 ? ENOENT : ELOOP;
      ::close(fd);
      return Failed(fault);
    }
    const std::string to(target, static_cast<std::size_t>(length));
    // An absolute target restarts at "/" with trust judged afresh from "/" alone; a relative one
    // goes on from fd, the directory holding the link.
    if (to.front() == '/') {
      ::close(fd);
      fd = OpenPath(AT_FDCWD, "/");
      if (fd < 0) return Failed(errno);
      trusted = TrustedDirectory(fd);
      // assign(1, ...) rather than = "/": GCC 12 warns falsely (-Wrestrict) on that form when optimising.
      shown.assign(1, '/');
    }
    Split(to, components, true);
  }
  return {fd, ""};
}

}  // namespace

OpenedDirectory OpenTrustedDirectory(const std::string& path) {
  if (path.empty()) return Failed(ENOENT);
  std::string absolute = path;
  if (path.front() != '/') {
    char here[PATH_MAX];
    if (!::getcwd(here, sizeof here)) return Failed(errno);
    // A relative path is made absolute so the walk still starts at "/": "x" in "/home/u" becomes
    // "/home/u/x".
    absolute = Joined(here, path);
  }
  const int fd = OpenPath(AT_FDCWD, "/");
  if (fd < 0) return Failed(errno);
  std::deque<std::string> components;
  Split(absolute, components, false);
  return Walk(fd, TrustedDirectory(fd), "/", std::move(components));
}

OpenedDirectory OpenTrustedDirectoryBelow(const std::string& top, const std::string& path) {
  // `top` is opened following links and is counted trusted without any check.
  const int fd = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed(errno);
  std::deque<std::string> components;
  Split(path, components, false);
  return Walk(fd, true, top, std::move(components));
}

}  // namespace files
