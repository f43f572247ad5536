// The SMART pass-through records and control codes of the disk driver interface,
// byte for byte. The module builds its fixed tables from them; the device layer
// reads commands and writes replies through them.
#pragma once

#include <cstddef>

#include "win/win_types.h"

namespace win {

inline constexpr DWORD SMART_GET_VERSION = 0x00074080;
inline constexpr DWORD SMART_SEND_DRIVE_COMMAND = 0x0007C084;
inline constexpr DWORD SMART_RCV_DRIVE_DATA = 0x0007C088;

// ATA registers of one command, in the order the drive takes them.
struct IDEREGS {
  BYTE bFeaturesReg;
  BYTE bSectorCountReg;
  BYTE bSectorNumberReg;
  BYTE bCylLowReg;
  BYTE bCylHighReg;
  BYTE bDriveHeadReg;
  BYTE bCommandReg;
  BYTE bReserved;
};
static_assert(sizeof(IDEREGS) == 8);

// Head of a command block; the command's data area follows it.
struct SENDCMDINPARAMS {
  LeU32 cBufferSize;
  IDEREGS irDriveRegs;
  BYTE bDriveNumber;
  BYTE bReserved[3];
  LeU32 dwReserved[4];
};
static_assert(sizeof(SENDCMDINPARAMS) == 32);
static_assert(offsetof(SENDCMDINPARAMS, irDriveRegs) == 4);
static_assert(offsetof(SENDCMDINPARAMS, bDriveNumber) == 12);
static_assert(offsetof(SENDCMDINPARAMS, dwReserved) == 16);

struct DRIVERSTATUS {
  BYTE bDriverError;  // 0, or SMART_IDE_ERROR when the drive failed the command
  BYTE bIDEError;     // the drive's error register
  BYTE bReserved[2];  // the layer puts the drive's status register in bReserved[0]
  LeU32 dwReserved[2];
};
static_assert(sizeof(DRIVERSTATUS) == 12);

// Head of a reply; a read's 512-byte sector follows it at offset 16.
struct SENDCMDOUTPARAMS {
  LeU32 cBufferSize;
  DRIVERSTATUS DriverStatus;
};
static_assert(sizeof(SENDCMDOUTPARAMS) == 16);
static_assert(offsetof(SENDCMDOUTPARAMS, DriverStatus) == 4);

struct GETVERSIONINPARAMS {
  BYTE bVersion;
  BYTE bRevision;
  BYTE bReserved;
  BYTE bIDEDeviceMap;
  LeU32 fCapabilities;
  LeU32 dwReserved[4];
};
static_assert(sizeof(GETVERSIONINPARAMS) == 24);
static_assert(offsetof(GETVERSIONINPARAMS, fCapabilities) == 4);

inline constexpr BYTE SMART_IDE_ERROR = 1;
inline constexpr DWORD CAP_ATA_ID_CMD = 1;
inline constexpr DWORD CAP_SMART_CMD = 4;

// ATA command and SMART feature values of the five exchanges.
inline constexpr BYTE ATA_IDENTIFY_DEVICE = 0xEC;
inline constexpr BYTE ATA_SMART = 0xB0;
inline constexpr BYTE SMART_READ_DATA = 0xD0;
inline constexpr BYTE SMART_READ_THRESHOLDS = 0xD1;
inline constexpr BYTE SMART_ENABLE_OPERATIONS = 0xD8;
inline constexpr BYTE SMART_CYL_LOW = 0x4F;
inline constexpr BYTE SMART_CYL_HIGH = 0xC2;

inline constexpr std::size_t kSectorSize = 512;
inline constexpr std::size_t kReplySectorOffset = sizeof(SENDCMDOUTPARAMS);

}  // namespace win
