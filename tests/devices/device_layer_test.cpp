/*
 * Tests the Linux device layer, which answers Windows-style CreateFile, DeviceIoControl and
 * CloseHandle calls for the drives of a drive map. The map, set for each test's scope by
 * ScopedDriveMap, decides which path each PhysicalDriveN name opens. That path is either a device
 * node, whose descriptor sits behind a handle, or a JSON or binary drive image, which the layer
 * reads and answers from itself. Layers built from SeamOptions() send every open through the
 * global `seam`, which records each call and can fail it or redirect it. SetUp resets the seam, so
 * no test sees another test's calls. The tests cover open errors and their one-line fault reports,
 * handle numbering, the SMART exchanges images answer, the requests the layer refuses, image
 * rereads by content, and the version the layer reports.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "devices/linux_device_layer.h"
#include "smart_drv/smart_drv.h"
#include "tests/devices/devices_test_support.h"
#include "tests/support/command_blocks.h"
#include "tests/support/recorded_faults.h"

namespace {

using corva_test::Block;
using corva_test::Command;
using corva_test::ModuleCommand;
using corva_test::ScopedDriveMap;
using corva_test::ScratchDir;
using corva_test::WriteFile;

// The open(2) seam: records what the layer opens; can fail every call, and can
// send device nodes to /dev/null (a character device anyone may open).
struct OpenSeam {
  // Each open's path and flags, in call order; failed opens are recorded too, because SeamOpen
  // records a call before it decides anything.
  std::vector<std::pair<std::string, int>> calls;
  // When nonzero, every open fails with this errno and nothing on disk is touched, so image
  // entries fail as well as nodes.
  int failWith = 0;
  // Redirects only paths that ImageFormatOf gives no format, so a made-up node such as
  // /dev/fake-disk opens while images still open for real.
  bool nodesToDevNull = false;
  int CountOf(const std::string& path) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.first == path; }));
  }
} seam;

int SeamOpen(const char* path, int flags) {
  seam.calls.emplace_back(path, flags);
  if (seam.failWith) {
    errno = seam.failWith;
    return -1;
  }
  // /dev/null is opened with the flags the layer passed, so those flags can be checked on a
  // descriptor that really exists.
  if (seam.nodesToDevNull && images::ImageFormatOf(path) == images::ImageFormat::None)
    return ::open("/dev/null", flags);
  return ::open(path, flags);
}

// Only a layer built from these options uses the seam; a default LinuxDeviceLayer opens directly
// and leaves seam.calls empty.
devices::LinuxDeviceOptions SeamOptions() {
  devices::LinuxDeviceOptions options;
  options.open = SeamOpen;
  return options;
}

// Appends the decimal digits of n, so n = 12 gives \\.\PhysicalDrive12; no leading zero is ever
// produced.
std::u16string DriveName(unsigned n) {
  std::u16string name = u"\\\\.\\PhysicalDrive";
  for (char c : std::to_string(n)) name.push_back(static_cast<char16_t>(c));
  return name;
}

// Asks for read and write access; DeviceNodesOpenReadOnlyWhateverAccessIsAsked shows this request
// does not reach open(2) as written.
win::HANDLE OpenDrive(win::DeviceLayer& layer, unsigned n) {
  return layer.CreateFile(DriveName(n), win::GENERIC_READ | win::GENERIC_WRITE,
                          win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING, 0);
}

win::HANDLE OpenSmartVsd(win::DeviceLayer& layer) {
  return layer.CreateFile(u"\\\\.\\SMARTVSD", 0, 0, win::CREATE_NEW, 0);
}

// kInLength and kOutLength are the lengths Send declares for every call. kUntouched fills each
// reply, so Untouched() shows whether the layer wrote anything.
constexpr win::DWORD kInLength = 8229;
constexpr win::DWORD kOutLength = 3090;
constexpr win::BYTE kUntouched = 0xEE;

struct Reply {
  std::vector<win::BYTE> bytes = std::vector<win::BYTE>(kOutLength, kUntouched);
  // Checks from `from` to the end, so Untouched(528) allows the 16-byte header and a 512-byte
  // sector but nothing after them.
  bool Untouched(std::size_t from = 0) const {
    return std::all_of(bytes.begin() + static_cast<long>(from), bytes.end(),
                       [](win::BYTE b) { return b == kUntouched; });
  }
  // The 512 bytes after the 16-byte header, the span a sector is expected in.
  std::vector<win::BYTE> Sector() const { return {bytes.begin() + 16, bytes.begin() + 528}; }
};

// The input length is always kInLength, and the returned byte count is thrown away; only the BOOL
// and the reply bytes are checked.
win::BOOL Send(win::DeviceLayer& layer, win::HANDLE h, win::DWORD code, const Block& b, Reply& r,
               win::DWORD outLength = kOutLength) {
  win::DWORD returned = 0;
  return layer.DeviceIoControl(h, code, &b, kInLength, r.bytes.data(), outLength, &returned);
}

// Parses the file with the same image readers the layer uses, choosing by ImageFormatOf, to give
// the expected sectors. A parse failure fails the test and yields empty sectors.
sectors::DriveSectors ImageOf(const std::string& path) {
  const std::string text = corva_test::ReadFile(path);
  const sectors::SectorsReading reading = images::ImageFormatOf(path) == images::ImageFormat::Bin
                                              ? images::ReadBinImage(corva_test::Bytes(text))
                                              : images::ReadJsonImage(corva_test::Bytes(text));
  EXPECT_TRUE(reading.image) << path << ": " << reading.fault;
  return reading.image.value_or(sectors::DriveSectors{});
}

std::vector<win::BYTE> Vec(const sectors::SectorBytes& s) { return {s.begin(), s.end()}; }

const std::string kWdc = corva_test::SamplePath("wdc-wd800bevt_22zwt0-04.01g04.json");
const std::string kToshiba = corva_test::SamplePath("toshiba-mg09aca16te_03lc279d7b74223len-tja3.json");
const std::string kIntelBin = corva_test::SamplePath("intel-ssdsc2kb038tz-7cv10120.bin");

// Trims trailing spaces from the module's model field. A model of all spaces gives npos from
// find_last_not_of, and npos + 1 wraps to 0, so the result is an empty string.
std::string Model(int slot) {
  std::string model(smart_drv::DriveInfo[slot].Model.begin(), smart_drv::DriveInfo[slot].Model.end());
  return model.substr(0, model.find_last_not_of(' ') + 1);
}

class DeviceLayerTest : public testing::Test {
 protected:
  // `seam` is global and shared by all the tests, so it starts fresh for each one.
  void SetUp() override { seam = OpenSeam{}; }
  ScratchDir dir;
};

TEST_F(DeviceLayerTest, OpensFollowTheDriveMap) {
  std::filesystem::create_directory(dir / "dir.json");
  // Entries are split on ':', so "::" leaves an empty entry. Drive 0 is the WDC image, 1 is empty,
  // 2 is missing.json, 3 is dir.json, and 4 lies beyond the map.
  ScopedDriveMap map(kWdc + "::" + (dir / "missing.json") + ":" + (dir / "dir.json"));
  devices::LinuxDeviceLayer layer;

  EXPECT_NE(OpenDrive(layer, 0), win::INVALID_HANDLE_VALUE);
  struct Failure {
    std::u16string name;
    win::DWORD error;
    const char* line;  // what the one line on stderr says, or nullptr for none
  };
  // The error is the errno the layer keeps and GetLastError returns. Empty entries, names past the
  // map and names that are not PhysicalDriveN with plain digits all give ENOENT, and they print
  // nothing.
  const std::vector<Failure> failures = {
      {DriveName(1), ENOENT, nullptr},  // empty entry: no drive
      {DriveName(2), ENOENT, "missing.json: cannot open the drive image: No such file or directory"},
      {DriveName(3), EISDIR, "dir.json: is a directory"},
      {DriveName(4), ENOENT, nullptr},  // beyond the map
      {u"\\\\.\\PhysicalDrive01", ENOENT, nullptr},
      {u"\\\\.\\C:", ENOENT, nullptr},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(std::string(f.name.begin(), f.name.end()));
    // Cleared so an error left by the case before cannot make this one pass.
    win::SetLastError(0);
    corva_test::RecordedFaults faults;
    // Both attempts must fail the same way, while the fault line is still expected only once.
    for (int attempt = 0; attempt < 2; ++attempt) {  // a fault is reported once, not at every open
      EXPECT_EQ(layer.CreateFile(f.name, win::GENERIC_READ | win::GENERIC_WRITE, 3, win::OPEN_EXISTING, 0),
                win::INVALID_HANDLE_VALUE);
      EXPECT_EQ(win::GetLastError(), f.error);
    }
    const auto lines = faults.Take();
    if (!f.line) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(f.line), std::string::npos) << lines[0];
      // The line starts with the fault prefix and then the full path of the entry.
      EXPECT_EQ(lines[0].rfind(corva_test::Prefix() + dir.path(), 0), 0u) << lines[0];
    }
  }
}

TEST_F(DeviceLayerTest, PermissionDeniedIsTheOpensOwnErrorAndSurvivesLaterCalls) {
  // Every open fails, so the image entry fails just like /dev/sdq, and the error is the open's own
  // EACCES.
  seam.failWith = EACCES;
  ScopedDriveMap map("/dev/sdq:" + kWdc);
  devices::LinuxDeviceLayer layer(SeamOptions());
  for (unsigned n : {0u, 1u}) {
    SCOPED_TRACE(n);
    corva_test::RecordedFaults faults;
    EXPECT_EQ(OpenDrive(layer, n), win::INVALID_HANDLE_VALUE);
    const auto lines = faults.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Permission denied"), std::string::npos) << lines[0];
    // The code was saved at the failing call: errno and stderr may change since.
    errno = EPERM;
    std::fputs("", stderr);
    EXPECT_EQ(win::GetLastError(), static_cast<win::DWORD>(EACCES));
  }
  EXPECT_EQ(win::SystemErrorText(win::GetLastError()), u"Permission denied");
}

// The error text in the thread's language and encoding, as the user reads it.
TEST(SystemErrorTextTest, DecodesTheLocalesEncoding) {
  struct Case {
    const char* locale;
    int code;
    std::u16string text;
  };
  // Expected texts for each locale and code. The last case expects an empty string where the C
  // library would only give its generic wording.
  const Case cases[] = {
      {"C", ENODEV, u"No such device"},
      {"fr_FR.UTF-8", ENODEV, u"Aucun p\u00E9riph\u00E9rique de ce type"},
      {"fr_FR.UTF-8", EACCES, u"Permission non accord\u00E9e"},
      {"fr_FR.ISO-8859-1", ENODEV, u"Aucun p\u00E9riph\u00E9rique de ce type"},
      {"ru_RU.UTF-8", ENODEV,
       u"\u041D\u0435\u0442 \u0442\u0430\u043A\u043E\u0433\u043E "
       u"\u0443\u0441\u0442\u0440\u043E\u0439\u0441\u0442\u0432\u0430"},
      {"ru_RU.KOI8-R", ENODEV,
       u"\u041D\u0435\u0442 \u0442\u0430\u043A\u043E\u0433\u043E "
       u"\u0443\u0441\u0442\u0440\u043E\u0439\u0441\u0442\u0432\u0430"},
      // A code the C library has no text for, in a language whose "unknown
      // error" wording is not the English one.
      {"fr_FR.UTF-8", 9999, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.code));
    const locale_t wanted = newlocale(LC_ALL_MASK, c.locale, locale_t{});
    // GTEST_SKIP returns from the test, so one missing locale also skips every case after it.
    if (!wanted) GTEST_SKIP() << c.locale << " is not installed (Debian: locales-all)";
    const locale_t previous = uselocale(wanted);
    const std::u16string text = win::SystemErrorText(static_cast<win::DWORD>(c.code));
    // The thread goes back to its previous locale before the wanted one is freed, because a locale
    // still in use must not be freed.
    uselocale(previous);
    freelocale(wanted);
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(DeviceLayerTest, DeviceNodesOpenReadOnlyWhateverAccessIsAsked) {
  seam.nodesToDevNull = true;
  ScopedDriveMap map("/dev/fake-disk");
  devices::LinuxDeviceLayer layer(SeamOptions());
  // dup then close finds the lowest free descriptor number. The layer's next open takes that
  // number, which lets the checks below follow the layer's descriptor.
  const int expectedFd = dup(0);
  close(expectedFd);

  const win::HANDLE h = OpenDrive(layer, 0);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  ASSERT_EQ(seam.calls.size(), 1u);
  EXPECT_EQ(seam.calls[0].first, "/dev/fake-disk");
  // Whatever access OpenDrive asked for, a node is opened read-only, non-blocking and
  // close-on-exec.
  EXPECT_EQ(seam.calls[0].second & O_ACCMODE, O_RDONLY);
  EXPECT_TRUE(seam.calls[0].second & O_NONBLOCK);
  EXPECT_TRUE(seam.calls[0].second & O_CLOEXEC);
  EXPECT_NE(h, expectedFd);  // a handle is not the descriptor
  EXPECT_NE(fcntl(expectedFd, F_GETFD), -1);

  // GET VERSION is the layer's own answer, for a device node too.
  win::GETVERSIONINPARAMS version{};
  win::DWORD returned = 0;
  // SMART_GET_VERSION needs no input buffer, and the layer answers it without reaching the node.
  ASSERT_TRUE(layer.DeviceIoControl(h, win::SMART_GET_VERSION, nullptr, 0, &version, sizeof version, &returned));
  EXPECT_EQ(returned, sizeof version);
  EXPECT_EQ(version.fCapabilities.get(), win::CAP_ATA_ID_CMD | win::CAP_SMART_CMD);

  EXPECT_TRUE(layer.CloseHandle(h));
  EXPECT_EQ(fcntl(expectedFd, F_GETFD), -1);  // the layer closed its descriptor
  // After a successful close the handle is unknown, so a second close fails.
  EXPECT_FALSE(layer.CloseHandle(h)) << "the handle is gone with it";
}

TEST_F(DeviceLayerTest, AFileThatIsNeitherNodeNorImageDoesNotOpen) {
  // A regular file whose name gives no image format and which is no device node fails with ENODEV.
  WriteFile(dir / "drive.img", std::string(1536, '\0'));
  ScopedDriveMap map(dir / "drive.img");
  devices::LinuxDeviceLayer layer;
  corva_test::RecordedFaults faults;
  EXPECT_EQ(OpenDrive(layer, 0), win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), static_cast<win::DWORD>(ENODEV));
  EXPECT_EQ(OpenDrive(layer, 0), win::INVALID_HANDLE_VALUE);
  const auto lines = faults.Take();
  ASSERT_EQ(lines.size(), 1u);  // once, not at every open
  EXPECT_NE(lines[0].find("drive.img: neither a device node nor a drive image"), std::string::npos) << lines[0];
}

TEST_F(DeviceLayerTest, WithoutTheVariableTheDisksOfSysBlockAreTheMap) {
  // Fake sysfs entries. Only the names nvme0n1, sda and sdb become drives; loop, optical,
  // device-mapper and zram names are left out.
  for (const char* name : {"sdb", "loop0", "sda", "sr0", "nvme0n1", "dm-1", "zram0"})
    std::filesystem::create_directory(dir / name);
  seam.nodesToDevNull = true;
  // The variable is unset, so the map is built from options.sysBlock and node paths come from
  // options.devDir.
  ScopedDriveMap unset(std::nullopt);
  devices::LinuxDeviceOptions options = SeamOptions();
  options.sysBlock = dir.path();
  options.devDir = "/fakedev";
  devices::LinuxDeviceLayer layer(options);
  for (unsigned n = 0; n < 3; ++n) {
    const win::HANDLE h = OpenDrive(layer, n);
    EXPECT_NE(h, win::INVALID_HANDLE_VALUE);
    layer.CloseHandle(h);
  }
  EXPECT_EQ(OpenDrive(layer, 3), win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), static_cast<win::DWORD>(ENOENT));
  std::vector<std::string> paths;
  for (const auto& call : seam.calls) paths.push_back(call.first);
  // Drives are ordered by name, not by the order the entries were created in.
  EXPECT_EQ(paths, (std::vector<std::string>{"/fakedev/nvme0n1", "/fakedev/sda", "/fakedev/sdb"}));

  // Set but empty is a map without drives; sysfs is not looked at.
  ScopedDriveMap empty("");
  seam.calls.clear();
  EXPECT_EQ(OpenDrive(layer, 0), win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), static_cast<win::DWORD>(ENOENT));
  EXPECT_TRUE(seam.calls.empty());
}

TEST_F(DeviceLayerTest, HandlesAreNeverReusedAndCloseOnlyWhatIsOpen) {
  using enum gate::SmartExchange;
  ScopedDriveMap map(kWdc);
  devices::LinuxDeviceLayer layer;
  std::vector<win::HANDLE> seen;
  for (int round = 0; round < 4; ++round) {
    const win::HANDLE a = OpenDrive(layer, 0);
    // Opening the same drive twice gives two separate handles, and each must be closed.
    const win::HANDLE b = OpenDrive(layer, 0);  // the same drive, open twice
    seen.push_back(a);
    seen.push_back(b);
    EXPECT_TRUE(layer.CloseHandle(a));
    EXPECT_TRUE(layer.CloseHandle(b));
  }
  // Handles keep rising across closes, starting at kFirstHandle, so a closed number is never
  // handed out again.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_GE(seen[i], devices::LinuxDeviceLayer::kFirstHandle);
    if (i > 0) {
      EXPECT_GT(seen[i], seen[i - 1]);
    }
  }

  const win::HANDLE h = OpenDrive(layer, 0);
  EXPECT_TRUE(layer.CloseHandle(h));
  win::SetLastError(1234);
  EXPECT_FALSE(layer.CloseHandle(h));
  EXPECT_FALSE(layer.CloseHandle(win::INVALID_HANDLE_VALUE));
  EXPECT_FALSE(layer.CloseHandle(0));
  // Failed closes of a stale handle, INVALID_HANDLE_VALUE or 0 do not overwrite the last error.
  EXPECT_EQ(win::GetLastError(), 1234u);  // a close that does nothing keeps the open's error

  Reply reply;
  // A request on a closed handle fails with EBADF before anything is written to the reply.
  EXPECT_FALSE(Send(layer, h, win::SMART_RCV_DRIVE_DATA, ModuleCommand(Identify, 0), reply));
  EXPECT_EQ(win::GetLastError(), static_cast<win::DWORD>(EBADF));
  EXPECT_TRUE(reply.Untouched());
}

TEST_F(DeviceLayerTest, ImageDrivesAnswerTheFourAtaExchanges) {
  using enum gate::SmartExchange;
  ScopedDriveMap map(kWdc);
  devices::LinuxDeviceLayer layer;
  const sectors::DriveSectors image = ImageOf(kWdc);
  const win::HANDLE h = OpenDrive(layer, 0);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);

  struct Case {
    const char* what;
    Block command;
    const sectors::SectorBytes* sector;
  };
  for (const Case& c : {Case{"identify", ModuleCommand(Identify, 0), &image.identify},
                        Case{"data", ModuleCommand(ReadData, 0), &image.data},
                        Case{"thresholds", ModuleCommand(ReadThresholds, 0), &image.thresholds}}) {
    SCOPED_TRACE(c.what);
    Reply reply;
    ASSERT_TRUE(Send(layer, h, win::SMART_RCV_DRIVE_DATA, c.command, reply));
    // The header's first two bytes hold cBufferSize, little-endian, which is 512 for each sector.
    EXPECT_EQ(reply.bytes[0] | reply.bytes[1] << 8, 512);  // cBufferSize
    EXPECT_EQ(reply.bytes[4], 0);                          // bDriverError
    EXPECT_EQ(reply.Sector(), Vec(*c.sector));
    EXPECT_TRUE(reply.Untouched(528));  // nothing beyond the sector
  }
  Reply enable;
  // ENABLE returns no sector, so only the 16-byte header is written, even though the output length
  // here is one byte shorter than usual.
  EXPECT_TRUE(Send(layer, h, win::SMART_SEND_DRIVE_COMMAND, ModuleCommand(Enable, 0), enable, kOutLength - 1));
  EXPECT_EQ(enable.bytes[4], 0);
  EXPECT_TRUE(enable.Untouched(16));
}

TEST_F(DeviceLayerTest, RefusedRequestsReachNoDrive) {
  using enum gate::SmartExchange;
  seam.nodesToDevNull = true;
  // Drive 0 is an image and drive 1 is a node sent to /dev/null, so every refusal is checked on
  // both kinds of drive.
  ScopedDriveMap map(kWdc + ":/dev/fake-disk");
  devices::LinuxDeviceLayer layer(SeamOptions());
  struct Case {
    const char* what;
    win::DWORD code;
    Block command;
    win::DWORD inLength = kInLength;
    win::DWORD outLength = kOutLength;
  };
  // Each case must fail with EINVAL and change nothing. The short output of 527 is one byte less
  // than the 528 bytes a header plus sector needs.
  const std::vector<Case> cases = {
      {"storage query", 0x002D1400, ModuleCommand(Identify, 0)},
      {"SMART READ LOG", win::SMART_RCV_DRIVE_DATA, Command(512, 0xD5, 0x4F, 0xC2, win::ATA_SMART)},
      {"SMART WRITE LOG", win::SMART_SEND_DRIVE_COMMAND, Command(0, 0xD6, 0x4F, 0xC2, win::ATA_SMART)},
      {"SMART DISABLE", win::SMART_SEND_DRIVE_COMMAND, Command(0, 0xD9, 0x4F, 0xC2, win::ATA_SMART)},
      {"IDENTIFY PACKET", win::SMART_RCV_DRIVE_DATA, Command(512, 0, 0, 0, 0xA1)},
      {"WRITE SECTORS", win::SMART_SEND_DRIVE_COMMAND, Command(0, 0, 0, 0, 0x30)},
      {"read sent as a send", win::SMART_SEND_DRIVE_COMMAND, ModuleCommand(ReadData, 0)},
      {"enable sent as a read", win::SMART_RCV_DRIVE_DATA, ModuleCommand(Enable, 0)},
      {"SMART without its key", win::SMART_RCV_DRIVE_DATA, Command(512, win::SMART_READ_DATA, 0, 0, win::ATA_SMART)},
      {"short input", win::SMART_RCV_DRIVE_DATA, ModuleCommand(Identify, 0), 31},
      {"short output", win::SMART_RCV_DRIVE_DATA, ModuleCommand(Identify, 0), kInLength, 527},
  };
  for (unsigned drive : {0u, 1u}) {
    const win::HANDLE h = OpenDrive(layer, drive);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " on drive " + std::to_string(drive));
      Reply reply;
      win::SetLastError(0);
      // 77 is a marker value; it must survive, which shows that a refused call sets no byte count.
      win::DWORD returned = 77;
      EXPECT_FALSE(
          layer.DeviceIoControl(h, c.code, &c.command, c.inLength, reply.bytes.data(), c.outLength, &returned));
      EXPECT_EQ(win::GetLastError(), static_cast<win::DWORD>(EINVAL));
      EXPECT_TRUE(reply.Untouched());  // RunExchange writes a header; nothing ran
      EXPECT_EQ(returned, 77u);
    }
  }
}

// The layer reports the NT family, so the module never asks for the Windows 95
// family's SMART device; its name opens nothing here. (The module's use of
// that device, a drive per bDriveNumber, is tested on the fake layer.)
TEST_F(DeviceLayerTest, TheSmartDeviceOfTheWindows95FamilyOpensNothing) {
  // The map has a drive, so the ENOENT below comes from the name itself and not from an empty map.
  ScopedDriveMap map(kWdc);
  devices::LinuxDeviceLayer layer;
  win::SetLastError(0);
  EXPECT_EQ(OpenSmartVsd(layer), win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), static_cast<win::DWORD>(ENOENT));
  // No handle was handed out: the first would have been kFirstHandle.
  EXPECT_FALSE(layer.CloseHandle(devices::LinuxDeviceLayer::kFirstHandle));
}

TEST_F(DeviceLayerTest, MalformedImagesFailTheirOpenWithOneLinePerContent) {
  const std::string bad = dir / "bad.json";
  nlohmann::json doc = nlohmann::json::parse(corva_test::ReadFile(kWdc));
  // One character more than the IDENTIFY model field holds. Drive 1 fails, and drive 0 reads as
  // usual.
  doc["model_name"] = std::string(41, 'M');
  WriteFile(bad, doc.dump());
  ScopedDriveMap map(kWdc + ":" + bad);
  devices::LinuxDeviceLayer layer;
  win::ScopedDeviceLayer scoped(layer);

  corva_test::RecordedFaults faults;
  // Three full module refreshes produce one line, so a fault is reported once per file content.
  for (int refresh = 0; refresh < 3; ++refresh) smart_drv::ReadSmartData();
  auto lines = faults.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], corva_test::Prefix() + bad +
                          ": malformed drive image: model_name holds 41 characters; its IDENTIFY field holds 40");
  EXPECT_NE(smart_drv::DriveHandles[0], win::INVALID_HANDLE_VALUE);  // the other drive reads as usual
  EXPECT_EQ(smart_drv::DriveHandles[1], win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenDrive(layer, 1), win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), static_cast<win::DWORD>(images::kMalformedImageError));

  // New content, new fault: reported again, once.
  doc["model_name"] = "M";
  doc["serial_number"] = std::string(25, 'S');
  WriteFile(bad, doc.dump());
  // Discards any lines written while the file was rewritten, so the next count sees only the new
  // refreshes.
  faults.Take();
  for (int refresh = 0; refresh < 2; ++refresh) smart_drv::ReadSmartData();
  lines = faults.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("serial_number holds 25"), std::string::npos) << lines[0];

  // Mended: the drive opens at the next refresh.
  doc["serial_number"] = "S";
  WriteFile(bad, doc.dump());
  // After the file is mended, the next refresh reopens the drive without any reset of the layer.
  smart_drv::ReadSmartData();
  EXPECT_NE(smart_drv::DriveHandles[1], win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(Model(1), "M");
}

TEST_F(DeviceLayerTest, EachKindOfBrokenImageFailsOnlyItsOwnDrive) {
  const std::string whole = corva_test::ReadFile(kWdc);
  struct Case {
    const char* name;
    std::string bytes;
    const char* fault;
  };
  // Sizes and texts that are each wrong in a different way. Each case must fail only drive 0, with
  // kMalformedImageError and one line naming both the file and its fault.
  const std::vector<Case> cases = {
      {"short.bin", std::string(1535, '\0'), "holds 1535 bytes"},
      {"long.bin", std::string(1537, '\0'), "holds 1537 bytes"},
      {"cut.json", whole.substr(0, whole.size() / 3), "truncated"},
      {"text.json", "drive: WDC", "not valid JSON"},
      {"list.json", "[]", "not a JSON object"},
      {"empty.json", "", "empty file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / c.name, c.bytes);
    ScopedDriveMap map(dir / c.name + ":" + kWdc);
    devices::LinuxDeviceLayer layer;
    corva_test::RecordedFaults faults;
    EXPECT_EQ(OpenDrive(layer, 0), win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), static_cast<win::DWORD>(images::kMalformedImageError));
    EXPECT_EQ(OpenDrive(layer, 0), win::INVALID_HANDLE_VALUE);
    EXPECT_NE(OpenDrive(layer, 1), win::INVALID_HANDLE_VALUE);
    const auto lines = faults.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.name), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.fault), std::string::npos) << lines[0];
  }
}

TEST_F(DeviceLayerTest, AnImageIsReadOncePerFileContent) {
  const std::string path = dir / "drive.json";
  nlohmann::json doc = nlohmann::json::parse(corva_test::ReadFile(kToshiba));
  WriteFile(path, doc.dump());
  ScopedDriveMap map(path);
  devices::LinuxDeviceLayer layer(SeamOptions());
  win::ScopedDeviceLayer scoped(layer);

  for (int refresh = 0; refresh < 3; ++refresh) smart_drv::ReadSmartData();
  // Three refreshes open the file only once, because the layer keeps the image while the file's
  // content is unchanged.
  EXPECT_EQ(seam.CountOf(path), 1);
  EXPECT_EQ(Model(0), "MG09ACA16TE          03LC279D7B74223LEN");

  doc["model_name"] = "Changed";
  WriteFile(path, doc.dump());
  smart_drv::ReadSmartData();
  smart_drv::ReadSmartData();
  // The change causes exactly one more open, and the next refresh reuses the new content.
  EXPECT_EQ(seam.CountOf(path), 2);
  EXPECT_EQ(Model(0), "Changed");
}

TEST_F(DeviceLayerTest, ReportsTheNtFamily) {
  win::OSVERSIONINFOW info{};
  devices::LinuxDeviceLayer().GetVersion(info);
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwPlatformId, win::VER_PLATFORM_WIN32_NT);
  // Major version 10 on the NT platform is classified as Other.
  EXPECT_EQ(smart_drv::ClassifyVersion(info.dwMajorVersion, info.dwMinorVersion, info.dwPlatformId),
            smart_drv::OsKind::Other);
}

}  // namespace
