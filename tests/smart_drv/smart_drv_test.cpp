// The SMART module against a fake device layer: what it sends, in which order,
// and what it makes of the replies.
#include "smart_drv/smart_drv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fake_device_layer.h"
#include "tests/support/sectors.h"

namespace {

using namespace smart_drv;
using corva_test::Call;
using corva_test::FakeDeviceLayer;
using corva_test::PhysicalDrive;

// Views a reply area as raw bytes, so tests can scan or compare all of it, header included.
win::BYTE* Bytes(TReplyArea& area) { return reinterpret_cast<win::BYTE*>(&area); }

// Every table back to its process-start state, so tests do not see each other.
class SmartDrvTest : public ::testing::Test {
 protected:
  // The module keeps its tables in globals that outlive each test. Every test therefore starts by
  // zeroing the handles, command block, replies, copies and counts, and by resetting each
  // DriveInfo record.
  void SetUp() override {
    std::fill(std::begin(DriveHandles), std::end(DriveHandles), 0);
    std::memset(&CommandBlock, 0, sizeof CommandBlock);
    std::memset(&VersionReply, 0, sizeof VersionReply);
    std::memset(SmartReplies, 0, sizeof SmartReplies);
    std::memset(IdentifyCopies, 0, sizeof IdentifyCopies);
    std::memset(ThresholdCopies, 0, sizeof ThresholdCopies);
    std::fill(std::begin(AttributeCounts), std::end(AttributeCounts), 0);
    for (THDDInfo& info : DriveInfo) info = THDDInfo{};
  }

  // Installs a drive in `slot` with a known identity (capacity 1000), two attributes and their
  // thresholds. Attribute 194 has raw byte 38, which Temperature reports. The returned reference
  // lets a test change any sector or flag before refreshing.
  corva_test::FakeDrive& AddDrive(int slot) {
    corva_test::FakeDrive& d = layer.drives[slot];
    d.identify = corva_test::IdentifySector("CORVA TEST DRIVE", "SN0001", "FW1", 1000);
    d.data = corva_test::DataSector({{1, 100, 0x11}, {194, 100, 38}});
    d.thresholds = corva_test::ThresholdSector({{1, 6}, {194, 0}});
    return d;
  }

  // layer is declared before scoped, so the fake exists before it is installed and is uninstalled
  // before it is destroyed.
  FakeDeviceLayer layer;
  win::ScopedDeviceLayer scoped{layer};
};

// --- What goes out --------------------------------------------------------

// A SMART read unless the exchange says otherwise.
struct Exchange {
  const char* name;
  // The defaults are those of a SMART read: the receive code, a 3090-byte reply (the size of
  // TReplyArea), a 512-byte buffer and the SMART cylinder signature. Each constant below overrides
  // only what differs.
  win::DWORD code = win::SMART_RCV_DRIVE_DATA;
  win::DWORD outLength = 3090;
  win::DWORD bufferSize = 512;
  win::BYTE features = 0, sectorCount = 1, sectorNumber = 1, cylLow = 0x4F, cylHigh = 0xC2, command = 0xB0;
};

// ENABLE is the one exchange sent with the send-command code. It moves no sector, so its buffer
// size is 0 and its reply length is 3089.
constexpr Exchange kEnable{
    .name = "ENABLE", .code = win::SMART_SEND_DRIVE_COMMAND, .outLength = 3089, .bufferSize = 0, .features = 0xD8};
// IDENTIFY is a plain ATA command, so the cylinder registers carry zero instead of the SMART
// signature.
constexpr Exchange kIdentify{.name = "IDENTIFY", .cylLow = 0x00, .cylHigh = 0x00, .command = 0xEC};
constexpr Exchange kThresholds{.name = "READ THRESHOLDS", .features = 0xD1};
constexpr Exchange kReadData{.name = "READ DATA", .features = 0xD0};

// Checks a command call byte by byte. The block is always 8229 bytes. Bytes 0 to 3 hold the
// little-endian buffer size, 4 to 10 the seven registers, 11 a zero, and 12 the drive number,
// which is the slot. Every byte from 13 on must be zero. The drive/head register is 0xA0 for an
// even slot and 0xB0 for an odd one, so slot 3 gives 0xB0.
void ExpectCommand(const Call& call, const Exchange& x, int slot, win::HANDLE handle) {
  SCOPED_TRACE(std::string(x.name) + " slot " + std::to_string(slot));
  ASSERT_EQ(call.kind, Call::Ioctl);
  EXPECT_EQ(call.handle, handle);
  EXPECT_EQ(call.code, x.code);
  EXPECT_EQ(call.inLength, 8229u);
  EXPECT_EQ(call.outLength, x.outLength);
  EXPECT_EQ(call.slotOfReply, slot);
  ASSERT_EQ(call.sent.size(), 8229u);
  const std::vector<win::BYTE>& b = call.sent;
  // The top byte is widened before the shift, so a byte of 0x80 or more is not shifted into the
  // sign bit of an int.
  const win::DWORD bufferSize = b[0] | b[1] << 8 | b[2] << 16 | static_cast<win::DWORD>(b[3]) << 24;
  EXPECT_EQ(bufferSize, x.bufferSize);
  const std::vector<win::BYTE> registers(b.begin() + 4, b.begin() + 11);
  const win::BYTE driveHead = slot % 2 ? 0xB0 : 0xA0;
  EXPECT_EQ(registers, (std::vector<win::BYTE>{x.features, x.sectorCount, x.sectorNumber, x.cylLow, x.cylHigh,
                                               driveHead, x.command}));
  EXPECT_EQ(b[11], 0);
  EXPECT_EQ(b[12], slot);
  EXPECT_TRUE(std::all_of(b.begin() + 13, b.end(), [](win::BYTE v) { return v == 0; }))
      << "offsets 13 to 8228 must be zero";
}

// A refresh runs in two passes. First, per slot: version query, open, GET VERSION, ENABLE,
// IDENTIFY and READ THRESHOLDS. Then READ DATA for slots 0 to 3, then four closes, and nothing
// else.
TEST_F(SmartDrvTest, RefreshSendsTheFiveExchangesOfEverySlotInOrder) {
  for (int slot = 0; slot < 4; ++slot) AddDrive(slot);
  // Leftovers in the block must not reach a drive: the block is cleared per slot.
  std::memset(CommandBlock.bBuffer, 0x5A, sizeof CommandBlock.bBuffer);
  // A reserved byte of the head is dirtied too; it lies among the bytes from 13 on that
  // ExpectCommand requires to be zero.
  CommandBlock.Params.bReserved[1] = 0x77;

  ReadSmartData();

  std::vector<Call> calls = layer.calls;
  std::size_t at = 0;
  win::HANDLE handles[4];
  for (int slot = 0; slot < 4; ++slot) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    const Call& getVersion = calls.at(at++);
    ASSERT_EQ(getVersion.kind, Call::Version);
    // 276 is the size of OSVERSIONINFOW, which the module must set before each query.
    EXPECT_EQ(getVersion.versionSize, 276u);
    EXPECT_EQ(getVersion.versionPlatformId, 0u) << "the platform id is cleared before every call";
    const Call& open = calls.at(at++);
    ASSERT_EQ(open.kind, Call::Open);
    EXPECT_EQ(open.name, PhysicalDrive(slot));
    EXPECT_EQ(open.access, win::GENERIC_READ | win::GENERIC_WRITE);
    EXPECT_EQ(open.share, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
    EXPECT_EQ(open.disposition, win::OPEN_EXISTING);
    EXPECT_EQ(open.flags, 0u);
    handles[slot] = open.handle;
    EXPECT_EQ(DriveHandles[slot], open.handle);

    // GET VERSION sends no block and expects a 24-byte reply, the size of GETVERSIONINPARAMS.
    const Call& version = calls.at(at++);
    EXPECT_EQ(version.code, win::SMART_GET_VERSION);
    EXPECT_EQ(version.handle, handles[slot]) << "GET VERSION goes to the slot's own handle";
    EXPECT_EQ(version.inLength, 0u);
    EXPECT_EQ(version.outLength, 24u);
    ExpectCommand(calls.at(at++), kEnable, slot, handles[slot]);
    ExpectCommand(calls.at(at++), kIdentify, slot, handles[slot]);
    ExpectCommand(calls.at(at++), kThresholds, slot, handles[slot]);
  }
  // READ DATA is sent only after every slot has been through its open pass.
  for (int slot = 0; slot < 4; ++slot) ExpectCommand(calls.at(at++), kReadData, slot, handles[slot]);
  for (int slot = 0; slot < 4; ++slot) {
    ASSERT_EQ(calls.at(at).kind, Call::Close);
    EXPECT_EQ(calls.at(at++).handle, handles[slot]);
  }
  EXPECT_EQ(at, calls.size());
  EXPECT_TRUE(layer.open.empty()) << "every handle is closed at the end of a refresh";
  // The fake answers GET VERSION with gate::AtaVersionReply(1), so a 1 here shows the reply
  // reached VersionReply.
  EXPECT_EQ(VersionReply.bVersion, 1) << "GET VERSION wrote the one version reply";
}

// With a drive only in slot 3, exactly five ioctls reach a device: GET VERSION, ENABLE, IDENTIFY,
// THRESHOLDS and READ DATA. Slots that fail to open must keep their reply areas byte for byte,
// here filled with 0x40 plus the slot, and their counts, here the 7 of slot 1.
TEST_F(SmartDrvTest, OnlyADriveInSlotThreeIsReadAndTheOtherAreasKeepTheirContent) {
  AddDrive(3);
  for (int slot = 0; slot < 3; ++slot) std::memset(&SmartReplies[slot], 0x40 + slot, sizeof(TReplyArea));
  AttributeCounts[1] = 7;

  ReadSmartData();

  std::vector<Call> ioctls = layer.CallsOf(Call::Ioctl);
  ASSERT_EQ(ioctls.size(), 5u);
  ExpectCommand(ioctls.back(), kReadData, 3, DriveHandles[3]);
  for (int slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(DriveHandles[slot], win::INVALID_HANDLE_VALUE);
    const win::BYTE* area = Bytes(SmartReplies[slot]);
    EXPECT_TRUE(std::all_of(area, area + sizeof(TReplyArea), [&](win::BYTE v) { return v == 0x40 + slot; }));
  }
  EXPECT_EQ(AttributeCounts[1], 7);
  // Slot 3's data sector from AddDrive holds two attributes, ids 1 and 194, so its count is 2.
  EXPECT_EQ(AttributeCounts[3], 2);
  // CloseDrives is handed every slot's value, INVALID_HANDLE_VALUE included.
  std::vector<Call> closes = layer.CallsOf(Call::Close);
  ASSERT_EQ(closes.size(), 4u);
  for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(closes[slot].handle, DriveHandles[slot]);
}

// A refresh first finds the drive, then the drive vanishes. The next refresh must mark the handle
// invalid but leave the reply, both copies, the count and the identity record as they were.
TEST_F(SmartDrvTest, ASlotThatOpenedOnceAndNotAgainKeepsItsDataButLosesItsHandle) {
  AddDrive(1);
  ReadSmartData();
  const win::HANDLE first = DriveHandles[1];
  ASSERT_NE(first, win::INVALID_HANDLE_VALUE);
  ASSERT_EQ(Temperature(SmartReplies[1]), 38);
  std::vector<win::BYTE> before(Bytes(SmartReplies[1]), Bytes(SmartReplies[1]) + sizeof(TReplyArea));
  const std::vector<win::BYTE> identifyBefore(std::begin(IdentifyCopies[1]), std::end(IdentifyCopies[1]));
  const std::vector<win::BYTE> thresholdsBefore(std::begin(ThresholdCopies[1]), std::end(ThresholdCopies[1]));
  // The copies start at sector byte 2, so copy byte 19 is sector byte 21. The serial "SN0001" is
  // stored byte-swapped from byte 20, which puts 'S' at byte 21.
  ASSERT_EQ(identifyBefore[18 + 1], 'S') << "the copies hold the drive's data";

  layer.drives.clear();
  layer.calls.clear();
  ReadSmartData();

  EXPECT_EQ(DriveHandles[1], win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::vector<win::BYTE>(Bytes(SmartReplies[1]), Bytes(SmartReplies[1]) + sizeof(TReplyArea)), before);
  EXPECT_EQ(AttributeCounts[1], 2);
  EXPECT_EQ(0, std::memcmp(IdentifyCopies[1], identifyBefore.data(), sizeof IdentifyCopies[1]));
  EXPECT_EQ(0, std::memcmp(ThresholdCopies[1], thresholdsBefore.data(), sizeof ThresholdCopies[1]));
  EXPECT_EQ(DriveInfo[1].Model, u"CORVA TEST DRIVE ");
  EXPECT_EQ(DriveInfo[1].Firmware, u"FW1      ");
  // The 20-byte serial field keeps "SN0001" with its 14 padding blanks and gets one blank
  // appended: 6 + 15 = 21 characters.
  EXPECT_EQ(DriveInfo[1].Serial, u"SN0001               ");
  EXPECT_EQ(DriveInfo[1].LBAMode, 28);
  EXPECT_EQ(DriveInfo[1].Capacity, 1000);
  EXPECT_EQ(DriveInfo[1].BufferSize, 0);
  // The first refresh closed its handles, so none may reappear in the second refresh's calls.
  for (const Call& c : layer.calls) EXPECT_NE(c.handle, first) << "a closed handle is never used again";
}

// --- Replies, copies and counts -------------------------------------------

TEST_F(SmartDrvTest, ReadsKeepBytesBeyondTheSectorUntilReadDataClearsTheArea) {
  // OpenDrives runs only the open pass. IDENTIFY and READ THRESHOLDS each write the 16-byte head
  // and one 512-byte sector, ending at byte 527, so bytes 528 onward keep the 0xEE fill. Only READ
  // DATA, in a full refresh, clears the area first.
  AddDrive(0);
  std::memset(&SmartReplies[0], 0xEE, sizeof(TReplyArea));

  OpenDrives();

  const win::BYTE* area = Bytes(SmartReplies[0]);
  EXPECT_TRUE(std::all_of(area + 528, area + 3090, [](win::BYTE v) { return v == 0xEE; }))
      << "IDENTIFY and READ THRESHOLDS write nothing beyond offset 527";
  const corva_test::Sector& thresholds = layer.drives[0].thresholds;
  // The threshold copy is 3072 bytes taken from sector byte 2 on: 510 sector bytes, then 2562
  // stale area bytes.
  EXPECT_EQ(0, std::memcmp(ThresholdCopies[0], thresholds.data() + 2, 510));
  EXPECT_TRUE(std::all_of(ThresholdCopies[0] + 510, ThresholdCopies[0] + 3072, [](win::BYTE v) { return v == 0xEE; }))
      << "the threshold copy carries the stale 2562 bytes";
  const corva_test::Sector& identify = layer.drives[0].identify;
  EXPECT_EQ(0, std::memcmp(IdentifyCopies[0], identify.data() + 2, 332));
  CloseDrives();

  ReadSmartData();
  EXPECT_TRUE(std::all_of(area + 528, area + 3090, [](win::BYTE v) { return v == 0; }));
  EXPECT_EQ(SmartReplies[0].Head.cBufferSize.get(), 512u);
  // READ DATA's sector starts at area offset 16, behind the head.
  EXPECT_EQ(0, std::memcmp(area + 16, layer.drives[0].data.data(), 512));
}

// failReads makes every data-carrying exchange fail. After READ DATA the bytes from 16 on must be
// zero and both derived values 0, although the count started at 9 and the area held 0xEE. Only
// bytes from 16 on are checked; the next test covers the head.
TEST_F(SmartDrvTest, AFailedReadDataLeavesAnEmptyAreaWithCountAndTemperatureZero) {
  AddDrive(2).failReads = true;
  std::memset(&SmartReplies[2], 0xEE, sizeof(TReplyArea));
  AttributeCounts[2] = 9;

  ReadSmartData();

  const win::BYTE* area = Bytes(SmartReplies[2]);
  EXPECT_TRUE(std::all_of(area + 16, area + 3090, [](win::BYTE v) { return v == 0; }));
  EXPECT_EQ(AttributeCounts[2], 0);
  EXPECT_EQ(Temperature(SmartReplies[2]), 0);
  // The identify copy was taken from whatever the area held: the stale bytes.
  EXPECT_TRUE(std::all_of(IdentifyCopies[2], IdentifyCopies[2] + 332, [](win::BYTE v) { return v == 0xEE; }));
}

// silentReads makes the fake return FALSE before writing anything. The area therefore shows only
// the clearing the module did before READ DATA.
TEST_F(SmartDrvTest, AReadDataThatWritesNothingLeavesTheWholeAreaZero) {
  AddDrive(2).silentReads = true;
  std::memset(&SmartReplies[2], 0xEE, sizeof(TReplyArea));

  ReadSmartData();

  const win::BYTE* area = Bytes(SmartReplies[2]);
  EXPECT_TRUE(std::all_of(area, area + sizeof(TReplyArea), [](win::BYTE v) { return v == 0; }))
      << "all 3090 bytes are cleared before READ DATA, the header included";
  EXPECT_EQ(AttributeCounts[2], 0);
}

// An entry is 12 bytes after a 2-byte lead, so entry i's id is sector byte 2 + 12·i. Counting
// stops at the first id of 0. In the gap case, 18 ids of 5 and then a 0 at entry 18 give 18,
// though ids of 7 follow.
TEST_F(SmartDrvTest, CountStopsAtTheFirstEmptyEntry) {
  struct Case {
    const char* name;
    std::vector<int> ids;  // entries from 0 on; the rest of the sector is zero
    int expected;
  };
  std::vector<int> full(43, 9);  // entry 42's id is sector byte 506, the last id inside the sector
  std::vector<int> gap(18, 5);
  gap.push_back(0);
  gap.insert(gap.end(), {7, 7, 7});
  // After entry 42 the next id would be sector byte 518, past the sector, in the cleared area. It
  // reads 0, so full ids give 43.
  const Case cases[] = {
      {"entry 18 empty", gap, 18},
      {"entry 0 empty", {0, 1, 2, 3}, 0},
      {"entries 0 to 42 used", full, 43},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corva_test::Sector data{};
    for (std::size_t i = 0; i < c.ids.size(); ++i) data[2 + 12 * i] = static_cast<win::BYTE>(c.ids[i]);
    // Each case reuses slot 0 and refreshes again, so the count comes from that case's sector
    // alone.
    AddDrive(0).data = data;
    ReadSmartData();
    EXPECT_EQ(AttributeCounts[0], c.expected);
  }
}

// Temperature scans all 256 entries of the area, not just those inside the sector. It returns raw
// byte 0 of the first entry whose id is 194. Raw byte 1 is set to 0x99, so a result using more
// than byte 0 would show. For example, 194 at entries 3 and 40 gives entry 3's raw byte, 4; no 194
// gives 0.
TEST(TemperatureRule, FirstEntryWithId194AnywhereAmongAll256) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> entries;  // index, id; raw byte 0 is index + 1
    int expected;
  };
  const Case cases[] = {
      {"194 at entries 3 and 40", {{3, 194}, {40, 194}}, 4},
      {"ids 0 before 194 at entry 10", {{10, 194}}, 11},
      {"194 only beyond the sector", {{200, 194}}, 201},
      {"no 194", {{0, 190}, {1, 195}}, 0},
      {"raw byte 255", {{254, 194}}, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TReplyArea area{};
    for (auto [index, id] : c.entries) {
      area.Entries[index].Id = static_cast<win::BYTE>(id);
      area.Entries[index].Raw[0] = static_cast<win::BYTE>(index + 1);
      area.Entries[index].Raw[1] = 0x99;
    }
    EXPECT_EQ(Temperature(area), c.expected);
  }
}

// --- Identification ---------------------------------------------------------

TEST_F(SmartDrvTest, IdentityRecordFollowsTheTextRule) {
  // The fields sit at identify bytes 20 to 39 (serial), 46 to 53 (firmware) and 54 to 93 (model).
  // The expected texts show the rule: the model loses trailing blanks, the serial loses leading
  // blanks, and the firmware keeps its padding. Each then gets one blank appended, except a serial
  // left empty. For example, "     WD-123" in 20 bytes leaves "WD-123" plus 9 blanks, then one
  // more.
  struct Case {
    const char* name;
    std::vector<win::BYTE> model, firmware, serial;  // raw field bytes as the drive sends them
    std::u16string wantModel, wantFirmware, wantSerial;
  };
  // Builds a field as a drive sends it: pads `s` with blanks to n bytes, then swaps each byte
  // pair.
  auto swapped = [](std::string s, std::size_t n) {
    s.resize(n, ' ');
    std::vector<win::BYTE> b(s.begin(), s.end());
    for (std::size_t i = 0; i + 1 < n; i += 2) std::swap(b[i], b[i + 1]);
    return b;
  };
  const Case cases[] = {
      {.name = "blank padded",
       .model = swapped("WDC WD800BEVT", 40),
       .firmware = swapped("04.01G04", 8),
       .serial = swapped("     WD-123", 20),
       .wantModel = u"WDC WD800BEVT ",
       .wantFirmware = u"04.01G04 ",
       .wantSerial = u"WD-123" + std::u16string(10, u' ')},
      {.name = "inner blanks kept",
       .model = swapped("MG09   X", 40),
       .firmware = swapped("F/W:1.0", 8),
       .serial = swapped("A B", 20),
       .wantModel = u"MG09   X ",
       .wantFirmware = u"F/W:1.0  ",
       .wantSerial = u"A B" + std::u16string(18, u' ')},
      // A zero byte ends the field; with an odd length the appended blank is swapped in
      // before the last character, which the model's trim then drops ("ABCD E" -> "ABCD ").
      {.name = "zero inside",
       .model = {'B', 'A', 'D', 'C', 'E', 0, 'x', 'y'},
       .firmware = {'2', '1', 0},
       .serial = {0, 'Z'},
       .wantModel = u"ABCD ",
       .wantFirmware = u"12 ",
       .wantSerial = u""},
      {.name = "all zero",
       .model = std::vector<win::BYTE>(40, 0),
       .firmware = std::vector<win::BYTE>(8, 0),
       .serial = std::vector<win::BYTE>(20, 0),
       .wantModel = u" ",
       .wantFirmware = u" ",
       .wantSerial = u""},
      {.name = "all blanks",
       .model = swapped("", 40),
       .firmware = swapped("", 8),
       .serial = swapped("", 20),
       .wantModel = u" ",
       .wantFirmware = u"         ",
       .wantSerial = u""},
      {.name = "full width without blanks",
       .model = swapped("FORTY-CHARACTER-MODEL-NUMBER-0123456789X", 40),
       .firmware = swapped("ABCDEFGH", 8),
       .serial = swapped("SERIAL-0123456789ABC", 20),
       .wantModel = u"FORTY-CHARACTER-MODEL-NUMBER-0123456789X ",
       .wantFirmware = u"ABCDEFGH ",
       .wantSerial = u"SERIAL-0123456789ABC "},
      {.name = "latin-1 bytes",
       .model = {0xE9, 'M', ' ', 0xFF},
       .firmware = {0xB0, 'C'},
       .serial = {0x80, 'S'},
       .wantModel = u"M\u00E9\u00FF ",
       .wantFirmware = u"C\u00B0 ",
       .wantSerial = u"S\u0080 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corva_test::FakeDrive& d = AddDrive(0);
    // The sector is zeroed first, so the bytes past a short field, such as the 4-byte latin-1
    // model, are zero and end the text.
    d.identify.fill(0);
    std::copy(c.serial.begin(), c.serial.end(), d.identify.begin() + 20);
    std::copy(c.firmware.begin(), c.firmware.end(), d.identify.begin() + 46);
    std::copy(c.model.begin(), c.model.end(), d.identify.begin() + 54);
    ReadSmartData();
    // Bytes of 0x80 and above become the code point of the same value; in the latin-1 case 0xE9
    // gives U+00E9.
    EXPECT_EQ(DriveInfo[0].Model, c.wantModel);
    EXPECT_EQ(DriveInfo[0].Firmware, c.wantFirmware);
    EXPECT_EQ(DriveInfo[0].Serial, c.wantSerial);
  }
}

// Words 60 to 61 (identify bytes 120 to 123) hold the 28-bit count. Only when it equals 0x0FFFFFFF
// is the 48-bit count of words 100 to 102 used, with LBAMode 48. 0x0FFFFFFE stays 28-bit even with
// a larger 48-bit value. BufferSize is word 21 halved and rounded down: 0x4001 gives 0x2000,
// 0xFFFF gives 32767, 1 gives 0.
TEST_F(SmartDrvTest, CapacityTakesThe48BitCountOnlyWhenThe28BitOneIsCapped) {
  struct Case {
    std::uint32_t words60;
    std::uint64_t words100;  // words 100 to 103
    std::uint16_t word21;    // buffer size in sectors
    int lbaMode;
    std::int64_t capacity;
    std::int32_t bufferSize;  // KiB
  };
  const Case cases[] = {
      {.words60 = 156301488,
       .words100 = 156301488,
       .word21 = 0x4001,
       .lbaMode = 28,
       .capacity = 156301488,
       .bufferSize = 0x2000},
      {.words60 = 0x0FFFFFFE,
       .words100 = 0xFFFFFFFFFFFF,
       .word21 = 512,
       .lbaMode = 28,
       .capacity = 0x0FFFFFFE,
       .bufferSize = 256},
      {.words60 = 0x0FFFFFFF,
       .words100 = 31251759104,
       .word21 = 1,
       .lbaMode = 48,
       .capacity = 31251759104,
       .bufferSize = 0},
      // word 103 is not read
      {.words60 = 0x0FFFFFFF,
       .words100 = 0x0001'FFFF'FFFF'FFFF,
       .word21 = 0xFFFF,
       .lbaMode = 48,
       .capacity = 0xFFFFFFFFFFFF,
       .bufferSize = 32767},
      {.words60 = 0x0FFFFFFF, .words100 = 0, .word21 = 0x8000, .lbaMode = 48, .capacity = 0, .bufferSize = 0x4000},
      {.words60 = 0, .words100 = 0, .word21 = 0, .lbaMode = 28, .capacity = 0, .bufferSize = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words60);
    corva_test::FakeDrive& d = AddDrive(1);
    for (int i = 0; i < 4; ++i) d.identify[120 + i] = static_cast<win::BYTE>(c.words60 >> (8 * i));
    for (int i = 0; i < 8; ++i) d.identify[200 + i] = static_cast<win::BYTE>(c.words100 >> (8 * i));
    d.identify[42] = static_cast<win::BYTE>(c.word21);
    d.identify[43] = static_cast<win::BYTE>(c.word21 >> 8);
    ReadSmartData();
    EXPECT_EQ(DriveInfo[1].LBAMode, c.lbaMode);
    EXPECT_EQ(DriveInfo[1].Capacity, c.capacity);
    EXPECT_EQ(DriveInfo[1].BufferSize, c.bufferSize);
  }
}

// SwapWordBytes swaps byte pairs within the first `count` bytes and leaves a trailing odd byte
// alone. "abcde" with 5 gives "badce"; a count of 0 or 1 changes nothing.
TEST(SwapWordBytes, SwapsWholeWordsOnly) {
  struct Case {
    std::string in;
    std::size_t count;
    std::string out;
  };
  const Case cases[] = {{"ab", 0, "ab"}, {"ab", 1, "ab"}, {"abcde", 5, "badce"}, {"abcdef", 4, "badcef"}};
  for (const Case& c : cases) {
    std::string s = c.in;
    SwapWordBytes(reinterpret_cast<win::BYTE*>(s.data()), c.count);
    EXPECT_EQ(s, c.out) << c.in << " " << c.count;
  }
}

// --- Operating-system kinds -----------------------------------------------

TEST(ClassifyVersion, MapsEveryRowOfTheVersionTable) {
  // The platform id decides only at 4.0, where 2 gives NT4 and 0 or 1 gives Windows 95. Major 3 is
  // NT3 for any minor, and 4.10 and 4.90 give 98 and Me on either platform. 5.0 is 2000, and every
  // other pair is Other.
  struct Case {
    std::uint32_t major, minor, platformId;
    OsKind kind;
  };
  const Case cases[] = {
      {3, 51, 2, OsKind::WindowsNT3}, {3, 10, 0, OsKind::WindowsNT3}, {4, 0, 2, OsKind::WindowsNT4},
      {4, 0, 1, OsKind::Windows95},   {4, 0, 0, OsKind::Windows95},   {4, 10, 1, OsKind::Windows98},
      {4, 10, 2, OsKind::Windows98},  {4, 90, 1, OsKind::WindowsMe},  {4, 90, 2, OsKind::WindowsMe},
      {4, 1, 1, OsKind::Other},       {4, 3, 1, OsKind::Other},       {5, 0, 2, OsKind::Windows2000},
      {5, 1, 2, OsKind::Other},       {6, 1, 2, OsKind::Other},       {10, 0, 2, OsKind::Other},
      {0, 0, 0, OsKind::Other},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyVersion(c.major, c.minor, c.platformId), c.kind)
        << c.major << "." << c.minor << "/" << c.platformId;
}

// The Windows 95, 98 and Me kinds open SMARTVSD for each slot, with no access, no sharing and
// CREATE_NEW. NT4, 2000 and Other open each slot's physical drive. 4.90 on platform 2 still counts
// as Me.
TEST_F(SmartDrvTest, TheWindows95FamilyOpensTheSmartDeviceForEverySlot) {
  struct Case {
    win::DWORD major, minor, platformId;
    bool smartDevice;
  };
  const Case cases[] = {{4, 0, 1, true},  {4, 10, 1, true}, {4, 90, 1, true}, {4, 90, 2, true},
                        {4, 0, 2, false}, {4, 1, 1, false}, {5, 0, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    layer.calls.clear();
    layer.version.dwMajorVersion = c.major;
    layer.version.dwMinorVersion = c.minor;
    layer.version.dwPlatformId = c.platformId;
    ReadSmartData();
    std::vector<Call> opens = layer.CallsOf(Call::Open);
    ASSERT_EQ(opens.size(), 4u);
    // One version query per slot means four for four slots.
    EXPECT_EQ(layer.CallsOf(Call::Version).size(), 4u) << "the version is read afresh for every slot";
    for (int slot = 0; slot < 4; ++slot) {
      const Call& open = opens[slot];
      if (c.smartDevice) {
        EXPECT_EQ(open.name, u"\\\\.\\SMARTVSD");
        EXPECT_EQ(open.access, 0u);
        EXPECT_EQ(open.share, 0u);
        EXPECT_EQ(open.disposition, win::CREATE_NEW);
      } else {
        EXPECT_EQ(open.name, PhysicalDrive(slot));
      }
      EXPECT_EQ(open.flags, 0u);
    }
  }
}

TEST_F(SmartDrvTest, OnTheSmartDeviceTheDriveIsChosenByDriveNumber) {
  // The first field is the structure size; 4.10 on the Windows platform classifies as Windows 98.
  // smartVsd lets the fake open SMARTVSD.
  layer.version = {276, 4, 10, 0, win::VER_PLATFORM_WIN32_WINDOWS, {}};
  layer.smartVsd = true;
  ReadSmartData();
  std::vector<Call> reads;
  for (const Call& c : layer.CallsOf(Call::Ioctl))
    if (c.code == win::SMART_RCV_DRIVE_DATA && c.sent[4] == 0xD0) reads.push_back(c);
  ASSERT_EQ(reads.size(), 4u);
  for (int slot = 0; slot < 4; ++slot) {
    // Byte 12 is the drive number and byte 9 the drive/head register; both follow the slot even
    // though every slot shares one device name.
    EXPECT_EQ(reads[slot].sent[12], slot);
    EXPECT_EQ(reads[slot].sent[9], slot % 2 ? 0xB0 : 0xA0);
  }
}

// On that family every slot opens the one SMART device, and each command
// reaches the drive its bDriveNumber names: slots 0 and 2 read their own
// drives, slots 1 and 3, with no drive behind their number, read nothing.
TEST_F(SmartDrvTest, TheSmartDeviceServesEachSlotTheDriveOfItsNumber) {
  layer.version = {276, 4, 10, 0, win::VER_PLATFORM_WIN32_WINDOWS, {}};
  layer.smartVsd = true;
  AddDrive(0).data = corva_test::DataSector({{194, 100, 27}});
  AddDrive(2).data = corva_test::DataSector({{9, 100, 1}, {194, 100, 34}});
  ReadSmartData();
  // SMARTVSD opens for every slot, whether or not a drive answers to that number.
  for (int slot = 0; slot < 4; ++slot) EXPECT_NE(DriveHandles[slot], win::INVALID_HANDLE_VALUE) << slot;
  EXPECT_EQ(Temperature(SmartReplies[0]), 27);
  EXPECT_EQ(Temperature(SmartReplies[2]), 34);
  EXPECT_EQ(AttributeCounts[2], 2);
  for (int slot : {1, 3}) {
    EXPECT_EQ(AttributeCounts[slot], 0) << slot;
    EXPECT_EQ(Temperature(SmartReplies[slot]), 0) << slot;
  }
}

}  // namespace
