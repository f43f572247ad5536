#include "tools/corvadump/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "history/store.h"

namespace corvadump {
namespace {

constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kFileMode = 0644;

// Every missing directory on the way to `path`'s own, made 0755: readers of
// every user must reach the file. An empty string, or the line why not.
std::string MakeDirectories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string directory = path.substr(0, slash);
    if (::mkdir(directory.c_str(), kDirectoryMode) == 0) {
      ::chmod(directory.c_str(), kDirectoryMode);  // the umask narrowed what mkdir made
    } else if (errno != EEXIST) {
      return directory + ": cannot make the directory: " + std::strerror(errno);
    }
  }
  return {};
}

// The file readable by every user and written by its owner alone, whatever
// the umask made of it, and a link in its place not followed (the store
// refuses one too).
void ShareForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != kFileMode) ::fchmod(fd, kFileMode);
  ::close(fd);
}

}  // namespace

std::optional<history::DriveRecord> RecordOf(const readings::SlotReading& slot) {
  if (!slot.opened) return std::nullopt;
  history::DriveRecord record;
  record.identity = {.model = slot.model, .serial = slot.serial, .mapEntry = slot.device};
  if (slot.asleep) {
    record.asleep = true;
    return record;
  }
  if (slot.hasTemperature) record.temperature = slot.temperature;
  record.judgement = slot.health;
  for (const readings::AttributeReading& a : slot.attributes)
    record.attributes.push_back({.id = a.id, .value = a.value, .worst = a.worst, .raw = a.raw});
  return record;
}

std::vector<readings::SlotReading> ReadLeavingSleepersAsleep(devices::LinuxDeviceLayer& drives) {
  ::setenv(devices::kStandbyVariable, "skip", 1);
  return readings::ReadEveryDrive(drives);
}

Recorded RecordSlots(const std::string& path, const std::vector<readings::SlotReading>& slots) {
  std::vector<history::DriveRecord> drives;
  for (const readings::SlotReading& slot : slots)
    if (std::optional<history::DriveRecord> record = RecordOf(slot)) drives.push_back(std::move(*record));

  if (std::string fault = MakeDirectories(path); !fault.empty()) return {false, std::move(fault)};
  history::OpenedStore opened = history::Store::OpenForRecording(path);
  if (!opened.store) return {false, std::move(opened.message)};
  ShareForReading(path);
  const history::Outcome outcome = opened.store->Record(drives);
  std::string message = std::move(opened.message);
  if (!outcome.message.empty()) message += (message.empty() ? "" : "; ") + outcome.message;
  return {outcome.ok, std::move(message)};
}

}  // namespace corvadump
