#include "tests/support/fake_device_layer.h"

#include <cerrno>
#include <cstring>

#include "smart_drv/smart_drv.h"
#include "win/device_names.h"

namespace corva_test {

using namespace platform;

namespace {

class MemoryDrive : public AtaDrive {
 public:
  explicit MemoryDrive(const FakeDrive& d) : d_(d) {}
  AtaOutcome Run(const AtaRequest& request, std::span<BYTE, kSectorSize> sector) override {
    const Sector* source = nullptr;
    switch (request.Exchange()) {
      case SmartExchange::Identify:
        source = &d_.identify;
        break;
      case SmartExchange::ReadThresholds:
        source = &d_.thresholds;
        break;
      case SmartExchange::ReadData:
        source = &d_.data;
        break;
      default:
        return {true, 0x50, 0, 0};
    }
    if (d_.failReads) return {false, 0x51, 0x04, EIO};
    std::memcpy(sector.data(), source->data(), kSectorSize);
    return {true, 0x50, 0, 0};
  }

 private:
  const FakeDrive& d_;
};

int ReplySlot(const void* out) {
  for (int s = 0; s < smart_drv::kSlotCount; ++s)
    if (out == &smart_drv::SmartReplies[s]) return s;
  return -1;
}

}  // namespace

std::u16string PhysicalDrive(int n) {
  std::u16string name = u"\\\\.\\PhysicalDrive";
  for (char c : std::to_string(n)) name.push_back(static_cast<char16_t>(c));
  return name;
}

HANDLE FakeDeviceLayer::CreateFile(std::u16string_view name, DWORD access, DWORD share, DWORD disposition,
                                   DWORD flags) {
  Call call;
  call.kind = Call::Open;
  call.name = name;
  call.access = access;
  call.share = share;
  call.disposition = disposition;
  call.flags = flags;
  call.handle = INVALID_HANDLE_VALUE;
  const std::optional<DeviceName> device = ParseDeviceName(name);
  bool opens = false;
  if (device && device->kind == DeviceName::SmartVsd)
    opens = smartVsd;
  else if (device && access == GENERIC_READ && counted)
    opens = counted->count(device->number) > 0;
  else if (device)
    opens = drives.count(device->number) > 0;
  if (opens) {
    call.handle = next_++;
    open[call.handle] = std::u16string(name);
  } else {
    SetLastError(openError);
  }
  calls.push_back(call);
  return call.handle;
}

BOOL FakeDeviceLayer::DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inLength, void* out,
                                      DWORD outLength, DWORD* bytesReturned) {
  Call call;
  call.kind = Call::Ioctl;
  call.handle = device;
  call.code = code;
  call.inLength = inLength;
  call.outLength = outLength;
  if (in) call.sent.assign(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + inLength);
  call.slotOfReply = ReplySlot(out);
  calls.push_back(call);

  const auto it = open.find(device);
  if (it == open.end()) {
    SetLastError(EBADF);
    return FALSE;
  }
  const auto exchange = ClassifyExchange(code, in, inLength, outLength);
  if (!exchange) {
    SetLastError(EINVAL);
    return FALSE;
  }
  if (*exchange == SmartExchange::GetVersion) {
    const GETVERSIONINPARAMS reply = AtaVersionReply(1);
    std::memcpy(out, &reply, sizeof reply);
    *bytesReturned = sizeof reply;
    return TRUE;
  }
  // The drive of a physical drive's handle, or the one a SMARTVSD command names.
  const std::optional<DeviceName> name = ParseDeviceName(it->second);
  unsigned number = name->number;
  if (name->kind == DeviceName::SmartVsd) {
    SENDCMDINPARAMS command;
    std::memcpy(&command, in, sizeof command);
    number = command.bDriveNumber;
  }
  const auto found = drives.find(number);
  if (found == drives.end()) {
    SetLastError(ENODEV);
    return FALSE;
  }
  const FakeDrive& fake = found->second;
  if (fake.silentReads && *exchange != SmartExchange::Enable) {
    SetLastError(EIO);
    return FALSE;
  }
  MemoryDrive drive(fake);
  return RunExchange(drive, "fake drive " + std::to_string(number), *exchange, in, out, bytesReturned);
}

BOOL FakeDeviceLayer::CloseHandle(HANDLE handle) {
  Call call;
  call.kind = Call::Close;
  call.handle = handle;
  calls.push_back(call);
  return open.erase(handle) ? TRUE : FALSE;
}

void FakeDeviceLayer::GetVersion(OSVERSIONINFOW& info) {
  Call call;
  call.kind = Call::Version;
  call.versionSize = info.dwOSVersionInfoSize;
  call.versionPlatformId = info.dwPlatformId;
  calls.push_back(call);
  info.dwMajorVersion = version.dwMajorVersion;
  info.dwMinorVersion = version.dwMinorVersion;
  info.dwBuildNumber = version.dwBuildNumber;
  info.dwPlatformId = version.dwPlatformId;
}

std::vector<Call> FakeDeviceLayer::CallsOf(Call::Kind kind) const {
  std::vector<Call> result;
  for (const Call& c : calls)
    if (c.kind == kind) result.push_back(c);
  return result;
}

}  // namespace corva_test
