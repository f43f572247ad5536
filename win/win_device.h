// Stand-ins for the Windows device calls the SMART module and the programs make.
// Every call goes to the DeviceLayer in place: each program's main() installs
// the Linux one, a test its fake. With none installed every call fails.
#pragma once

#include <string>
#include <string_view>

#include "common/scoped_override.h"
#include "win/win_types.h"

namespace win {

class DeviceLayer {
 public:
  virtual ~DeviceLayer() = default;
  // A layer that fails a call records the system (errno) code with SetLastError.
  virtual HANDLE CreateFile(std::u16string_view name, DWORD access, DWORD share, DWORD disposition, DWORD flags) = 0;
  virtual BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
                               DWORD* bytesReturned) = 0;
  virtual BOOL CloseHandle(HANDLE handle) = 0;
  virtual void GetVersion(OSVERSIONINFOW& info) = 0;
};

// Installs a layer for the lifetime of the scope.
using ScopedDeviceLayer = common::ScopedOverride<DeviceLayer>;

HANDLE CreateFileW(const char16_t* fileName, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, const void* inBuffer, DWORD inBufferSize, void* outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, void* overlapped);
BOOL CloseHandle(HANDLE handle);
BOOL GetVersionExW(OSVERSIONINFOW* info);

// The system code saved by the last failing call; nothing else changes it.
DWORD GetLastError();
void SetLastError(DWORD code);

// The system's text for a code (strerror), in the language of the calling
// thread's locale (LC_MESSAGES), decoded from its encoding (LC_CTYPE); empty
// where the system has none.
std::u16string SystemErrorText(DWORD code);

}  // namespace win
