/*
 * Routes Windows-style device calls to a swappable DeviceLayer and keeps one process-wide last
 * error. ScopedDeviceLayer installs a layer and restores the previous one when destroyed, so
 * guards nest; with none installed, calls go to SystemDeviceLayer.
 */
#include "platform/win_device.h"

#include <cstring>
#include <string>

namespace platform {
namespace {

DeviceLayer* current = nullptr;
DWORD lastError = 0;

DeviceLayer& Layer() { return current ? *current : SystemDeviceLayer(); }

}  // namespace

ScopedDeviceLayer::ScopedDeviceLayer(DeviceLayer& layer) : previous_(current) { current = &layer; }
ScopedDeviceLayer::~ScopedDeviceLayer() { current = previous_; }

HANDLE CreateFileW(const char16_t* fileName, DWORD desiredAccess, DWORD shareMode, void*, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE) {
  return Layer().CreateFile(fileName ? std::u16string_view(fileName) : std::u16string_view(), desiredAccess, shareMode,
                            creationDisposition, flagsAndAttributes);
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, const void* inBuffer, DWORD inBufferSize, void* outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, void*) {
  DWORD ignored = 0;
  // A null bytesReturned is replaced by a local, so a layer can always write the count.
  return Layer().DeviceIoControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                                 bytesReturned ? bytesReturned : &ignored);
}

BOOL CloseHandle(HANDLE handle) { return Layer().CloseHandle(handle); }

BOOL GetVersionExW(OSVERSIONINFOW* info) {
  if (!info) return FALSE;
  Layer().GetVersion(*info);
  return TRUE;
}

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

std::u16string SystemErrorText(DWORD code) {
  char buffer[256];
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  std::string narrow(text ? text : "");
  // Codes the C library does not know give an empty text rather than its "Unknown error" message.
  if (narrow.rfind("Unknown error", 0) == 0) return {};
  return std::u16string(narrow.begin(), narrow.end());  // the C library's texts are ASCII
}

}  // namespace platform
