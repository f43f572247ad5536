// The layer runs the probe for a drive whose node it may not open: a fake
// probe (a shell script named through the options) answers with a record,
// garbage, nothing in time, or a failure; only a record that checks serves the
// drive, anything else leaves it to sysfs (here: none, so it fails).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/linux_device_layer.h"
#include "tests/devices/devices_test_support.h"
#include "tests/devices/health_facts_print.h"
#include "tests/devices/probe/probe_records.h"
#include "tests/support/command_blocks.h"
#include "tests/support/recorded_faults.h"
#include "tests/support/scoped_variable.h"

namespace {

using corva_test::ModuleCommand;
using corva_test::RecordedFaults;
using corva_test::ScratchDir;

constexpr win::DWORD kInLength = 8229;
constexpr win::DWORD kOutLength = 528;

int Refused(const char*, int) {
  errno = EACCES;
  return -1;
}

// A disk (`disk`, "sdz" unless named) whose node the user may not open,
// listed in a fake /sys/block; the probe is `script`, run by /bin/sh.
class ProbeFixture {
 public:
  explicit ProbeFixture(const std::string& script, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                        const std::string& disk = "sdz")
      : map_(dir_ / ("dev/" + disk)) {
    std::filesystem::create_directories(dir_ / "dev");
    std::filesystem::create_directories(dir_ / ("block/" + disk));
    std::filesystem::create_directories(dir_ / "sys");
    corva_test::WriteFile(dir_ / ("dev/" + disk), "");
    corva_test::WriteFile(dir_ / "probe", "#!/bin/sh\n" + script + "\n");
    ::chmod((dir_ / "probe").c_str(), 0755);
    options_ = {.sysBlock = dir_ / "block",
                .sysRoot = dir_ / "sys",
                .devDir = dir_ / "dev",
                .probe = dir_ / "probe",
                .probeTimeout = timeout,
                .open = Refused};
  }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  const devices::LinuxDeviceOptions& Options() const { return options_; }
  void WriteRecord(const probe::Record& record) const {
    const std::vector<std::uint8_t> bytes = corva_test::Bytes(record);
    corva_test::WriteFile(dir_ / "record", std::string(bytes.begin(), bytes.end()));
  }

 private:
  ScratchDir dir_;
  corva_test::ScopedDriveMap map_;
  devices::LinuxDeviceOptions options_;
};

struct Answer {
  win::BOOL ok = win::FALSE;
  win::DWORD error = 0;
  std::vector<win::BYTE> sector;
};

Answer Ask(devices::LinuxDeviceLayer& layer, win::HANDLE h, gate::SmartExchange exchange) {
  const corva_test::Block block = ModuleCommand(exchange, 0);
  std::vector<win::BYTE> out(kOutLength, 0xEE);
  win::DWORD returned = 0;
  const win::DWORD code =
      exchange == gate::SmartExchange::Enable ? win::SMART_SEND_DRIVE_COMMAND : win::SMART_RCV_DRIVE_DATA;
  Answer answer;
  answer.ok = layer.DeviceIoControl(h, code, &block, kInLength, out.data(), kOutLength, &returned);
  answer.error = answer.ok ? 0 : win::GetLastError();
  answer.sector.assign(out.begin() + 16, out.end());
  return answer;
}

std::string Text(const std::vector<win::BYTE>& sector, std::size_t word, std::size_t words) {
  std::string text;
  for (std::size_t i = word; i < word + words; ++i) {
    text += static_cast<char>(sector[2 * i + 1]);
    text += static_cast<char>(sector[2 * i]);
  }
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Writes the record beside the script, after checking what it was given: one
// argument, the whole disk's kernel name; none of this process's environment
// (the drive map variable is set here); stdin /dev/null; no descriptor but the
// three (57 is held open here without O_CLOEXEC).
constexpr const char* kCheckingProbe =
    "[ $# = 1 ] && [ \"$1\" = sdz ] && [ -z \"$CORVA_DRIVES\" ] && [ ! -e /proc/self/fd/57 ] || exit 3\n"
    "[ \"$(readlink /proc/self/fd/0)\" = /dev/null ] || exit 4\n"
    "exec cat \"${0%/*}/record\"";

// Descriptor 57 held open without O_CLOEXEC, and stdin not /dev/null, for the
// scope.
class HeldDescriptors {
 public:
  HeldDescriptors() : stdin_(::dup(STDIN_FILENO)) {
    const int null = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(::dup2(null, 57), 57);
    ::close(null);
    const int zero = ::open("/dev/zero", O_RDONLY);
    EXPECT_EQ(::dup2(zero, STDIN_FILENO), STDIN_FILENO);
    ::close(zero);
  }
  ~HeldDescriptors() {
    ::close(57);
    ::dup2(stdin_, STDIN_FILENO);
    ::close(stdin_);
  }

 private:
  int stdin_;
};

TEST(ProbeLayer, ARecordThatChecksServesTheDrive) {
  HeldDescriptors held;
  struct Case {
    std::string name;
    probe::Record record;
    kind::DriveKind source;
    std::string model;
  };
  const std::vector<Case> cases = {
      {.name = "ata", .record = corva_test::AtaRecord(), .source = kind::DriveKind::Sat, .model = "PROBED DISK"},
      {.name = "nvme", .record = corva_test::NvmeRecord(), .source = kind::DriveKind::Nvme, .model = "PROBED NVME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedFaults faults;
    ProbeFixture fixture(kCheckingProbe);
    fixture.WriteRecord(c.record);
    devices::LinuxDeviceLayer layer(fixture.Options());
    const win::HANDLE h = layer.CreateFile(u"\\\\.\\PhysicalDrive0", 0, 0, 0, 0);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(layer.SourceOf(0), c.source);
    EXPECT_TRUE(Ask(layer, h, gate::SmartExchange::Enable).ok);
    const Answer identify = Ask(layer, h, gate::SmartExchange::Identify);
    ASSERT_TRUE(identify.ok);
    EXPECT_EQ(Text(identify.sector, 27, 20), c.model);
    const Answer data = Ask(layer, h, gate::SmartExchange::ReadData);
    ASSERT_TRUE(data.ok);
    if (c.record.kind == kind::DriveKind::Sat)
      EXPECT_TRUE(std::equal(data.sector.begin(), data.sector.end(), c.record.data.begin()));
    else
      EXPECT_TRUE(Ask(layer, h, gate::SmartExchange::ReadThresholds).ok);
    EXPECT_TRUE(layer.CloseHandle(h));
    EXPECT_EQ(faults.Take(), std::vector<std::string>{});
  }
}

// The facts no sector of the module keeps come from the record as from a live
// drive: word 217 of the IDENTIFY it answered; an NVMe drive's critical warning
// (health log byte 0) and temperature limit (Identify Controller bytes 266-267,
// 0 where that command failed), nothing where the health log failed.
TEST(ProbeLayer, TheRecordTellsWhatNoSectorKeeps) {
  HeldDescriptors held;
  probe::Record spinning = corva_test::AtaRecord();
  spinning.identify[2 * 217] = 7200 & 0xFF;
  spinning.identify[2 * 217 + 1] = 7200 >> 8;
  corva_test::SealRecord(spinning);
  probe::Record warned = corva_test::NvmeRecord();
  warned.nvmeLog[0] = 0x04;  // reliability degraded
  warned.nvmeIdentify[266] = 358 & 0xFF;
  warned.nvmeIdentify[267] = 358 >> 8;
  corva_test::SealRecord(warned);
  probe::Record noIdentify = warned;
  noIdentify.results[probe::kIdentifyControllerSlot] = {.ok = 0, .systemError = EIO};
  corva_test::SealRecord(noIdentify);
  probe::Record noLog = warned;
  noLog.results[probe::kHealthLogSlot] = {.ok = 0, .systemError = EIO};
  corva_test::SealRecord(noLog);
  struct Case {
    std::string name;
    probe::Record record;
    sectors::HealthFacts facts;
  };
  const std::vector<Case> cases = {
      {"ata", spinning, {.rotation = 7200, .nvme = std::nullopt}},
      {"nvme",
       warned,
       {.rotation = 0, .nvme = sectors::NvmeWarnings{.criticalWarning = 4, .warningTemperatureKelvin = 358}}},
      {"nvme without Identify Controller",
       noIdentify,
       {.rotation = std::nullopt, .nvme = sectors::NvmeWarnings{.criticalWarning = 4, .warningTemperatureKelvin = 0}}},
      {"nvme without its health log", noLog, {.rotation = 0, .nvme = std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedFaults faults;
    ProbeFixture fixture(kCheckingProbe);
    fixture.WriteRecord(c.record);
    devices::LinuxDeviceLayer layer(fixture.Options());
    const win::HANDLE h = layer.CreateFile(u"\\\\.\\PhysicalDrive0", 0, 0, 0, 0);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    for (const gate::SmartExchange exchange : {gate::SmartExchange::Enable, gate::SmartExchange::Identify,
                                               gate::SmartExchange::ReadThresholds, gate::SmartExchange::ReadData})
      Ask(layer, h, exchange);
    EXPECT_TRUE(layer.CloseHandle(h));
    EXPECT_EQ(layer.FactsOf(0), c.facts);
  }
}

// A command the probe saw fail fails its exchange with the probe's errno; the
// others are answered.
TEST(ProbeLayer, FailedCommandsFailTheirExchanges) {
  struct Case {
    std::string name;
    probe::Record record;
    std::size_t slot;
    gate::SmartExchange failing, answered;
  };
  const std::vector<Case> cases = {
      {.name = "ata read data",
       .record = corva_test::AtaRecord(),
       .slot = probe::kDataSlot,
       .failing = gate::SmartExchange::ReadData,
       .answered = gate::SmartExchange::ReadThresholds},
      {.name = "ata identify",
       .record = corva_test::AtaRecord(),
       .slot = probe::kIdentifySlot,
       .failing = gate::SmartExchange::Identify,
       .answered = gate::SmartExchange::ReadData},
      {.name = "nvme health log",
       .record = corva_test::NvmeRecord(),
       .slot = 1,
       .failing = gate::SmartExchange::ReadThresholds,
       .answered = gate::SmartExchange::Identify},
      {.name = "nvme identify",
       .record = corva_test::NvmeRecord(),
       .slot = 0,
       .failing = gate::SmartExchange::Identify,
       .answered = gate::SmartExchange::ReadData},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    RecordedFaults faults;
    c.record.results[c.slot] = {.ok = 0, .systemError = EIO};
    corva_test::SealRecord(c.record);
    ProbeFixture fixture(kCheckingProbe);
    fixture.WriteRecord(c.record);
    devices::LinuxDeviceLayer layer(fixture.Options());
    const win::HANDLE h = layer.CreateFile(u"\\\\.\\PhysicalDrive0", 0, 0, 0, 0);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    const Answer failing = Ask(layer, h, c.failing);
    EXPECT_FALSE(failing.ok);
    EXPECT_EQ(failing.error, static_cast<win::DWORD>(EIO));
    EXPECT_TRUE(Ask(layer, h, c.answered).ok);
    layer.CloseHandle(h);
  }
}

// Anything but a record that checks, in time, with exit status 0: the drive is
// left to sysfs (none here, so the open fails as it was refused), with the
// probe's fault told.
TEST(ProbeLayer, AProbeThatFailsLeavesTheDriveToSysfs) {
  struct Case {
    std::string name;
    std::string script;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {.name = "garbage", .script = "echo garbage", .fault = "no record of this version (8 bytes)"},
      {.name = "nothing", .script = "exit 0", .fault = "no record of this version (0 bytes)"},
      {.name = "a record and more",
       .script = "cat \"${0%/*}/record\" \"${0%/*}/record\"",
       .fault = "the probe wrote more than a record"},
      {.name = "exit 1",
       .script = "cat \"${0%/*}/record\"; exit 1",
       .fault = "the probe failed (exit status 1): it could not write its record"},
      {.name = "exit 3",
       .script = "exit 3",
       .fault = "the probe failed (exit status 3): it could not give up its privilege"},
      {.name = "killed", .script = "kill -9 $$", .fault = "the probe was killed by signal 9"},
      {.name = "sleeps", .script = "exec sleep 100", .fault = "the probe took longer than 300 ms and was stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedFaults faults;
    ProbeFixture fixture(c.script, std::chrono::milliseconds(300));
    fixture.WriteRecord(corva_test::AtaRecord());
    devices::LinuxDeviceLayer layer(fixture.Options());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(layer.CreateFile(u"\\\\.\\PhysicalDrive0", 0, 0, 0, 0), win::INVALID_HANDLE_VALUE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(win::GetLastError(), static_cast<win::DWORD>(EACCES));
    EXPECT_EQ(layer.SourceOf(0), kind::DriveKind::None);
    const std::vector<std::string> lines = faults.Take();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find(c.fault), std::string::npos) << lines.front();
  }
}

// No probe where the options name one, a node that is no whole disk, or a
// whole disk of a family Corva does not read (the probe would refuse it, and
// the kernel's paths for it are no business of a privileged program): the
// probe is not run.
TEST(ProbeLayer, NoProbeOrNoWholeDiskOfOurFamiliesRunsNothing) {
  struct Case {
    const char* what;
    std::string disk;
    bool removeProbe = false, unlist = false;
  };
  const Case cases[] = {
      {.what = "no probe", .disk = "sdz", .removeProbe = true},
      {.what = "not listed", .disk = "sdz", .unlist = true},
      {.what = "null block device", .disk = "nullb0"},
      {.what = "network block device", .disk = "nbd0"},
      {.what = "memory card", .disk = "mmcblk0"},
      {.what = "partition", .disk = "sdz1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedFaults faults;
    ProbeFixture fixture("touch \"${0%/*}/ran\"; cat \"${0%/*}/record\"", std::chrono::seconds(10), c.disk);
    fixture.WriteRecord(corva_test::AtaRecord());
    if (c.removeProbe) std::filesystem::remove(fixture / "probe");
    if (c.unlist) std::filesystem::remove_all(fixture / ("block/" + c.disk));
    devices::LinuxDeviceLayer layer(fixture.Options());
    EXPECT_EQ(layer.CreateFile(u"\\\\.\\PhysicalDrive0", 0, 0, 0, 0), win::INVALID_HANDLE_VALUE);
    EXPECT_FALSE(std::filesystem::exists(fixture / "ran"));
  }
}

// The probe asks every ATA disk its power mode, whatever CORVA_STANDBY says:
// a disk it found asleep fails every exchange as busy, is said once, and is no
// node that took no commands.
TEST(ProbeLayer, ADiskTheProbeFoundAsleepIsLeftAsleep) {
  RecordedFaults faults;
  probe::Record record = corva_test::AtaRecord();
  record.standby = 1;
  record.smart = probe::SmartState::Unknown;
  for (auto& result : record.results) result = {.ok = 0, .systemError = EAGAIN};
  corva_test::SealRecord(record);
  ProbeFixture fixture(kCheckingProbe);
  fixture.WriteRecord(record);
  devices::LinuxDeviceLayer layer(fixture.Options());
  const win::HANDLE h = layer.CreateFile(u"\\\\.\\PhysicalDrive0", 0, 0, 0, 0);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  for (const gate::SmartExchange exchange :
       {gate::SmartExchange::Enable, gate::SmartExchange::Identify, gate::SmartExchange::ReadData}) {
    const Answer answer = Ask(layer, h, exchange);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, static_cast<win::DWORD>(EAGAIN));
  }
  layer.CloseHandle(h);
  EXPECT_TRUE(layer.AsleepOf(0)) << "a window shows it asleep";
  EXPECT_EQ(faults.Take(), std::vector<std::string>{corva_test::Prefix() + fixture / "dev/sdz" +
                                                    ": in standby; corva-probe wakes no sleeping disk, "
                                                    "temperature 0 until it spins up"});
}

// The probe sends no ENABLE; the module's ENABLE is answered as the drive
// would answer it, from the SMART state its IDENTIFY data told, and the reads
// as the drive answered them.
TEST(ProbeLayer, EnableIsAnsweredFromTheSmartStateTheProbeRead) {
  struct Case {
    const char* what;
    probe::SmartState smart;
    bool identified = true;
    win::BOOL ok = win::FALSE;
    win::BYTE status = 0, error = 0;
    win::DWORD lastError = 0;
  };
  const Case cases[] = {
      {.what = "on", .smart = probe::SmartState::On, .ok = win::TRUE, .status = 0x50},
      {.what = "words that do not say", .smart = probe::SmartState::Unknown, .ok = win::TRUE, .status = 0x50},
      {.what = "off", .smart = probe::SmartState::Off, .status = 0x51, .error = 0x04, .lastError = EIO},
      {.what = "no SMART", .smart = probe::SmartState::Unsupported, .status = 0x51, .error = 0x04, .lastError = EIO},
      {.what = "no IDENTIFY",
       .smart = probe::SmartState::Unknown,
       .identified = false,
       .status = 0x51,
       .error = 0x04,
       .lastError = EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedFaults faults;
    probe::Record record = corva_test::AtaRecord();
    record.smart = c.smart;
    if (!c.identified)
      record.results[probe::kIdentifySlot] = {.ok = 0, .status = 0x51, .error = 0x04, .systemError = EIO};
    if (c.smart == probe::SmartState::Off)  // as the drive aborted it
      record.results[probe::kDataSlot] = {.ok = 0, .status = 0x51, .error = 0x04, .systemError = EIO};
    corva_test::SealRecord(record);
    ProbeFixture fixture(kCheckingProbe);
    fixture.WriteRecord(record);
    devices::LinuxDeviceLayer layer(fixture.Options());
    const win::HANDLE h = layer.CreateFile(u"\\\\.\\PhysicalDrive0", 0, 0, 0, 0);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    const corva_test::Block block = ModuleCommand(gate::SmartExchange::Enable, 0);
    std::vector<win::BYTE> out(kOutLength, 0xEE);
    win::DWORD returned = 0;
    win::SetLastError(0);
    EXPECT_EQ(
        layer.DeviceIoControl(h, win::SMART_SEND_DRIVE_COMMAND, &block, kInLength, out.data(), kOutLength, &returned),
        c.ok);
    win::SENDCMDOUTPARAMS head;
    std::memcpy(&head, out.data(), sizeof head);
    EXPECT_EQ(head.DriverStatus.bReserved[0], c.status);
    EXPECT_EQ(head.DriverStatus.bIDEError, c.error);
    if (!c.ok) {
      EXPECT_EQ(win::GetLastError(), c.lastError);
    }
    const Answer data = Ask(layer, h, gate::SmartExchange::ReadData);
    EXPECT_EQ(data.ok, c.smart == probe::SmartState::Off ? win::FALSE : win::TRUE);
    layer.CloseHandle(h);
  }
}

// What stopped the probe comes back in its record and is told once for the
// process, however many refreshes run it; the drive is left to sysfs.
TEST(ProbeLayer, AFaultInTheRecordIsToldOnceAndServesNothing) {
  RecordedFaults faults;
  probe::Record record = corva_test::AtaRecord();
  record.fault = probe::Fault::Open;
  record.faultError = EACCES;
  record.smart = probe::SmartState::Unknown;
  for (auto& result : record.results) result = {};
  corva_test::SealRecord(record);
  ProbeFixture fixture(kCheckingProbe);
  fixture.WriteRecord(record);
  devices::LinuxDeviceLayer layer(fixture.Options());
  for (int refresh = 0; refresh < 3; ++refresh) {
    EXPECT_EQ(layer.CreateFile(u"\\\\.\\PhysicalDrive0", 0, 0, 0, 0), win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), static_cast<win::DWORD>(EACCES));
    EXPECT_EQ(layer.SourceOf(0), kind::DriveKind::None);
  }
  const std::vector<std::string> lines = faults.Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), corva_test::Prefix() + fixture / "dev/sdz" +
                               ": the probe cannot open the drive: Permission denied (is corva-probe installed with "
                               "its capabilities? see docs/security.md)");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), lines.front()), 1);
}

// Whatever the probe might write on stderr stays out of the program's: a line
// there would repeat at every refresh.
TEST(ProbeLayer, TheProbesStderrNeverReachesTheProgram) {
  RecordedFaults faults;
  ProbeFixture fixture("echo 'a line from the probe' >&2; exec cat \"${0%/*}/record\"");
  fixture.WriteRecord(corva_test::AtaRecord());
  devices::LinuxDeviceLayer layer(fixture.Options());
  testing::internal::CaptureStderr();
  const win::HANDLE h = layer.CreateFile(u"\\\\.\\PhysicalDrive0", 0, 0, 0, 0);
  const std::string stderrText = testing::internal::GetCapturedStderr();
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(stderrText, "");
  layer.CloseHandle(h);
}

}  // namespace
