// The steps of a file replacement, for tests that make one fail as the system
// would or look at the disk just before it: a stand-in for the file calls that
// asks a hook before each call and fails the call with the errno it returns.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <set>

#include "files/file_calls.h"

namespace files_test {

enum class SaveStep { CreateNew, CopyAttributes, WriteNew, SyncNew, Rename, RewriteInPlace };

// Called before each step; a non-zero result makes the step fail with that errno.
using SaveStepHook = std::function<int(SaveStep)>;

class SteppedFileCalls : public files::FileCalls {
 public:
  explicit SteppedFileCalls(const SaveStepHook& hook) : hook_(hook) {}

  int OpenAt(int directory, const char* name, int flags, mode_t mode) override {
    const bool creating = (flags & O_CREAT) != 0;
    if (!Allowed(creating ? SaveStep::CreateNew : SaveStep::RewriteInPlace)) return -1;
    const int fd = FileCalls::OpenAt(directory, name, flags, mode);
    if (creating)
      created_.insert(fd);
    else
      created_.erase(fd);
    return fd;
  }
  ssize_t Write(int fd, const void* bytes, std::size_t size) override {
    if (created_.count(fd) && !Allowed(SaveStep::WriteNew)) return -1;
    return FileCalls::Write(fd, bytes, size);
  }
  int Sync(int fd) override { return Allowed(SaveStep::SyncNew) ? FileCalls::Sync(fd) : -1; }
  int SetAttribute(int fd, const char* name, const void* value, std::size_t size) override {
    return Allowed(SaveStep::CopyAttributes) ? FileCalls::SetAttribute(fd, name, value, size) : -1;
  }
  int RemoveAttribute(int fd, const char* name) override {
    return Allowed(SaveStep::CopyAttributes) ? FileCalls::RemoveAttribute(fd, name) : -1;
  }
  int RenameAt(int directory, const char* from, const char* to) override {
    return Allowed(SaveStep::Rename) ? FileCalls::RenameAt(directory, from, to) : -1;
  }

 private:
  bool Allowed(SaveStep step) {
    if (!hook_) return true;
    if (const int error = hook_(step)) {
      errno = error;
      return false;
    }
    return true;
  }

  const SaveStepHook& hook_;
  std::set<int> created_;
};

// Puts SteppedFileCalls over `hook` in place for the scope; the hook may be
// set and changed while the scope lasts, and an empty one fails nothing.
class ScopedSaveStepHook {
 public:
  explicit ScopedSaveStepHook(const SaveStepHook& hook) : calls_(hook), scope_(calls_) {}

 private:
  SteppedFileCalls calls_;
  files::ScopedFileCalls scope_;
};

}  // namespace files_test
