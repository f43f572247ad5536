// Saving the report file so that a reader never finds it empty or half written.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvalog {

// Replaces the whole content of the file `name` (relative to the current
// directory, or absolute) with `bytes`; true when the new content is in place.
//
// The bytes go to a new file beside the target, are flushed to disk and then
// renamed over it, so a reader sees the previous or the new complete content,
// even after a crash; on any failure the previous file stays whole and the new
// one is removed. Where `name` is a symbolic link, the file it points to is
// replaced. The new file gets the old one's permission bits (and, where allowed,
// its owner). An existing file with no write bit in its mode is left alone and
// the save fails, whoever runs the program: the mode says the file is not to be
// written. Where the directory cannot take a new file, or the old file cannot be
// replaced by a rename (a file mounted in place), an existing writable file is
// rewritten in place instead, which a reader may catch half written.
bool SaveFileReplacing(const std::string& name, std::string_view bytes);

// The steps of a save, for tests that make one fail or look at the disk just
// before it.
enum class SaveStep { CreateNew, WriteNew, SyncNew, Rename, RewriteInPlace };

// Called before each step; a non-zero result makes the step fail with that
// errno value, as if the system had refused it. An empty hook removes it.
using SaveStepHook = std::function<int(SaveStep)>;
void SetSaveStepHook(SaveStepHook hook);

}  // namespace corvalog
