// A device layer for tests: drives held in memory by physical drive number, and
// a record of every call made through the layer, in order, with the bytes sent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devices/gate/smart_exchange.h"
#include "tests/support/sectors.h"
#include "win/win_device.h"

namespace corva_test {

struct FakeDrive {
  Sector identify{};
  Sector thresholds{};
  Sector data{};
  bool failReads = false;    // every read fails: header only, no sector bytes
  bool silentReads = false;  // every read fails without writing a byte, not even the header
};

struct Call {
  enum Kind { Open, Ioctl, Close, Version };
  Kind kind = Open;
  std::u16string name;  // Open
  win::DWORD access = 0, share = 0, disposition = 0, flags = 0;
  win::HANDLE handle = 0;  // Ioctl, Close; the result of Open
  win::DWORD code = 0, inLength = 0, outLength = 0;
  std::vector<std::uint8_t> sent;                     // Ioctl: the input block as sent
  int slotOfReply = -1;                               // Ioctl: which reply area of SmartReplies was the output, if any
  win::DWORD versionSize = 0, versionPlatformId = 0;  // Version: the record as the caller handed it in
};

class FakeDeviceLayer : public win::DeviceLayer {
 public:
  // By physical drive number, as the name reads it in any spelling:
  // "\\.\PhysicalDrive2" and "\\.\PHYSICALDRIVE2" both reach drives[2].
  std::map<unsigned, FakeDrive> drives;
  // Where a test needs the drive count to differ from the drives the module
  // reads: the numbers that open for reading alone (the count's open). Unset:
  // the drives present.
  std::optional<std::set<unsigned>> counted;
  // "\\.\SMARTVSD" opens, and serves each command the drive its
  // bDriveNumber names, as that family's SMART device does.
  bool smartVsd = false;
  std::vector<Call> calls;
  win::OSVERSIONINFOW version{276, 10, 0, 19045, win::VER_PLATFORM_WIN32_NT, {}};
  win::DWORD openError = 2;  // ENOENT

  win::HANDLE CreateFile(std::u16string_view name, win::DWORD access, win::DWORD share, win::DWORD disposition,
                         win::DWORD flags) override;
  win::BOOL DeviceIoControl(win::HANDLE device, win::DWORD code, const void* in, win::DWORD inLength, void* out,
                            win::DWORD outLength, win::DWORD* bytesReturned) override;
  win::BOOL CloseHandle(win::HANDLE handle) override;
  void GetVersion(win::OSVERSIONINFOW& info) override;

  std::vector<Call> CallsOf(Call::Kind kind) const;
  std::map<win::HANDLE, std::u16string> open;  // handles not yet closed

 private:
  win::HANDLE next_ = 100;
};

// The device name the module opens for a slot on an NT-family system.
std::u16string PhysicalDrive(int n);

}  // namespace corva_test
