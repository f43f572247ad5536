/*
 * Wraps the POSIX calls that read sysfs: attribute files opened by path or relative to a folder
 * held open with O_PATH, links resolved with realpath, and folders listed. Failure comes back as
 * an empty result or -1 rather than an exception, with errno passed on only when the caller asks
 * for it.
 */
#include "devices/hwmon/sysfs_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace hwmon::sysfs {

namespace {

// Reads what `fd` holds, at most `most` bytes, and closes it. `oneRead`: a
// read that returns less than asked had it all, as sysfs gives an attribute
// whole at its first read (one system call fewer on the path read at every
// refresh).
std::optional<std::string> ReadAndClose(int fd, std::size_t most, int& failure, bool oneRead) {
  // A failed open or openat arrives as -1 with errno still set, so the reason is taken before any
  // other call can change it.
  if (fd < 0) {
    failure = errno;
    return std::nullopt;
  }
  std::string bytes(most, '\0');
  std::size_t got = 0;
  while (got < most) {
    const ssize_t n = ::read(fd, bytes.data() + got, most - got);
    // A read interrupted by a signal is retried; any other failure closes the descriptor and drops
    // what was read.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (oneRead) break;
  }
  ::close(fd);
  // The buffer was sized to `most`, so it is cut to the bytes actually read.
  bytes.resize(got);
  return bytes;
}

}  // namespace

std::optional<std::string> ReadAttribute(const std::string& path, std::size_t most, int* error) {
  // Without an `error` pointer the reason lands in a local and is dropped.
  int ignored = 0;
  return ReadAndClose(::open(path.c_str(), O_RDONLY | O_CLOEXEC), most, error ? *error : ignored, false);
}

std::optional<std::string> ReadAttributeAt(int folder, const char* name, std::size_t most, int* error) {
  int ignored = 0;
  return ReadAndClose(::openat(folder, name, O_RDONLY | O_CLOEXEC), most, error ? *error : ignored, true);
}

int OpenFolder(const std::string& path) { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

std::optional<std::string> ReadText(const std::string& path) {
  std::optional<std::string> text = ReadAttribute(path);
  if (!text) return std::nullopt;
  // Only trailing spaces, tabs and line ends are cut; leading ones stay.
  const std::size_t end = text->find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return std::nullopt;
  text->resize(end + 1);
  return text;
}

std::optional<std::string> Canonical(const std::string& path) {
  // realpath allocates its result, so the unique_ptr frees it with std::free on every return.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir gives no order, so the names are sorted to make results repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace hwmon::sysfs
