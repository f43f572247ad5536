// Placeholder until the drive map and drive images land: no drive opens.
#include <cerrno>

#include "platform/win_device.h"

namespace platform {
namespace {
class NoDrives : public DeviceLayer {
 public:
  HANDLE CreateFile(std::u16string_view, DWORD, DWORD, DWORD, DWORD) override {
    SetLastError(ENOENT);
    return INVALID_HANDLE_VALUE;
  }
  BOOL DeviceIoControl(HANDLE, DWORD, const void*, DWORD, void*, DWORD, DWORD*) override { return FALSE; }
  BOOL CloseHandle(HANDLE) override { return FALSE; }
  void GetVersion(OSVERSIONINFOW& info) override {
    info.dwMajorVersion = 10;
    info.dwPlatformId = VER_PLATFORM_WIN32_NT;
  }
};
}  // namespace
DeviceLayer& SystemDeviceLayer() {
  static NoDrives layer;
  return layer;
}
}  // namespace platform
