// corvadump: reads every drive of the drive map through the SMART module, four
// at a time, judges each, and prints what it read as a table, as JSON, as
// Prometheus metrics or as a monitoring check's line, to stdout or to a file
// replaced whole; or records it in the history, or prints the history. Also
// turns a .json drive image into the three sectors of a .bin image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "devices/images/drive_image.h"
#include "devices/images/image_cache.h"
#include "devices/linux_device_layer.h"
#include "devices/privilege.h"
#include "files/replace_file.h"
#include "files/write_all.h"
#include "history/history_clock.h"
#include "history/history_files.h"
#include "history/store.h"
#include "readings/slot_reading.h"
#include "tools/corvadump/check.h"
#include "tools/corvadump/history_drive.h"
#include "tools/corvadump/history_text.h"
#include "tools/corvadump/record.h"
#include "tools/corvadump/render.h"
#include "tools/corvadump/when.h"

namespace {

using corvadump::Format;

constexpr const char* kUsage =
    "usage: corvadump [--json | --prometheus] [--output FILE] | corvadump --check |\n"
    "       corvadump --record [--db FILE] |\n"
    "       corvadump --history [--since WHEN] [--until WHEN] [--drive SLOT|SERIAL]\n"
    "                 [--json | --csv] [--db FILE] |\n"
    "       corvadump --convert IMAGE.json OUT.bin";

constexpr const char* kHelp =
    "Reads every drive of the drive map (CORVA_DRIVES, or the disks of /sys/block)\n"
    "with SMART refreshes of four drives each, judges each drive's health\n"
    "(docs/health.md) and prints what was read. A drive's slot is its place in\n"
    "the map; at least slots 0 to 3 are shown.\n"
    "\n"
    "  (no option)   a readable table: per drive its identity, its verdict with\n"
    "                the reasons (\"health: WARNING: 8 reallocated sectors (5)\"),\n"
    "                and its attributes with their names\n"
    "  --json        one JSON object: {\"slots\":[...]}; a slot that did not open is\n"
    "                {\"slot\":N,\"opened\":false}; an opened slot's \"source\" says\n"
    "                what read it: \"image\", \"sat\" (SG_IO), \"nvme\" (admin commands)\n"
    "                or \"hwmon\" (sysfs, without privilege); its \"device\" the drive\n"
    "                map's entry it was opened from; its \"health\" the verdict\n"
    "                (\"ok\", \"warning\", \"failing\", \"unknown\") and its reasons,\n"
    "                each with a \"level\", a \"text\" and, where an attribute is the\n"
    "                cause, its \"id\"; each attribute has a \"name\"\n"
    "  --prometheus  Prometheus text format 0.0.4, for node_exporter's textfile\n"
    "                collector (docs/fleet.md). Per opened slot:\n"
    "                corva_drive_info{slot,device,model,serial,firmware,source} 1,\n"
    "                its texts without the blanks that pad them;\n"
    "                corva_drive_temperature_celsius{slot}, only for a drive with\n"
    "                attribute 194 (--json shows 0 for one without);\n"
    "                corva_drive_health{slot,verdict}, 1 for the drive's verdict\n"
    "                and 0 for the three others; per attribute entry\n"
    "                corva_smart_attribute_value, _worst, _threshold and\n"
    "                _raw{slot,id,name}, leaving out id 0 and, of two entries with\n"
    "                one id, the second\n"
    "  --check       a check for monitoring systems (Icinga, Nagios, Naemon,\n"
    "                Checkmk, Zabbix): one status line, \"CORVA WARNING - sdb: 8\n"
    "                reallocated sectors; 4 drives, hottest 41 °C | 'sda_temp'=38;60\"\n"
    "                (each drive's temperature with its limit), and the exit\n"
    "                status 0 OK, 1 WARNING (a drive warns), 2 CRITICAL (a drive is\n"
    "                failing), 3 UNKNOWN (no drive could be read)\n"
    "  --output FILE the table, JSON or metrics go to FILE instead of stdout: to a\n"
    "                new file beside it (mode 0644), flushed to disk and renamed\n"
    "                over FILE, so that a reader sees the old or the new content\n"
    "                whole. On failure FILE stays as it was, nothing is left\n"
    "                behind, one line on stderr says why and the exit status is 1.\n"
    "                A symbolic link on the way to FILE's directory is followed\n"
    "                only where no user but root or the caller may have put it\n"
    "                there (every directory above it theirs and writable by no\n"
    "                one else); a link at FILE itself is replaced, not followed\n"
    "  --record      records one refresh of every drive in the history\n"
    "                (docs/history.md) and prints nothing. A disk in standby is\n"
    "                not woken (CORVA_STANDBY=skip, whatever it was set to): it is\n"
    "                recorded as asleep. A fault (a full disk, a damaged file\n"
    "                moved aside, a history of a newer version) is one line on\n"
    "                stderr; the exit status is 1 when nothing was recorded\n"
    "  --history     prints the history: the temperatures (minute samples of the\n"
    "                last 30 days, hourly minimum, mean and maximum before), the\n"
    "                attribute changes and the verdict's changes, as a table, or\n"
    "                with --csv as CSV (time,model,serial,temperature,minimum,mean,\n"
    "                maximum,verdict,asleep) or with --json as\n"
    "                {\"drives\":[{\"model\",\"serial\",\"samples\",\"changes\",\"events\"}]};\n"
    "                times in UTC, \"2026-12-16T21:38:00Z\". Reads, never writes\n"
    "  --since WHEN, --until WHEN\n"
    "                only what was recorded from or until WHEN: back from now\n"
    "                (30m, 24h, 7d, 2w, 1y; also s) or an ISO 8601 date or time\n"
    "                (2026-12-01, 2026-12-01T10:00, 2026-12-01T10:00:00+01:00;\n"
    "                UTC without a zone)\n"
    "  --drive SLOT|SERIAL\n"
    "                only the drive with that serial; a number that is no drive's\n"
    "                serial is the drive's place in the history's list (the\n"
    "                table's \"Drive N\")\n"
    "  --db FILE     the history's file. Without it: root records in\n"
    "                /var/lib/corva/history.sqlite, a user in\n"
    "                $XDG_STATE_HOME/corva/history.sqlite (~/.local/state/...);\n"
    "                --history reads the system's file where there is one, else\n"
    "                the user's\n"
    "  --convert IMAGE.json OUT.bin\n"
    "                writes the IDENTIFY, READ DATA and READ THRESHOLDS sectors that\n"
    "                the .json drive image stands for, as a 1536-byte .bin image\n"
    "  --help        this text\n";

// The .bin image goes to `binPath`. The open does not block, so that a FIFO
// without a reader is an error rather than a hang; the writes then may block.
bool WriteBinImage(const char* binPath, const sectors::DriveSectors& image) {
  const int fd = ::open(binPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return false;
  std::string bytes;
  for (const sectors::SectorBytes* sector : {&image.identify, &image.data, &image.thresholds})
    bytes.append(reinterpret_cast<const char*>(sector->data()), sector->size());
  const int flags = ::fcntl(fd, F_GETFL);
  bool written = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 && files::WriteAll(fd, bytes);
  const int error = errno;
  // A file system may report a failed write only at close (NFS, quotas).
  if (::close(fd) != 0 && written) return false;
  errno = error;
  return written;
}

int Convert(const char* imagePath, const char* binPath) {
  const images::ImageFile file = images::ReadImageFile(imagePath);
  if (file.error) {
    std::fprintf(stderr, "corvadump: %s: %s\n", imagePath, file.fault.c_str());
    return 1;
  }
  const sectors::SectorsReading reading = images::ReadJsonImage(file.bytes);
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
// instead of leaving truncated output behind an exit status of 0. Written
// straight to the descriptor: stdio's buffer would cost a look at the
// descriptor and a second write for nothing.
int Print(std::string_view text) {
  if (files::WriteAll(STDOUT_FILENO, text)) return 0;
  std::fprintf(stderr, "corvadump: cannot write the output: %s\n", std::strerror(errno));
  return 1;
}

// --output: the file replaced whole, or one line saying why not.
int Save(const std::string& path, std::string_view text) {
  // A file-size limit then fails the write (EFBIG) instead of killing the
  // program half way, with the new file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::string fault = files::ReplaceFile(path, text);
  if (fault.empty()) return 0;
  std::fprintf(stderr, "corvadump: %s: cannot write: %s\n", path.c_str(), fault.c_str());
  return 1;
}

// Everything is said and written; what the destructors would still do (free
// memory, close the drives' nodes) the kernel does with the process, so a
// run that ends here skips them and the C library's exit handlers. The
// sanitizer builds leave the usual way, so that the leak check runs.
int Leave(int status) {
#if defined(__SANITIZE_ADDRESS__)
  return status;
#else
  std::_Exit(status);
#endif
}

struct Options {
  Format format = Format::Table;
  const char* output = nullptr;
};

// Each switch at most once, in any order; --json, --prometheus and --check
// exclude each other, and --check goes to stdout only: its exit status is the
// state, which a failed --output would blur. Nothing when the words are not that.
std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  bool formatGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json" || arg == "--prometheus" || arg == "--check") {
      if (formatGiven) return std::nullopt;
      formatGiven = true;
      options.format = arg == "--json" ? Format::Json : arg == "--check" ? Format::Check : Format::Prometheus;
    } else if (arg == "--output" && i + 1 < argc && !options.output && argv[i + 1][0] != '\0') {
      options.output = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  if (options.format == Format::Check && options.output) return std::nullopt;
  return options;
}

// --record and --history with their own options, each at most once. Nothing
// when the words are not that.
struct HistoryOptions {
  bool record = false;
  std::string db;
  std::optional<std::string> since, until, drive;
  enum class Text { Table, Csv, Json } text = Text::Table;
};

// The words with --record or --history first, wherever it was given; nothing
// when neither is there (a value of an option is no switch).
std::optional<std::vector<std::string_view>> HistoryWordsFirst(std::vector<std::string_view> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--record" || arg == "--history") {
      std::rotate(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i),
                  args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return args;
    }
    if (arg == "--db" || arg == "--since" || arg == "--until" || arg == "--drive" || arg == "--output") ++i;
  }
  return std::nullopt;
}

std::optional<HistoryOptions> ParseHistoryOptions(const std::vector<std::string_view>& args) {
  HistoryOptions options;
  options.record = args[0] == "--record";
  bool textGiven = false, dbGiven = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool hasValue = i + 1 < args.size() && !args[i + 1].empty();
    std::optional<std::string>* value = nullptr;
    if (arg == "--db" && hasValue && !dbGiven) {
      options.db = args[++i];
      dbGiven = true;
      continue;
    }
    if (options.record) return std::nullopt;
    if (arg == "--json" || arg == "--csv") {
      if (textGiven) return std::nullopt;
      textGiven = true;
      options.text = arg == "--json" ? HistoryOptions::Text::Json : HistoryOptions::Text::Csv;
      continue;
    }
    if (arg == "--since") value = &options.since;
    if (arg == "--until") value = &options.until;
    if (arg == "--drive") value = &options.drive;
    if (!value || *value || !hasValue) return std::nullopt;
    *value = std::string(args[++i]);
  }
  return options;
}

std::string UserHistory() { return history::DefaultHistory(false, std::getenv("XDG_STATE_HOME"), std::getenv("HOME")); }

// One refresh of every drive, recorded; a sleeping disk is left asleep.
int Record(const std::string& db) {
  const std::string path =
      !db.empty() ? db : history::DefaultHistory(::geteuid() == 0, std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
  if (path.empty()) {
    std::fprintf(stderr, "corvadump: no place for the history: neither XDG_STATE_HOME nor HOME is set; use --db\n");
    return 1;
  }
  devices::LinuxDeviceLayer drives;
  win::ScopedDeviceLayer useDrives(drives);
  const std::vector<readings::SlotReading> slots = corvadump::ReadLeavingSleepersAsleep(drives);
  const corvadump::Recorded recorded = corvadump::RecordSlots(path, slots);
  if (!recorded.message.empty()) std::fprintf(stderr, "corvadump: %s\n", recorded.message.c_str());
  return recorded.stored ? 0 : 1;
}

int PrintHistory(const HistoryOptions& options) {
  history::ExportQuery query;
  const std::int64_t now = history::NowUtc();
  for (const auto& [name, text, bound] :
       {std::tuple{"--since", &options.since, &query.since}, std::tuple{"--until", &options.until, &query.until}}) {
    if (!*text) continue;
    const std::optional<std::int64_t> when = corvadump::ParseWhen(**text, now);
    if (!when) {
      std::fprintf(stderr,
                   "corvadump: %s %s: not a time; give a span back from now (30m, 24h, 7d, 1y) or an ISO 8601 date "
                   "or time (2026-12-01, 2026-12-01T10:00Z)\n",
                   name, (*text)->c_str());
      return 2;
    }
    *bound = *when;
  }
  const std::string path =
      !options.db.empty() ? options.db : history::HistoryToRead(history::kSystemHistory, UserHistory());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    std::fprintf(stderr, "corvadump: %s: no history there (corvadump --record makes it)\n", path.c_str());
    return 1;
  }
  history::OpenedStore opened = history::Store::OpenForReading(path);
  if (!opened.store) {
    std::fprintf(stderr, "corvadump: %s\n", opened.message.c_str());
    return 1;
  }
  history::Exported exported = opened.store->Export(query);
  if (!exported.ok) {
    std::fprintf(stderr, "corvadump: %s\n", exported.message.c_str());
    return 1;
  }
  std::vector<history::DriveHistory> drives = std::move(exported.drives);
  std::vector<std::size_t> places;
  if (options.drive) {
    const std::optional<std::vector<std::size_t>> chosen = corvadump::ChooseDrive(drives, *options.drive);
    if (!chosen) {
      std::fprintf(stderr, "corvadump: %s: no drive %s in the history\n", path.c_str(), options.drive->c_str());
      return 1;
    }
    std::vector<history::DriveHistory> kept;
    for (const std::size_t place : *chosen) kept.push_back(std::move(drives[place]));
    drives = std::move(kept);
    places = *chosen;
  }
  switch (options.text) {
    case HistoryOptions::Text::Csv:
      return Print(corvadump::HistoryCsv(drives));
    case HistoryOptions::Text::Json:
      return Print(corvadump::HistoryJson(drives));
    case HistoryOptions::Text::Table:
      break;
  }
  return Print(corvadump::HistoryTable(drives, places));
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
  if (!devices::DropStartupPrivilege()) return 1;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) return Print(std::string(kUsage) + "\n\n" + kHelp);
  if (args.size() == 3 && args[0] == "--convert") return Convert(argv[2], argv[3]);
  if (const std::optional<std::vector<std::string_view>> historyArgs = HistoryWordsFirst(args)) {
    const std::optional<HistoryOptions> history = ParseHistoryOptions(*historyArgs);
    if (!history) {
      std::fprintf(stderr, "%s\n", kUsage);
      return 2;
    }
    return history->record ? Record(history->db) : PrintHistory(*history);
  }
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s\n", kUsage);
    return 2;
  }

  devices::LinuxDeviceLayer drives;
  win::ScopedDeviceLayer useDrives(drives);
  const std::vector<readings::SlotReading> slots = readings::ReadEveryDrive(drives);
  const std::string text = corvadump::Render(options->format, slots);
  int status = 0;
  if (options->format == Format::Check) {
    // A check that cannot say its state is UNKNOWN, whatever the drives are.
    constexpr int kUnknown = static_cast<int>(corvadump::CheckState::kUnknown);
    status = Print(text) == 0 ? static_cast<int>(corvadump::StateOf(slots)) : kUnknown;
  } else {
    status = options->output ? Save(options->output, text) : Print(text);
  }
  return Leave(status);
}
