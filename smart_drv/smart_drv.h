// SMART access to up to four ATA drives: the fixed process-wide tables, the
// probing and identification of each drive slot, and the refresh that reads
// every slot's SMART attribute sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "win/smart_ioctl.h"
#include "win/win_types.h"

namespace smart_drv {

using win::BYTE;
using win::HANDLE;
using win::LeU16;
using win::LeU32;

inline constexpr int kSlotCount = 4;
inline constexpr int kEntryCount = 256;
inline constexpr BYTE kTemperatureId = 194;

// The command block: the driver's SENDCMDINPARAMS head and a data area.
struct TCommandBlock {
  win::SENDCMDINPARAMS Params;
  BYTE bBuffer[8198];
};

// One attribute (or threshold) entry of a SMART sector.
struct AttributeEntry {
  BYTE Id;  // 0: empty entry
  LeU16 StatusFlags;
  BYTE Value;
  BYTE Worst;
  BYTE Raw[6];  // little-endian; Raw[0] is the temperature for id 194
  BYTE Reserved;
};

// One slot's reply area: the driver's SENDCMDOUTPARAMS head, then the sector
// read (offsets 16 to 527) seen as a revision word and 256 entries.
struct TReplyArea {
  win::SENDCMDOUTPARAMS Head;
  LeU16 Revision;
  AttributeEntry Entries[kEntryCount];
};

inline constexpr std::size_t kIdentifyCopySize = 332;
inline constexpr std::size_t kThresholdCopySize = 3072;

// The drive identity record.
struct THDDInfo {
  std::u16string Model;
  std::u16string Firmware;
  std::u16string Serial;
  std::int32_t LBAMode = 0;
  std::int64_t Capacity = 0;
  std::int32_t BufferSize = 0;
};

// The process-wide tables, indexed by drive slot 0 to 3; all zero at start.
extern HANDLE DriveHandles[kSlotCount];
extern TCommandBlock CommandBlock;
extern win::GETVERSIONINPARAMS VersionReply;
extern TReplyArea SmartReplies[kSlotCount];
extern BYTE IdentifyCopies[kSlotCount][kIdentifyCopySize];
extern BYTE ThresholdCopies[kSlotCount][kThresholdCopySize];
extern std::uint16_t AttributeCounts[kSlotCount];
extern THDDInfo DriveInfo[kSlotCount];

// Operating-system kinds; only the device opened depends on them.
enum class OsKind { WindowsNT3, WindowsNT4, Windows95, Windows98, WindowsMe, Windows2000, Other };
OsKind ClassifyVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t platformId);

// One refresh: opens and probes every slot, reads each open slot's SMART data,
// counts its entries and closes every handle.
void ReadSmartData();
void OpenDrives();
void CloseDrives();

// Swaps the two bytes of each of the first count/2 16-bit words, in place.
void SwapWordBytes(BYTE* bytes, std::size_t count);

// Raw byte 0 of the first entry with id 194, or 0 when there is none; an entry
// with id 0 does not end the search.
BYTE Temperature(const TReplyArea& area);

}  // namespace smart_drv
