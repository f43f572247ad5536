/*
 * Writes through the FileCalls that Calls() returns, dropping each written prefix until nothing is
 * left; EINTR retries, and a write of zero bytes becomes EIO so the loop cannot spin.
 */
#include "files/write_all.h"

#include <cerrno>

#include "files/file_calls.h"

namespace files {

bool WriteAll(int fd, std::string_view bytes) {
  FileCalls& calls = Calls();
  while (!bytes.empty()) {
    const ssize_t n = calls.Write(fd, bytes.data(), bytes.size());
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

bool WriteAll(int fd, const void* bytes, std::size_t size) {
  return WriteAll(fd, std::string_view(static_cast<const char*>(bytes), size));
}

}  // namespace files
