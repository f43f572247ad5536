// Opening the directory that a program run as root writes a file into, so that
// a user who may change some directory on the way cannot send the write
// elsewhere (docs/security.md, "Where corvadump --output writes").
#pragma once

#include <string>

namespace files {

struct OpenedDirectory {
  int fd = -1;        // an O_PATH descriptor of the directory, or -1
  std::string fault;  // why there is none: the system's reason, or the refusal
};

// Opens the directory `path` (absolute, or from the current directory's
// absolute path), one component at a time from `/`, each with O_NOFOLLOW.
// A directory is trusted while it and every directory above it belong to
// root or to the process's user and no one else may write to it (neither
// group nor others). A symbolic link on the way is followed only where the
// directory holding it is trusted and the link belongs to root or to the
// process's user; any other link is refused, with the fault "not following
// the symbolic link LINK: another user may change it". Components below an
// untrusted directory are taken only as real directories, so whoever owns one
// can neither swap a component for a link nor reach past it, and the
// descriptor keeps pointing at the directory that was checked.
OpenedDirectory OpenTrustedDirectory(const std::string& path);

// As OpenTrustedDirectory, with `top` (opened as it is and trusted) in place
// of `/` for a relative `path`; an absolute link still starts again at `/`.
// For tests, which cannot own a trusted tree from `/` down.
OpenedDirectory OpenTrustedDirectoryBelow(const std::string& top, const std::string& path);

}  // namespace files
