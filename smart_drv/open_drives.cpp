// Opening and probing the four drive slots, and the drive identity records.
#include <cstring>

#include "common/little_endian.h"
#include "smart_drv/smart_command.h"
#include "smart_drv/smart_drv.h"
#include "win/device_names.h"
#include "win/win_device.h"

namespace smart_drv {

using namespace win;

// Only the major version, and for 4.x the minor, decide. 4.0 splits on the platform id: with
// VER_PLATFORM_WIN32_NT it gives WindowsNT4, with any other id Windows95. 5.1, 6.0 and every other
// unlisted pair give Other.
OsKind ClassifyVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t platformId) {
  switch (major) {
    case 3:
      return OsKind::WindowsNT3;
    case 4:
      switch (minor) {
        case 0:
          return platformId == VER_PLATFORM_WIN32_NT ? OsKind::WindowsNT4 : OsKind::Windows95;
        case 10:
          return OsKind::Windows98;
        case 90:
          return OsKind::WindowsMe;
        default:
          return OsKind::Other;
      }
    case 5:
      return minor == 0 ? OsKind::Windows2000 : OsKind::Other;
    default:
      return OsKind::Other;
  }
}

// An odd last byte stays in place: with count 5 the loop swaps pairs 0-1 and 2-3, then stops at i
// = 4 because 4 + 1 < 5 fails.
void SwapWordBytes(BYTE* bytes, std::size_t count) {
  for (std::size_t i = 0; i + 1 < count; i += 2) {
    const BYTE first = bytes[i];
    bytes[i] = bytes[i + 1];
    bytes[i + 1] = first;
  }
}

namespace detail {

void PrepareCommand(int slot, const Registers& r) {
  SENDCMDINPARAMS& p = CommandBlock.Params;
  p.cBufferSize.set(r.bufferSize);
  p.irDriveRegs.bFeaturesReg = r.features;
  p.irDriveRegs.bSectorCountReg = r.sectorCount;
  p.irDriveRegs.bSectorNumberReg = r.sectorNumber;
  p.irDriveRegs.bCylLowReg = r.cylLow;
  p.irDriveRegs.bCylHighReg = r.cylHigh;
  // The shift binds tighter than the OR, so slots 1 and 3 give 0xB0, and slots 0 and 2 give 0xA0.
  p.irDriveRegs.bDriveHeadReg = static_cast<BYTE>(0xA0 | (slot & 1) << 4);  // odd slot: slave
  p.irDriveRegs.bCommandReg = r.command;
  p.bDriveNumber = static_cast<BYTE>(slot);
}

}  // namespace detail

namespace {

using namespace detail;

enum class Trim { End, None, Start };

constexpr std::size_t kLongestField = 40;

// An ATA text field as the record keeps it: bytes up to the first zero, one blank
// appended, byte pairs swapped into reading order, bytes 0x80-0xFF as U+0080-U+00FF.
void SetIdentityText(std::u16string& text, const BYTE* field, std::size_t size, Trim trim) {
  // The buffer holds the longest field plus the appended blank, so size must not exceed
  // kLongestField.
  BYTE bytes[kLongestField + 1];
  std::size_t length = 0;
  while (length < size && field[length] != 0) {
    bytes[length] = field[length];
    ++length;
  }
  bytes[length++] = ' ';
  // Example: the bytes 'T','S','2','3' and then a zero give length 5 with the blank, which read as
  // 'S','T','3','2',' '; the blank has no partner, so it stays last.
  SwapWordBytes(bytes, length);

  text.reserve(kLongestField + 1);  // keeps later refreshes from allocating
  text.clear();
  for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char16_t>(bytes[i]));

  // End trimming keeps exactly one trailing blank, so "AB  " becomes "AB ". Start trimming removes
  // every leading blank, so an all-blank field ends up empty.
  if (trim == Trim::End) {
    while (text.size() >= 2 && text[text.size() - 2] == u' ') text.pop_back();
  } else if (trim == Trim::Start) {
    std::size_t blanks = 0;
    while (blanks < text.size() && text[blanks] == u' ') ++blanks;
    text.erase(0, blanks);
  }
}

// The copy starts at reply byte 18 while the sector starts at 16, so each offset here is the
// sector offset minus 2.
void FillDriveInfo(THDDInfo& info, const BYTE* copy) {
  info.Capacity = 0;
  info.LBAMode = 28;
  const auto sectors28 = static_cast<std::uint32_t>(common::ReadLe(copy + 118, 4));
  // When all 28 low bits are set, the capacity comes from the 6-byte count instead. Otherwise the
  // 4-byte value is used and LBAMode stays 28.
  if (sectors28 == 0x0FFFFFFF) {
    info.Capacity = static_cast<std::int64_t>(common::ReadLe(copy + 198, 6));
    info.LBAMode = 48;
  } else {
    info.Capacity = sectors28;
  }
  SetIdentityText(info.Model, copy + 52, 40, Trim::End);
  SetIdentityText(info.Firmware, copy + 44, 8, Trim::None);
  SetIdentityText(info.Serial, copy + 18, 20, Trim::Start);
  // The stored 16-bit value is halved, so 1024 gives 512.
  info.BufferSize = static_cast<std::int32_t>(common::ReadLe(copy + 40, 2) >> 1);
}

HANDLE OpenSlot(int slot, OsKind kind) {
  // On these kinds every slot opens the same name, and this branch ignores the slot. Slots then
  // differ only by the bDriveNumber that PrepareCommand writes.
  if (kind == OsKind::Windows95 || kind == OsKind::Windows98 || kind == OsKind::WindowsMe)
    return CreateFileW(kSmartVsd.data(), 0, 0, nullptr, CREATE_NEW, 0, 0);
  const DriveDeviceName name(kPhysicalDrive, slot);
  return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, 0);
}

}  // namespace

void OpenDrives() {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    version.dwPlatformId = 0;
    GetVersionExW(&version);
    const OsKind kind = ClassifyVersion(version.dwMajorVersion, version.dwMinorVersion, version.dwPlatformId);

    // A failed open stores INVALID_HANDLE_VALUE, and ReadSmartData uses that value to skip the
    // slot.
    DriveHandles[slot] = OpenSlot(slot, kind);
    const HANDLE handle = DriveHandles[slot];
    if (handle == INVALID_HANDLE_VALUE) continue;

    DWORD returned = 0;
    // The slot's SmartReplies entry is the scratch area for all three exchanges, so each result is
    // copied out before the next exchange overwrites it.
    BYTE* reply = ReplyBytes(slot);
    DeviceIoControl(handle, SMART_GET_VERSION, nullptr, 0, &VersionReply, sizeof VersionReply, &returned, nullptr);

    // The block is zeroed per slot. PrepareCommand rewrites only the size, the registers and the
    // drive number, so every other byte stays zero.
    std::memset(&CommandBlock, 0, sizeof CommandBlock);
    PrepareCommand(slot, kEnable);
    DeviceIoControl(handle, SMART_SEND_DRIVE_COMMAND, &CommandBlock, kCommandInLength, reply, kEnableOutLength,
                    &returned, nullptr);

    PrepareCommand(slot, kIdentify);
    DeviceIoControl(handle, SMART_RCV_DRIVE_DATA, &CommandBlock, kCommandInLength, reply, kReadOutLength, &returned,
                    nullptr);
    std::memcpy(IdentifyCopies[slot], reply + 18, kIdentifyCopySize);

    PrepareCommand(slot, kReadThresholds);
    DeviceIoControl(handle, SMART_RCV_DRIVE_DATA, &CommandBlock, kCommandInLength, reply, kReadOutLength, &returned,
                    nullptr);
    // 3072 bytes from offset 18 run exactly to the end of the 3090-byte area, which covers all 256
    // twelve-byte entries.
    std::memcpy(ThresholdCopies[slot], reply + 18, kThresholdCopySize);

    FillDriveInfo(DriveInfo[slot], IdentifyCopies[slot]);
  }
}

}  // namespace smart_drv
