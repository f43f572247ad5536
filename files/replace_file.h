// Replacing a file whole, so that a reader (Corvalog's user, node_exporter's
// textfile collector) finds the previous content or the new one, never a
// part: the bytes go to a new file beside the old one, are flushed to disk and
// renamed over it; on any failure the new file is removed. One engine, with
// the rules of its two users: Corvalog's report keeps the old file's rights
// and follows links the kernel would follow; corvadump's --output, which root
// runs into a directory another account owns, follows no planted link and
// gives a fixed mode.
#pragma once

#include <string>
#include <string_view>

namespace files {

// Corvalog's report file. Replaces the whole content of the file `name`
// (relative to the current directory, or absolute) with `bytes`; true when the
// new content is in place, false with errno telling why not.
//
// The new file gets the old one's permission bits, (where allowed) its owner,
// and its access ACL and other extended attributes, so the same people may read
// it as before; an access ACL the new file would inherit from the directory,
// where the old file had none, is taken away again.
//
// Where `name` is a symbolic link, the file it points to is replaced, but only
// where the kernel itself would follow each link on the way for this process
// (as with fs.protected_symlinks): a link in a sticky world-writable directory,
// such as /tmp, is followed only when it belongs to the process's user or to
// the directory's owner. Otherwise the save fails with EACCES, as for a
// read-only file, and nothing is created where the link points.
//
// An existing file with no write bit in its mode is left alone and the save
// fails, whoever runs the program: the mode says the file is not to be written.
// An existing writable file is rewritten in place instead, which a reader may
// catch half written, where the directory cannot take a new file, where the
// disk or the quota has no room for a second copy (ENOSPC, EDQUOT), where the
// old file cannot be replaced by a rename (a file mounted in place), and where
// its ACL or extended attributes cannot be given to the new file.
bool SaveFileReplacing(const std::string& name, std::string_view bytes);

// corvadump's --output. Replaces `path` with a file holding `bytes`, mode 0644
// whatever the umask (a collector running as another user must read it). The
// new file is ".NAME.XXXXXX" in the same directory, a name no "*.prom" glob
// takes. The directory is opened by OpenTrustedDirectory (no link another user
// may have planted on the way is followed) and `path` itself is replaced: a
// symbolic link there is replaced by the file, not followed. On any failure
// `path` is left as it was and the result says why ("No such file or
// directory"); on success it is empty. The caller ignores SIGXFSZ, so that a
// file-size limit fails the write (EFBIG) instead of killing it half way.
std::string ReplaceFile(const std::string& path, std::string_view bytes);

}  // namespace files
