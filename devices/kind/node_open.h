// How device nodes and image files are opened: the layer opens both, and the
// image cache opens image files on its behalf, through the one function the
// layer was given.
#pragma once

namespace kind {

// open(2) as the layer calls it; tests put their own in place (for errors that
// root never sees, such as EACCES).
using OpenFunction = int (*)(const char* path, int flags);
int SystemOpen(const char* path, int flags);

}  // namespace kind
