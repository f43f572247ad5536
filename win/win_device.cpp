#include "win/win_device.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

namespace win {
namespace {

DWORD lastError = 0;

// What the calls reach while no program has chosen its device layer: nothing.
// A test that forgets its fake fails here instead of reading the machine's disks.
class NoDeviceLayer final : public DeviceLayer {
 public:
  HANDLE CreateFile(std::u16string_view, DWORD, DWORD, DWORD, DWORD) override {
    SetLastError(ENODEV);
    return INVALID_HANDLE_VALUE;
  }
  BOOL DeviceIoControl(HANDLE, DWORD, const void*, DWORD, void*, DWORD, DWORD*) override {
    SetLastError(ENODEV);
    return FALSE;
  }
  BOOL CloseHandle(HANDLE) override { return FALSE; }
  void GetVersion(OSVERSIONINFOW&) override {}
};

DeviceLayer& Layer() {
  static NoDeviceLayer none;
  DeviceLayer* installed = ScopedDeviceLayer::Installed();
  return installed ? *installed : none;
}

// A text in the locale's multibyte encoding (the thread's LC_CTYPE) as UTF-16.
// A byte that starts no valid character becomes U+FFFD, and decoding goes on
// with the next byte, so one bad byte costs one character, not the text.
std::u16string FromLocaleText(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::mbstate_t state{};
  std::size_t at = 0;
  while (at < text.size()) {
    wchar_t wide = 0;
    std::size_t used = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
      out.push_back(u'\uFFFD');
      state = std::mbstate_t{};
      ++at;
      continue;
    }
    if (used == 0) used = 1;  // an embedded zero byte stands for itself
    const auto unit = static_cast<char32_t>(wide);
    if (unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
    } else if (unit >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((unit - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((unit - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(unit));
    }
    at += used;
  }
  return out;
}

}  // namespace

HANDLE CreateFileW(const char16_t* fileName, DWORD desiredAccess, DWORD shareMode, void*, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE) {
  return Layer().CreateFile(fileName ? std::u16string_view(fileName) : std::u16string_view(), desiredAccess, shareMode,
                            creationDisposition, flagsAndAttributes);
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, const void* inBuffer, DWORD inBufferSize, void* outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, void*) {
  DWORD ignored = 0;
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
  // A code the C library has no name for gets "Unknown error N" in some
  // language; asking for the name finds those whatever the language.
  if (!strerrorname_np(static_cast<int>(code))) return {};
  // The text comes translated for LC_MESSAGES and encoded for LC_CTYPE.
  char buffer[256];
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  return FromLocaleText(text ? text : "");
}

}  // namespace win
