// Saving the report file so that a reader never finds it empty or half written.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/scoped_override.h"

namespace corvalog {

// Replaces the whole content of the file `name` (relative to the current
// directory, or absolute) with `bytes`; true when the new content is in place,
// false with errno telling why not.
//
// The bytes go to a new file beside the target, are flushed to disk and then
// renamed over it, so a reader sees the previous or the new complete content,
// even after a crash; on any failure the previous file stays whole and the new
// one is removed.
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

// Saves as SaveFileReplacing does, and says so once when saving starts failing,
// with the reason ("corvalog: NAME: cannot save the report: REASON"), and once
// when it works again; a save that keeps failing says nothing more.
bool SaveReport(const std::string& name, std::string_view bytes);

// Where SaveReport's lines (without line end) go instead of stderr while a
// scope has one installed. Saving counts as working again whenever the place
// the lines go changes.
using SaveMessageSink = std::function<void(const std::string& line)>;
using ScopedSaveMessageSink = common::ScopedOverride<SaveMessageSink, struct SaveMessageSinkTag>;

// The steps of a save, for tests that make one fail or look at the disk just
// before it.
enum class SaveStep { CreateNew, CopyAttributes, WriteNew, SyncNew, Rename, RewriteInPlace };

// Called before each step while a scope has it installed; a non-zero result
// makes the step fail with that errno value, as if the system had refused it.
using SaveStepHook = std::function<int(SaveStep)>;
using ScopedSaveStepHook = common::ScopedOverride<SaveStepHook, struct SaveStepHookTag>;

}  // namespace corvalog
