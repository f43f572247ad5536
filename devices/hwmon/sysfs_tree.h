// The one place that reads sysfs for drives read without privilege: small
// attribute files, links resolved to the device they stand for, folders listed.
// Everything here is what the kernel lets every user read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hwmon::sysfs {

// An attribute file's bytes, at most `most` of them; nothing when it cannot be
// read, with the reason in `error` when asked. Reading some attributes
// (hwmon's temp*_input) sends a command to the drive: read those once.
std::optional<std::string> ReadAttribute(const std::string& path, std::size_t most = 4096, int* error = nullptr);

// The same of the attribute `name` in a folder held open (OpenFolder), in
// one read(2) (sysfs gives an attribute whole at its first).
std::optional<std::string> ReadAttributeAt(int folder, const char* name, std::size_t most = 4096, int* error = nullptr);

// A folder held open by what it is, not by its name (O_PATH): its attributes
// read through it later are its own, whatever the name has come to mean since;
// once the kernel has removed it, nothing opens in it any more. -1 when it
// cannot be opened.
int OpenFolder(const std::string& path);

// A text attribute without its trailing newline and blanks; nothing when it
// cannot be read or holds nothing but blanks.
std::optional<std::string> ReadText(const std::string& path);

// The path with every link resolved: the device a class entry or a `device`
// link stands for. Nothing when it does not exist.
std::optional<std::string> Canonical(const std::string& path);

// The names in a folder, "." and ".." left out, in byte order.
std::vector<std::string> Entries(const std::string& folder);

bool Exists(const std::string& path);

// The last element of a path.
std::string_view BaseName(std::string_view path);

}  // namespace hwmon::sysfs
