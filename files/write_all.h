// Writing a whole buffer to a descriptor, for every writer in the tree: the
// probe's record, corvadump's image, the files replaced whole.
#pragma once

#include <cstddef>
#include <string_view>

namespace files {

// Writes all of `bytes` to `fd`, again after a signal or a short write; false
// with errno set when the system refuses (EIO where it takes no byte without
// saying why).
bool WriteAll(int fd, std::string_view bytes);
bool WriteAll(int fd, const void* bytes, std::size_t size);

}  // namespace files
