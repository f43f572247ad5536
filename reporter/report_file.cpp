#include "reporter/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace corvalog {
namespace {

// False, with errno set, when the hook fails the step.
bool Allowed(SaveStep step) {
  SaveStepHook* hook = ScopedSaveStepHook::Installed();
  if (!hook || !*hook) return true;
  const int fault = (*hook)(step);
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

// Whether the kernel would follow the link `link` (lstat gave `st`) for this
// process: in a sticky world-writable directory anybody may plant a link, so
// one there is followed only when its owner is the follower or the directory's
// owner. Else the caller is made to write wherever another user points it.
bool MayFollow(const std::string& link, const struct stat& st) {
  struct stat directory;
  if (stat(DirectoryOf(link).c_str(), &directory) != 0) return false;
  const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  return !shared || st.st_uid == geteuid() || st.st_uid == directory.st_uid;
}

// The file a name stands for once every symbolic link on its last component is
// followed; a link whose target is missing gives that target, to be created.
bool ResolveLinks(const std::string& name, std::string& target) {
  target = name;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return true;
    if (!MayFollow(target, st)) {
      errno = EACCES;
      return false;
    }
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

// The names of a file's extended attributes; none where the file system keeps none.
template <typename List>
bool AttributeNames(List list, std::vector<std::string>& names) {
  names.clear();
  std::vector<char> buffer;
  for (;;) {
    const ssize_t size = list(nullptr, 0);
    if (size < 0) return errno == ENOTSUP || errno == ENOSYS;
    buffer.resize(static_cast<std::size_t>(size));
    const ssize_t got = list(buffer.data(), buffer.size());
    if (got >= 0) {
      buffer.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return false;  // ERANGE: one was added in between
  }
  for (std::size_t at = 0; at < buffer.size();) {
    names.emplace_back(buffer.data() + at);
    at += names.back().size() + 1;
  }
  return true;
}

// One attribute's value; false with ENODATA where the file has none of that name.
template <typename Get>
bool AttributeValue(Get get, std::string& value) {
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = get(value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

constexpr const char* kAccessAcl = "system.posix_acl_access";

// Gives the new file `fd` the extended attributes of `old`, the access ACL
// among them; the permission bits must be set already, since setting the ACL
// sets the group bits to its mask. An attribute the new file already holds
// alike (a security label given by the system) is left as it is.
bool CopyAttributes(const std::string& old, int fd) {
  if (!Allowed(SaveStep::CopyAttributes)) return false;
  std::vector<std::string> names;
  if (!AttributeNames([&](char* list, std::size_t size) { return llistxattr(old.c_str(), list, size); }, names))
    return false;
  bool oldHasAcl = false;
  std::string value, present;
  for (const std::string& name : names) {
    if (!AttributeValue([&](void* v, std::size_t size) { return lgetxattr(old.c_str(), name.c_str(), v, size); },
                        value)) {
      if (errno == ENODATA) continue;  // removed since it was listed
      return false;
    }
    oldHasAcl = oldHasAcl || name == kAccessAcl;
    if (AttributeValue([&](void* v, std::size_t size) { return fgetxattr(fd, name.c_str(), v, size); }, present) &&
        present == value)
      continue;
    if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  // An ACL inherited from the directory's default ACL would let others read
  // what the old file kept from them.
  if (!oldHasAcl && fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) return false;
  return true;
}

bool RewriteInPlace(const std::string& target, std::string_view bytes) {
  if (!Allowed(SaveStep::RewriteInPlace)) return false;
  // The target is no link (ResolveLinks saw to it); one planted since is not followed.
  const int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes);
  const int error = errno;
  if (close(fd) != 0) return false;
  errno = error;
  return written;
}

// No room for a second copy, while the old file's blocks, freed by truncating
// it, hold the few bytes of a report.
bool NoRoom(int error) { return error == ENOSPC || error == EDQUOT; }

// The directory refuses a new entry, or the old file cannot be renamed over
// (EBUSY: a file mounted onto its place), while the file itself may be writable.
bool InPlaceMayHelp(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == EBUSY || NoRoom(error);
}

void ToStderr(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

struct Reporting {
  const SaveMessageSink* sink = nullptr;  // where the last line went; null for stderr
  bool failing = false;
};

Reporting& Report() {
  static Reporting reporting;
  return reporting;
}

}  // namespace

bool SaveReport(const std::string& name, std::string_view bytes) {
  const bool saved = SaveFileReplacing(name, bytes);
  const int error = errno;
  Reporting& report = Report();
  const SaveMessageSink* sink = ScopedSaveMessageSink::Installed();
  if (sink != report.sink) report = Reporting{sink, false};
  if (saved == report.failing) {
    report.failing = !saved;
    const std::string line = saved ? "corvalog: " + name + ": saving the report works again"
                                   : "corvalog: " + name + ": cannot save the report: " + std::strerror(error);
    if (sink && *sink)
      (*sink)(line);
    else
      ToStderr(line);
  }
  errno = error;
  return saved;
}

bool SaveFileReplacing(const std::string& name, std::string_view bytes) {
  std::string target;
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  if (!ResolveLinks(name, target)) return false;

  struct stat old;
  const bool exists = stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return false;
  if (exists) {
    if (!S_ISREG(old.st_mode)) {
      errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
      return false;
    }
    // root may write anything, so the write bits are looked at themselves.
    if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      errno = EACCES;
      return false;
    }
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
    if (ok && !CopyAttributes(target, fd)) {
      // Rather a reader catching the file half written than one let in or
      // locked out by a lost ACL.
      close(fd);
      unlink(path.c_str());
      return RewriteInPlace(target, bytes);
    }
  }
  ok = ok && Allowed(SaveStep::WriteNew) && WriteAll(fd, bytes);
  ok = ok && Allowed(SaveStep::SyncNew) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(path.c_str());
    if (exists && NoRoom(error)) return RewriteInPlace(target, bytes);
    errno = error;
    return false;
  }

  if (!Allowed(SaveStep::Rename) || rename(path.c_str(), target.c_str()) != 0) {
    error = errno;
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
