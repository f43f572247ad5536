// corvadump: runs one refresh of the SMART module and prints what it holds for
// drive slots 0 to 3, as a table or as JSON. Also turns a .json drive image into
// the three sectors of a .bin image.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/little_endian.h"
#include "common/text.h"
#include "devices/images/drive_image.h"
#include "devices/images/image_cache.h"
#include "devices/linux_device_layer.h"
#include "devices/privilege.h"
#include "smart_drv/smart_drv.h"

namespace {

using smart_drv::kSlotCount;
using Json = nlohmann::ordered_json;

constexpr const char* kUsage = "usage: corvadump [--json] | corvadump --convert IMAGE.json OUT.bin";

constexpr const char* kHelp =
    "Runs one SMART refresh over drive slots 0 to 3 (physical drives 0 to 3 of the\n"
    "drive map: CORVA_DRIVES, or the disks of /sys/block) and prints what was read.\n"
    "\n"
    "  (no option)   a readable table\n"
    "  --json        one JSON object: {\"slots\":[...]}; a slot that did not open is\n"
    "                {\"slot\":N,\"opened\":false}; an opened slot's \"source\" says\n"
    "                what read it: \"image\", \"sat\" (SG_IO), \"nvme\" (admin commands)\n"
    "                or \"hwmon\" (sysfs, without privilege)\n"
    "  --convert IMAGE.json OUT.bin\n"
    "                writes the IDENTIFY, READ DATA and READ THRESHOLDS sectors that\n"
    "                the .json drive image stands for, as a 1536-byte .bin image\n"
    "  --help        this text\n";

// The record's texts are UTF-16; JSON and the terminal take UTF-8.
std::string Utf8(const std::u16string& text) { return common::Utf8FromUtf16(text); }

bool Opened(int slot) { return smart_drv::DriveHandles[slot] != platform::INVALID_HANDLE_VALUE; }

std::uint64_t Raw48(const smart_drv::AttributeEntry& entry) { return common::ReadLe(entry.Raw, 6); }

// The threshold of entry i: byte 1 of entry i of the threshold sector. The copy
// begins at sector byte 2, where entry 0 begins.
int Threshold(int slot, int i) {
  const std::size_t at = 12 * static_cast<std::size_t>(i) + 1;
  return at < smart_drv::kThresholdCopySize ? smart_drv::ThresholdCopies[slot][at] : 0;
}

// `drives` tells which backend served the slot's drive: "image", "sat",
// "nvme" or "hwmon".
Json SlotJson(int slot, const platform::LinuxDeviceLayer& drives) {
  Json j;
  j["slot"] = slot;
  j["opened"] = Opened(slot);
  if (!Opened(slot)) return j;
  j["source"] = platform::DriveSourceName(drives.SourceOf(static_cast<unsigned>(slot)));
  const smart_drv::THDDInfo& info = smart_drv::DriveInfo[slot];
  const smart_drv::TReplyArea& area = smart_drv::SmartReplies[slot];
  j["model"] = Utf8(info.Model);
  j["firmware"] = Utf8(info.Firmware);
  j["serial"] = Utf8(info.Serial);
  j["lba_mode"] = info.LBAMode;
  j["capacity"] = info.Capacity;
  j["buffer_size"] = info.BufferSize;
  j["attribute_count"] = smart_drv::AttributeCounts[slot];
  j["temperature"] = smart_drv::Temperature(area);
  Json attributes = Json::array();
  for (int i = 0; i < smart_drv::AttributeCounts[slot] && i < smart_drv::kEntryCount; ++i) {
    const smart_drv::AttributeEntry& e = area.Entries[i];
    Json a;
    a["index"] = i;
    a["id"] = e.Id;
    a["flags"] = e.StatusFlags.get();
    a["value"] = e.Value;
    a["worst"] = e.Worst;
    a["raw"] = Raw48(e);
    a["threshold"] = Threshold(slot, i);
    attributes.push_back(std::move(a));
  }
  j["attributes"] = std::move(attributes);
  return j;
}

// A text for the table: quoted, with control characters shown as \xNN.
std::string Quoted(const std::u16string& text) {
  std::u16string shown;
  for (char16_t c : text) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
      for (const char* p = hex; *p; ++p) shown.push_back(static_cast<char16_t>(*p));
    } else {
      shown.push_back(c);
    }
  }
  // Appended rather than "\"" + ...: GCC 12 warns falsely (-Wrestrict) on that form when optimising.
  std::string quoted(1, '"');
  quoted += Utf8(shown);
  quoted += '"';
  return quoted;
}

// printf into a string.
[[gnu::format(printf, 2, 3)]] void Append(std::string& out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof line) {
    out.append(line, static_cast<std::size_t>(n));
    return;
  }
  std::string longer(static_cast<std::size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(longer.data(), longer.size(), format, args);
  va_end(args);
  out.append(longer, 0, static_cast<std::size_t>(n));
}

std::string Table() {
  std::string out;
  for (int s = 0; s < kSlotCount; ++s) {
    if (!Opened(s)) {
      Append(out, "Slot %d: not opened\n", s);
      continue;
    }
    const smart_drv::THDDInfo& info = smart_drv::DriveInfo[s];
    Append(out, "Slot %d: model %s  firmware %s  serial %s\n", s, Quoted(info.Model).c_str(),
           Quoted(info.Firmware).c_str(), Quoted(info.Serial).c_str());
    Append(out, "  LBA %d, %lld sectors, buffer %d KiB, temperature %d, %d attributes\n", info.LBAMode,
           static_cast<long long>(info.Capacity), info.BufferSize, smart_drv::Temperature(smart_drv::SmartReplies[s]),
           smart_drv::AttributeCounts[s]);
    Append(out, "  %5s %3s %6s %5s %5s %15s %9s\n", "index", "id", "flags", "value", "worst", "raw", "threshold");
    for (int i = 0; i < smart_drv::AttributeCounts[s]; ++i) {
      const smart_drv::AttributeEntry& e = smart_drv::SmartReplies[s].Entries[i];
      Append(out, "  %5d %3u 0x%04X %5u %5u %15llu %9d\n", i, e.Id, e.StatusFlags.get(), e.Value, e.Worst,
             static_cast<unsigned long long>(Raw48(e)), Threshold(s, i));
    }
  }
  return out;
}

// Writes all of `bytes` to `fd`; false with errno set when the system refuses.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The .bin image goes to `binPath`. The open does not block, so that a FIFO
// without a reader is an error rather than a hang; the writes then may block.
bool WriteBinImage(const char* binPath, const platform::DriveImage& image) {
  const int fd = ::open(binPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return false;
  std::string bytes;
  for (const platform::SectorBytes* sector : {&image.identify, &image.data, &image.thresholds})
    bytes.append(reinterpret_cast<const char*>(sector->data()), sector->size());
  const int flags = ::fcntl(fd, F_GETFL);
  bool written = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 && WriteAll(fd, bytes);
  const int error = errno;
  // A file system may report a failed write only at close (NFS, quotas).
  if (::close(fd) != 0 && written) return false;
  errno = error;
  return written;
}

int Convert(const char* imagePath, const char* binPath) {
  const platform::ImageFile file = platform::ReadImageFile(imagePath);
  if (file.error) {
    std::fprintf(stderr, "corvadump: %s: %s\n", imagePath, file.fault.c_str());
    return 1;
  }
  const platform::ImageReading reading = platform::ReadJsonImage(file.bytes);
  if (!reading.image) {
    std::fprintf(stderr, "corvadump: %s: malformed drive image: %s\n", imagePath, reading.fault.c_str());
    return 1;
  }
  if (!WriteBinImage(binPath, *reading.image)) {
    std::fprintf(stderr, "corvadump: %s: cannot write: %s\n", binPath, std::strerror(errno));
    return 1;
  }
  return 0;
}

// What the program prints goes out in one piece at the end, so that a failed
// write (a full disk, /dev/full, a closed stdout) is seen and fails the run
// instead of leaving truncated output behind an exit status of 0.
int Print(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) return 0;
  std::fprintf(stderr, "corvadump: cannot write the output: %s\n", std::strerror(errno));
  return 1;
}

// A standard stream that is closed is taken by /dev/null, read-only, before
// anything else is opened: no drive or file opened later can become stdout or
// stderr and receive what is meant for them, and writing to it still fails.
void HoldClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  HoldClosedStandardStreams();
  // Before any image file the user names is read.
  if (!platform::DropPrivilege()) return 1;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  bool json = false;
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) return Print(std::string(kUsage) + "\n\n" + kHelp);
  if (args.size() == 3 && args[0] == "--convert") return Convert(argv[2], argv[3]);
  if (args.size() == 1 && args[0] == "--json") {
    json = true;
  } else if (!args.empty()) {
    std::fprintf(stderr, "%s\n", kUsage);
    return 2;
  }

  platform::LinuxDeviceLayer drives;
  platform::ScopedDeviceLayer useDrives(drives);
  smart_drv::ReadSmartData();
  if (!json) return Print(Table());
  Json slots = Json::array();
  for (int s = 0; s < kSlotCount; ++s) slots.push_back(SlotJson(s, drives));
  Json all;
  all["slots"] = std::move(slots);
  return Print(all.dump() + "\n");
}
