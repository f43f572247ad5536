#include "files/file_calls.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

namespace files {

int FileCalls::OpenAt(int directory, const char* name, int flags, mode_t mode) {
  return ::openat(directory, name, flags, mode);
}

ssize_t FileCalls::Write(int fd, const void* bytes, std::size_t size) { return ::write(fd, bytes, size); }

int FileCalls::Sync(int fd) { return ::fsync(fd); }

int FileCalls::SetAttribute(int fd, const char* name, const void* value, std::size_t size) {
  return ::fsetxattr(fd, name, value, size, 0);
}

int FileCalls::RemoveAttribute(int fd, const char* name) { return ::fremovexattr(fd, name); }

int FileCalls::RenameAt(int directory, const char* from, const char* to) {
  // Both names are taken relative to the same directory, so the rename never moves a file between
  // directories.
  return ::renameat(directory, from, directory, to);
}

FileCalls& Calls() {
  static FileCalls kernel;
  FileCalls* installed = ScopedFileCalls::Installed();
  return installed ? *installed : kernel;
}

}  // namespace files
