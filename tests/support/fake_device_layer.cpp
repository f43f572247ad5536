/*
 * Stands in for the device layer in tests. Every open, ioctl, close and version query is appended
 * to calls in order, and open maps each live handle to its name. Opening succeeds for SMARTVSD
 * when smartVsd is set, for a read-only open against counted when that set is present, and
 * otherwise when drives holds the parsed drive number. An ioctl on a live handle is classified and
 * GET VERSION is answered directly. Any other exchange is run through gate::RunExchange against a
 * MemoryDrive, which copies the matching FakeDrive sector.
 */
#include "tests/support/fake_device_layer.h"

#include <cerrno>
#include <cstring>

#include "smart_drv/smart_drv.h"
#include "win/device_names.h"

namespace corva_test {

namespace {

// Serves one exchange from a FakeDrive's sectors. It holds a reference, so it lives only inside
// one DeviceIoControl call.
class MemoryDrive : public gate::AtaDrive {
 public:
  explicit MemoryDrive(const FakeDrive& d) : d_(d) {}
  gate::AtaOutcome Run(const gate::AtaRequest& request, std::span<win::BYTE, win::kSectorSize> sector) override {
    const Sector* source = nullptr;
    switch (request.Exchange()) {
      case gate::SmartExchange::Identify:
        source = &d_.identify;
        break;
      case gate::SmartExchange::ReadThresholds:
        source = &d_.thresholds;
        break;
      case gate::SmartExchange::ReadData:
        source = &d_.data;
        break;
      default:
        // ENABLE moves no sector, so it succeeds even when failReads is set.
        return {true, 0x50, 0, 0};
    }
    if (d_.failReads) return {false, 0x51, 0x04, EIO};
    std::memcpy(sector.data(), source->data(), win::kSectorSize);
    return {true, 0x50, 0, 0};
  }

 private:
  const FakeDrive& d_;
};

// Finds the SmartReplies entry an ioctl writes into by comparing addresses. It returns -1 for any
// other buffer, such as the version reply.
int ReplySlot(const void* out) {
  for (int s = 0; s < smart_drv::kSlotCount; ++s)
    if (out == &smart_drv::SmartReplies[s]) return s;
  return -1;
}

}  // namespace

std::u16string PhysicalDrive(int n) {
  std::u16string name = u"\\\\.\\PhysicalDrive";
  // The digits are ASCII, so widening each char gives the UTF-16 text; 12 gives a name ending in
  // "PhysicalDrive12".
  for (char c : std::to_string(n)) name.push_back(static_cast<char16_t>(c));
  return name;
}

win::HANDLE FakeDeviceLayer::CreateFile(std::u16string_view name, win::DWORD access, win::DWORD share,
                                        win::DWORD disposition, win::DWORD flags) {
  Call call;
  call.kind = Call::Open;
  call.name = name;
  call.access = access;
  call.share = share;
  call.disposition = disposition;
  call.flags = flags;
  call.handle = win::INVALID_HANDLE_VALUE;
  const std::optional<win::DeviceName> device = win::ParseDeviceName(name);
  bool opens = false;
  if (device && device->kind == win::DeviceName::SmartVsd)
    opens = smartVsd;
  else if (device && access == win::GENERIC_READ && counted)
    opens = counted->count(device->number) > 0;
  else if (device)
    opens = drives.count(device->number) > 0;
  if (opens) {
    call.handle = next_++;
    open[call.handle] = std::u16string(name);
  } else {
    // A failed open leaves openError for the caller and is still recorded, with
    // INVALID_HANDLE_VALUE as its handle.
    win::SetLastError(openError);
  }
  calls.push_back(call);
  return call.handle;
}

win::BOOL FakeDeviceLayer::DeviceIoControl(win::HANDLE device, win::DWORD code, const void* in, win::DWORD inLength,
                                           void* out, win::DWORD outLength, win::DWORD* bytesReturned) {
  Call call;
  call.kind = Call::Ioctl;
  call.handle = device;
  call.code = code;
  call.inLength = inLength;
  call.outLength = outLength;
  if (in) call.sent.assign(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + inLength);
  call.slotOfReply = ReplySlot(out);
  // The call is recorded before any check, so rejected ioctls appear in calls too.
  calls.push_back(call);

  const auto it = open.find(device);
  if (it == open.end()) {
    win::SetLastError(EBADF);
    return win::FALSE;
  }
  const auto exchange = gate::ClassifyExchange(code, in, inLength, outLength);
  if (!exchange) {
    win::SetLastError(EINVAL);
    return win::FALSE;
  }
  if (*exchange == gate::SmartExchange::GetVersion) {
    const win::GETVERSIONINPARAMS reply = gate::AtaVersionReply(1);
    std::memcpy(out, &reply, sizeof reply);
    *bytesReturned = sizeof reply;
    return win::TRUE;
  }
  // The drive of a physical drive's handle, or the one a SMARTVSD command names.
  const std::optional<win::DeviceName> name = win::ParseDeviceName(it->second);
  unsigned number = name->number;
  if (name->kind == win::DeviceName::SmartVsd) {
    win::SENDCMDINPARAMS command;
    // A SMARTVSD handle names no drive, so the drive number is read from the head of the command
    // block.
    std::memcpy(&command, in, sizeof command);
    number = command.bDriveNumber;
  }
  const auto found = drives.find(number);
  if (found == drives.end()) {
    win::SetLastError(ENODEV);
    return win::FALSE;
  }
  const FakeDrive& fake = found->second;
  // silentReads fails every exchange except ENABLE before anything is written to out.
  if (fake.silentReads && *exchange != gate::SmartExchange::Enable) {
    win::SetLastError(EIO);
    return win::FALSE;
  }
  MemoryDrive drive(fake);
  return gate::RunExchange(drive, "fake drive " + std::to_string(number), *exchange, in, out, bytesReturned);
}

win::BOOL FakeDeviceLayer::CloseHandle(win::HANDLE handle) {
  Call call;
  call.kind = Call::Close;
  call.handle = handle;
  calls.push_back(call);
  // Closing an unknown or invalid handle is still recorded, and it returns FALSE.
  return open.erase(handle) ? win::TRUE : win::FALSE;
}

// The structure size and platform id are recorded as the caller set them, before they are
// overwritten below.
void FakeDeviceLayer::GetVersion(win::OSVERSIONINFOW& info) {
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
