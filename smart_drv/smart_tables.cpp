// The module's fixed tables. The blocks exchanged with the driver are fixed to
// the byte; every offset the module or the driver relies on is pinned here.
#include <cstddef>

#include "smart_drv/smart_drv.h"

namespace smart_drv {

// These are defined without initializers, so static zero-initialization fills them before any
// call; DriveInfo's strings are then default-constructed.
HANDLE DriveHandles[kSlotCount];
TCommandBlock CommandBlock;
win::GETVERSIONINPARAMS VersionReply;
TReplyArea SmartReplies[kSlotCount];
BYTE IdentifyCopies[kSlotCount][kIdentifyCopySize];
BYTE ThresholdCopies[kSlotCount][kThresholdCopySize];
std::uint16_t AttributeCounts[kSlotCount];
THDDInfo DriveInfo[kSlotCount];

// 8230 bytes is the 32-byte head plus the 8198-byte buffer. The driver is handed one byte less,
// 8229, as kCommandInLength.
static_assert(sizeof(TCommandBlock) == 8230);
static_assert(offsetof(TCommandBlock, Params) == 0);
static_assert(offsetof(TCommandBlock, bBuffer) == 32);
static_assert(offsetof(TCommandBlock, Params.cBufferSize) == 0);
static_assert(offsetof(TCommandBlock, Params.irDriveRegs.bFeaturesReg) == 4);
static_assert(offsetof(TCommandBlock, Params.irDriveRegs.bSectorCountReg) == 5);
static_assert(offsetof(TCommandBlock, Params.irDriveRegs.bSectorNumberReg) == 6);
static_assert(offsetof(TCommandBlock, Params.irDriveRegs.bCylLowReg) == 7);
static_assert(offsetof(TCommandBlock, Params.irDriveRegs.bCylHighReg) == 8);
static_assert(offsetof(TCommandBlock, Params.irDriveRegs.bDriveHeadReg) == 9);
static_assert(offsetof(TCommandBlock, Params.irDriveRegs.bCommandReg) == 10);
static_assert(offsetof(TCommandBlock, Params.irDriveRegs.bReserved) == 11);
static_assert(offsetof(TCommandBlock, Params.bDriveNumber) == 12);
static_assert(offsetof(TCommandBlock, Params.bReserved) == 13);
static_assert(offsetof(TCommandBlock, Params.dwReserved) == 16);

// StatusFlags sits at offset 1 with no padding before it, so LeU16 must have alignment 1. The
// entry size is 1+2+1+1+6+1 = 12.
static_assert(sizeof(AttributeEntry) == 12);
static_assert(offsetof(AttributeEntry, StatusFlags) == 1);
static_assert(offsetof(AttributeEntry, Value) == 3);
static_assert(offsetof(AttributeEntry, Worst) == 4);
static_assert(offsetof(AttributeEntry, Raw) == 5);
static_assert(offsetof(AttributeEntry, Reserved) == 11);

// The 16-byte head, the 2-byte revision and 256 entries of 12 bytes give 3090. The enable exchange
// asks for one byte less, 3089.
static_assert(sizeof(TReplyArea) == 3090);
static_assert(offsetof(TReplyArea, Head.cBufferSize) == 0);
static_assert(offsetof(TReplyArea, Head.DriverStatus.bDriverError) == 4);
static_assert(offsetof(TReplyArea, Head.DriverStatus.bIDEError) == 5);
static_assert(offsetof(TReplyArea, Head.DriverStatus.bReserved) == 6);
static_assert(offsetof(TReplyArea, Head.DriverStatus.dwReserved) == 8);
// The sector starts at offset 16, which is why the copies taken at reply+18 begin two bytes into
// it.
static_assert(offsetof(TReplyArea, Revision) == 16);
static_assert(offsetof(TReplyArea, Entries) == 18);
static_assert(sizeof(SmartReplies) == 4 * 3090);

// The layout is four single bytes, a 4-byte fCapabilities, and 16 reserved bytes from offset 8.
static_assert(sizeof(win::GETVERSIONINPARAMS) == 24);
static_assert(offsetof(win::GETVERSIONINPARAMS, bVersion) == 0);
static_assert(offsetof(win::GETVERSIONINPARAMS, bRevision) == 1);
static_assert(offsetof(win::GETVERSIONINPARAMS, bReserved) == 2);
static_assert(offsetof(win::GETVERSIONINPARAMS, bIDEDeviceMap) == 3);
static_assert(offsetof(win::GETVERSIONINPARAMS, fCapabilities) == 4);
static_assert(offsetof(win::GETVERSIONINPARAMS, dwReserved) == 8);

// Pinning these sizes keeps the memcpy lengths in OpenDrives equal to one row of each table.
static_assert(sizeof(IdentifyCopies) == 4 * 332);
static_assert(sizeof(ThresholdCopies) == 4 * 3072);

}  // namespace smart_drv
