#pragma once

#include <QString>

namespace shell {

// The title an application has until it sets one: the program file's name
// without its folder, cut at its first full stop, every character after the
// first in lower case ("/usr/bin/Corva.Log" gives "Corva").
QString DefaultApplicationTitle(const QString& programPath);

}  // namespace shell
