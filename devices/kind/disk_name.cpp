/*
 * Classifies kernel device names by their text alone: NVMe controller or namespace names, and the
 * whole disks Corva reads. Names are matched by exact prefix and all-digit or all-lowercase tails.
 */
#include "devices/kind/disk_name.h"

#include <algorithm>

namespace kind {
namespace {

bool Digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool Letters(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

constexpr std::string_view kNvme = "nvme";

}  // namespace

bool IsNvmeControllerName(std::string_view name) {
  // "nvme0" matches; "nvme" does not, since Digits rejects an empty tail.
  return name.substr(0, kNvme.size()) == kNvme && Digits(name.substr(kNvme.size()));
}

bool IsNvmeNamespaceName(std::string_view name) {
  if (name.substr(0, kNvme.size()) != kNvme) return false;
  name.remove_prefix(kNvme.size());
  // Splits at the first 'n' after the prefix: "nvme0n1" gives "0" and "1"; "nvme0n1p2" fails on
  // "1p2".
  const std::size_t n = name.find('n');
  return n != std::string_view::npos && Digits(name.substr(0, n)) && Digits(name.substr(n + 1));
}

DriveKind NodeBackend(std::string_view name) {
  return IsNvmeControllerName(name) || IsNvmeNamespaceName(name) ? DriveKind::Nvme : DriveKind::Sat;
}

DriveKind WholeDiskKind(std::string_view name) {
  // "sda" and "sdab" are disks; "sda1" is None.
  const bool disk = (name.substr(0, 2) == "sd" && Letters(name.substr(2))) || IsNvmeNamespaceName(name);
  return disk ? NodeBackend(name) : DriveKind::None;
}

}  // namespace kind
