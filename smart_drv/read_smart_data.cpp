// The refresh: probe every slot, read each open slot's SMART attribute sector,
// count its entries, close everything.
#include <cstring>

#include "smart_drv/smart_command.h"
#include "smart_drv/smart_drv.h"
#include "win/win_device.h"

namespace smart_drv {

using namespace win;
using namespace detail;

void ReadSmartData() {
  // Every refresh reopens and reprobes each slot, and the handles it leaves open are closed at the
  // end of this function.
  OpenDrives();
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (DriveHandles[slot] == INVALID_HANDLE_VALUE) continue;
    PrepareCommand(slot, kReadData);
    // The entry is cleared first, so a read that writes nothing leaves every id at 0 and gives a
    // count of 0.
    std::memset(&SmartReplies[slot], 0, sizeof SmartReplies[slot]);
    DWORD returned = 0;
    DeviceIoControl(DriveHandles[slot], SMART_RCV_DRIVE_DATA, &CommandBlock, kCommandInLength, &SmartReplies[slot],
                    kReadOutLength, &returned, nullptr);

    // The count is the index of the first entry whose id is 0. If all 256 ids are nonzero, the
    // loop never breaks and the count stays 0, not 256.
    AttributeCounts[slot] = 0;
    for (int i = 0; i < kEntryCount; ++i) {
      if (SmartReplies[slot].Entries[i].Id == 0) {
        AttributeCounts[slot] = static_cast<std::uint16_t>(i);
        break;
      }
    }
  }
  CloseDrives();
}

void CloseDrives() {
  for (HANDLE handle : DriveHandles) CloseHandle(handle);
}

BYTE Temperature(const TReplyArea& area) {
  for (const AttributeEntry& entry : area.Entries)
    if (entry.Id == kTemperatureId) return entry.Raw[0];
  return 0;
}

}  // namespace smart_drv
