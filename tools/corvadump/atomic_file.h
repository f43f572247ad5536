// Writing a file that readers poll (node_exporter's textfile collector reads
// every *.prom file at each scrape): a reader finds the previous content or the
// new one whole, never a part, and a failed write leaves nothing behind.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/scoped_override.h"

namespace corvadump {

// Replaces `path` with a file holding `bytes`, mode 0644 whatever the umask (a
// collector running as another user must read it). The bytes go to a new file
// in the same directory (".NAME.XXXXXX", a name no "*.prom" glob takes), which
// is flushed to disk and renamed over `path`; then the directory is flushed.
// On any failure the new file is removed, `path` is left as it was, and the
// result says why ("No such file or directory"); on success it is empty.
//
// `path` itself is replaced: a symbolic link there is replaced by the file,
// not followed. SIGXFSZ is ignored from the first call on, so that a file-size
// limit fails the write (EFBIG) instead of killing the program half way.
std::string ReplaceFile(const std::string& path, std::string_view bytes);

// The steps of ReplaceFile, for tests that make one fail as the system would.
enum class ReplaceStep { Create, Write, Sync, Rename };

// Called before each step while a scope has it installed; a non-zero result
// makes the step fail with that errno value.
using ReplaceStepHook = std::function<int(ReplaceStep)>;
using ScopedReplaceStepHook = common::ScopedOverride<ReplaceStepHook, struct ReplaceStepHookTag>;

}  // namespace corvadump
