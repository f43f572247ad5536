/*
 * Reads the colon-separated drive map into entries, each a path with the image format taken from
 * it, and builds the default map from the whole disks that a /sys/block-style folder lists, each
 * entry pointing to its node under a device folder. The default map is sorted with
 * NaturalNameLess. NameParts splits each name into comparable parts: a lettered disk of the sd,
 * hd, vd or xvd family becomes its family and one base-26 index, and any other name becomes
 * alternating runs of digits and non-digits, with each digit run compared by value.
 */
#include "devices/drive_map.h"

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "devices/kind/disk_name.h"

namespace devices {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// One piece of a disk name for ordering: a run of letters and signs, or a number.
struct NamePart {
  bool number = false;
  std::uint64_t value = 0;
  std::string_view text;
};

// Adds one decimal digit. Once the value reaches kCap it stays there, so a long run of digits
// cannot wrap around. Below the cap, value * 10 + 9 still fits in 64 bits.
std::uint64_t Saturating(std::uint64_t value, std::uint64_t digit) {
  constexpr std::uint64_t kCap = UINT64_MAX / 16;
  return value >= kCap ? kCap : value * 10 + digit;
}

// Disks named by letters after the family (sda ... sdz, sdaa ...) count in
// base 26 without a zero digit, so that sdz comes before sdaa.
bool LetterCounted(std::string_view name, std::vector<NamePart>& parts) {
  for (std::string_view family : {"sd", "hd", "vd", "xvd"}) {
    if (name.size() <= family.size() || name.substr(0, family.size()) != family) continue;
    const std::string_view letters = name.substr(family.size());
    if (!std::all_of(letters.begin(), letters.end(), IsLower)) continue;
    std::uint64_t index = 0;
    for (char c : letters)
      index = std::min<std::uint64_t>(index * 26 + static_cast<unsigned>(c - 'a' + 1), UINT64_MAX / 32);
    // Two parts replace any earlier contents: the family text, then the index as a number part
    // with empty text.
    parts = {{false, 0, family}, {true, index, {}}};
    return true;
  }
  return false;
}

std::vector<NamePart> NameParts(std::string_view name) {
  std::vector<NamePart> parts;
  // A name such as "sda1" fails the all-letters test and is split generically instead.
  if (LetterCounted(name, parts)) return parts;
  std::size_t i = 0;
  while (i < name.size()) {
    const std::size_t start = i;
    NamePart part;
    part.number = IsDigit(name[i]);
    while (i < name.size() && IsDigit(name[i]) == part.number) {
      if (part.number) part.value = Saturating(part.value, static_cast<std::uint64_t>(name[i] - '0'));
      ++i;
    }
    part.text = name.substr(start, i - start);
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

DriveMap ParseDriveMap(std::string_view list) {
  DriveMap map;
  // Each colon ends an entry, so "a.img::/dev/sdb" gives three entries with an empty middle one. A
  // trailing colon adds an empty last entry, and an empty list still gives one empty entry.
  while (true) {
    const std::size_t colon = list.find(':');
    DriveEntry entry;
    // With no colon left, substr(0, npos) takes the rest of the list.
    entry.path = std::string(list.substr(0, colon));
    if (!entry.path.empty()) {
      // An empty path keeps the default image format None.
      entry.image = images::ImageFormatOf(entry.path);
    }
    map.push_back(std::move(entry));
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return map;
}

bool NaturalNameLess(std::string_view a, std::string_view b) {
  const std::vector<NamePart> pa = NameParts(a), pb = NameParts(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    const NamePart &x = pa[i], &y = pb[i];
    // At the first differing position, a number part sorts before a text part.
    if (x.number != y.number) return x.number;  // a number before letters
    if (x.number) {
      // Numbers compare by value, so "nvme1n1" against "nvme10n1" compares 1 with 10 in the second
      // part.
      if (x.value != y.value) return x.value < y.value;
      if (x.text != y.text) return x.text < y.text;  // "01" and "1": any fixed order
    } else if (x.text != y.text) {
      return x.text < y.text;
    }
  }
  // When all shared parts match, the name with fewer parts comes first. Names whose parts are all
  // equal fall back to byte order, so distinct names never compare equal.
  return pa.size() != pb.size() ? pa.size() < pb.size() : a < b;
}

DriveMap ScanSysBlock(const std::string& sysBlock, const std::string& devDir) {
  std::vector<std::string> names;
  // closedir is the deleter, so the directory is closed on every return.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(sysBlock.c_str()), closedir);
  // A folder that cannot be opened gives an empty map.
  if (!dir) return {};
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    // readdir also returns ".", ".." and names that are not whole disks; only names for which
    // WholeDiskKind returns a kind other than None are kept.
    if (kind::WholeDiskKind(name) == kind::DriveKind::None) continue;
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end(), NaturalNameLess);
  DriveMap map;
  // The image format None marks the entry as a device node.
  for (const std::string& name : names) map.push_back({images::ImageFormat::None, devDir + "/" + name});
  return map;
}

}  // namespace devices
