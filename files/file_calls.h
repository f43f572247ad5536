// The system calls by which files are written, as a replaceable service: a
// test puts a stand-in in place that fails one of them as the system would (a
// full disk, a quota, a refused rename) or looks at the disk just before it.
// Only the calls whose failure changes what a writer does are here.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "common/scoped_override.h"

namespace files {

// Each call as the kernel's: the result and errno mean what they mean there.
class FileCalls {
 public:
  virtual ~FileCalls() = default;
  virtual int OpenAt(int directory, const char* name, int flags, mode_t mode);
  virtual ssize_t Write(int fd, const void* bytes, std::size_t size);
  virtual int Sync(int fd);
  virtual int SetAttribute(int fd, const char* name, const void* value, std::size_t size);
  virtual int RemoveAttribute(int fd, const char* name);
  virtual int RenameAt(int directory, const char* from, const char* to);
};

using ScopedFileCalls = common::ScopedOverride<FileCalls>;

// The installed stand-in, or the kernel's calls.
FileCalls& Calls();

}  // namespace files
