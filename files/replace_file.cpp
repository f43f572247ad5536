#include "files/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include "files/file_calls.h"
#include "files/trusted_directory.h"
#include "files/write_all.h"

namespace files {
namespace {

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
  if (::stat(DirectoryOf(link).c_str(), &directory) != 0) return false;
  const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  return !shared || st.st_uid == ::geteuid() || st.st_uid == directory.st_uid;
}

// The file a name stands for once every symbolic link on its last component is
// followed; a link whose target is missing gives that target, to be created.
bool ResolveLinks(const std::string& name, std::string& target) {
  target = name;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return true;
    if (!MayFollow(target, st)) {
      errno = EACCES;
      return false;
    }
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(target.c_str(), buffer, sizeof buffer - 1);
    if (length < 0) return false;
    std::string link(buffer, static_cast<std::size_t>(length));
    target = link.front() == '/' ? link : DirectoryOf(target) + "/" + link;
  }
  errno = ELOOP;
  return false;
}

// A new, empty file in `directory` beside `name`, with a name nobody else uses.
int CreateNewBeside(int directory, const std::string& name, mode_t mode, std::string& created) {
  const std::string stem = "." + name + ".";
  auto seed = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
              (static_cast<unsigned long long>(::getpid()) << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    char suffix[7];
    for (int i = 0; i < 6; ++i) suffix[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[(seed >> (10 + 5 * i)) % 36];
    suffix[6] = 0;
    created = stem + suffix;
    const int fd = Calls().OpenAt(directory, created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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
  std::vector<std::string> names;
  if (!AttributeNames([&](char* list, std::size_t size) { return ::llistxattr(old.c_str(), list, size); }, names))
    return false;
  bool oldHasAcl = false;
  std::string value, present;
  for (const std::string& name : names) {
    if (!AttributeValue([&](void* v, std::size_t size) { return ::lgetxattr(old.c_str(), name.c_str(), v, size); },
                        value)) {
      if (errno == ENODATA) continue;  // removed since it was listed
      return false;
    }
    oldHasAcl = oldHasAcl || name == kAccessAcl;
    if (AttributeValue([&](void* v, std::size_t size) { return ::fgetxattr(fd, name.c_str(), v, size); }, present) &&
        present == value)
      continue;
    if (Calls().SetAttribute(fd, name.c_str(), value.data(), value.size()) != 0) return false;
  }
  // An ACL inherited from the directory's default ACL would let others read
  // what the old file kept from them.
  if (!oldHasAcl && Calls().RemoveAttribute(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) return false;
  return true;
}

bool RewriteInPlace(int directory, const std::string& name, std::string_view bytes) {
  // The target is no link (ResolveLinks saw to it); one planted since is not followed.
  const int fd = Calls().OpenAt(directory, name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes);
  const int error = errno;
  if (::close(fd) != 0) return false;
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

// The rename itself reaches the disk with the directory; without this a crash
// could bring back the previous content, which is whole all the same. The file
// is in place already, so a directory that cannot be flushed is no failure.
void SyncDirectory(int directory) {
  const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The file a replacement takes the place of, where its rights are kept.
struct Previous {
  const struct stat* st = nullptr;  // null: none, or its rights are not kept
  std::string path;                 // for its extended attributes
};

// Where making the new file in place of the old stopped.
enum class Failure { None, Create, Mode, Attributes, Write, Rename };

// Makes a new file in `directory` beside `name`, gives it `previous`'s rights
// or else `mode` (0: 0666 less the umask), writes and flushes it and renames it
// over `name`. On failure the new file is gone and errno says why.
Failure WriteNewAndRename(int directory, const std::string& name, std::string_view bytes, const Previous& previous,
                          mode_t mode) {
  std::string created;
  // The final bits are set once the new file is ours; until then nobody else may open it.
  const int fd = CreateNewBeside(directory, name, previous.st || mode ? S_IRUSR | S_IWUSR : 0666, created);
  if (fd < 0) return Failure::Create;
  Failure failure = Failure::None;
  if (previous.st) {
    if (previous.st->st_uid != ::geteuid() || previous.st->st_gid != ::getegid()) {
      [[maybe_unused]] const int owned =
          ::fchown(fd, previous.st->st_uid, previous.st->st_gid);  // best effort: only root may give files away
    }
    if (::fchmod(fd, previous.st->st_mode & 07777) != 0)
      failure = Failure::Mode;
    else if (!CopyAttributes(previous.path, fd))
      failure = Failure::Attributes;
  } else if (mode && ::fchmod(fd, mode) != 0) {
    failure = Failure::Mode;
  }
  if (failure == Failure::None && !(WriteAll(fd, bytes) && Calls().Sync(fd) == 0)) failure = Failure::Write;
  int error = errno;
  // A file system may tell of a failed write only at close (NFS, quotas).
  if (::close(fd) != 0 && failure == Failure::None) {
    failure = Failure::Write;
    error = errno;
  }
  if (failure == Failure::None && Calls().RenameAt(directory, created.c_str(), name.c_str()) != 0) {
    failure = Failure::Rename;
    error = errno;
  }
  if (failure != Failure::None) ::unlinkat(directory, created.c_str(), 0);
  errno = error;
  return failure;
}

}  // namespace

bool SaveFileReplacing(const std::string& name, std::string_view bytes) {
  std::string target;
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  if (!ResolveLinks(name, target)) return false;

  struct stat old;
  const bool exists = ::stat(target.c_str(), &old) == 0;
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
    if (::access(target.c_str(), W_OK) != 0) return false;
  }

  const int directory = ::open(DirectoryOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return false;
  const std::string base = BaseNameOf(target);
  const Failure failure = WriteNewAndRename(directory, base, bytes, {exists ? &old : nullptr, target}, 0);
  const int error = errno;
  bool saved = failure == Failure::None;
  if (saved) {
    SyncDirectory(directory);
  } else if (exists && (failure == Failure::Attributes ||
                        ((failure == Failure::Create || failure == Failure::Rename) && InPlaceMayHelp(error)) ||
                        (failure == Failure::Write && NoRoom(error)))) {
    // Rather a reader catching the file half written than no report, or one
    // let in or locked out by a lost ACL.
    saved = RewriteInPlace(directory, base, bytes);
  } else {
    errno = error;
  }
  const int result = errno;
  ::close(directory);
  errno = result;
  return saved;
}

std::string ReplaceFile(const std::string& path, std::string_view bytes) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::strerror(EISDIR);  // "dir/": no file name to replace
  const OpenedDirectory directory = OpenTrustedDirectory(slash == std::string::npos ? "."
                                                         : slash == 0               ? "/"
                                                                                    : path.substr(0, slash));
  if (directory.fd < 0) return directory.fault;
  // mkstemp's 0600 would keep a collector of another user out.
  const Failure failure = WriteNewAndRename(directory.fd, name, bytes, {}, 0644);
  const int error = errno;
  if (failure == Failure::None) SyncDirectory(directory.fd);
  ::close(directory.fd);
  return failure == Failure::None ? "" : std::strerror(error);
}

}  // namespace files
