// Saving the report file so that a reader never finds it empty or half written,
// and saying so when saving fails.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/scoped_override.h"
#include "files/replace_file.h"

namespace corvalog {

// The report is replaced by the rules of files::SaveFileReplacing: the old
// file's rights kept, links followed only where the kernel would follow them,
// rewritten in place where no second copy can be made.
using files::SaveFileReplacing;

// Saves as SaveFileReplacing does, and says so once when saving starts failing,
// with the reason ("corvalog: NAME: cannot save the report: REASON"), and once
// when it works again; a save that keeps failing says nothing more.
bool SaveReport(const std::string& name, std::string_view bytes);

// Where SaveReport's lines (without line end) go instead of stderr while a
// scope has one installed. Saving counts as working again whenever the place
// the lines go changes.
using SaveMessageSink = std::function<void(const std::string& line)>;
using ScopedSaveMessageSink = common::ScopedOverride<SaveMessageSink, struct SaveMessageSinkTag>;

}  // namespace corvalog
