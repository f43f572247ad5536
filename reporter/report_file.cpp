#include "reporter/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <string>

namespace corvalog {
namespace {

SaveStepHook& Hook() {
  static SaveStepHook hook;
  return hook;
}

// False, with errno set, when the hook fails the step.
bool Allowed(SaveStep step) {
  if (!Hook()) return true;
  const int fault = Hook()(step);
  if (fault == 0) return true;
  errno = fault;
  return false;
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a name stands for once every symbolic link on its last component is
// followed; a link whose target is missing gives that target, to be created.
bool ResolveLinks(const std::string& name, std::string& target) {
  target = name;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return true;
    char buffer[PATH_MAX];
    const ssize_t length = readlink(target.c_str(), buffer, sizeof buffer - 1);
    if (length < 0) return false;
    std::string link(buffer, static_cast<std::size_t>(length));
    target = link.front() == '/' ? link : DirectoryOf(target) + "/" + link;
  }
  errno = ELOOP;
  return false;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// A new, empty file beside `target` with a name nobody else uses.
int CreateNewBeside(const std::string& target, mode_t mode, std::string& path) {
  if (!Allowed(SaveStep::CreateNew)) return -1;
  const std::string stem = DirectoryOf(target) + "/." + BaseNameOf(target) + ".";
  auto seed = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
              (static_cast<unsigned long long>(getpid()) << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    char suffix[7];
    for (int i = 0; i < 6; ++i) suffix[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[(seed >> (10 + 5 * i)) % 36];
    suffix[6] = 0;
    path = stem + suffix;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool RewriteInPlace(const std::string& target, std::string_view bytes) {
  if (!Allowed(SaveStep::RewriteInPlace)) return false;
  const int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes);
  return close(fd) == 0 && written;
}

// The directory refuses a new entry, or the old file cannot be renamed over
// (EBUSY: a file mounted onto its place), while the file itself may be writable.
bool InPlaceMayHelp(int error) { return error == EACCES || error == EPERM || error == EROFS || error == EBUSY; }

}  // namespace

void SetSaveStepHook(SaveStepHook hook) { Hook() = std::move(hook); }

bool SaveFileReplacing(const std::string& name, std::string_view bytes) {
  std::string target;
  if (name.empty() || !ResolveLinks(name, target)) return false;

  struct stat old;
  const bool exists = stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return false;
  if (exists) {
    if (!S_ISREG(old.st_mode)) return false;
    // root may write anything, so the write bits are looked at themselves.
    if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    if (access(target.c_str(), W_OK) != 0) return false;
  }

  std::string path;
  // An existing file's bits are set once the new file is ours; until then nobody else may open it.
  const int fd = CreateNewBeside(target, exists ? S_IRUSR | S_IWUSR : 0666, path);
  if (fd < 0) {
    if (exists && InPlaceMayHelp(errno)) return RewriteInPlace(target, bytes);
    return false;
  }

  bool ok = true;
  if (exists) {
    if (old.st_uid != geteuid() || old.st_gid != getegid()) {
      [[maybe_unused]] const int owned =
          fchown(fd, old.st_uid, old.st_gid);  // best effort: only root may give files away
    }
    ok = fchmod(fd, old.st_mode & 07777) == 0;
  }
  ok = ok && Allowed(SaveStep::WriteNew) && WriteAll(fd, bytes);
  ok = ok && Allowed(SaveStep::SyncNew) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok) {
    const int error = errno;
    unlink(path.c_str());
    errno = error;
    return false;
  }

  if (!Allowed(SaveStep::Rename) || rename(path.c_str(), target.c_str()) != 0) {
    const int error = errno;
    unlink(path.c_str());
    if (exists && InPlaceMayHelp(error)) return RewriteInPlace(target, bytes);
    errno = error;
    return false;
  }

  // The rename itself reaches the disk with the directory; without this a crash
  // could bring back the previous content, which is whole all the same.
  const int directory = open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
  return true;
}

}  // namespace corvalog
