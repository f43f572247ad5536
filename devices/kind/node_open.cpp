/*
 * Opens a path with open(2), passing no mode.
 */
#include "devices/kind/node_open.h"

#include <fcntl.h>

namespace kind {

int SystemOpen(const char* path, int flags) { return ::open(path, flags); }

}  // namespace kind
