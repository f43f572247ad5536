// After the first refresh has sized the identity texts, a refresh allocates
// nothing: counted with a replaced global operator new around a second refresh,
// on a layer that itself never allocates.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "devices/gate/smart_exchange.h"
#include "smart_drv/smart_drv.h"
#include "tests/support/sectors.h"
#include "win/win_device.h"

namespace {
std::size_t allocations = 0;
}

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Texts cut short by a zero byte: the first fill alone would not size them for 40 characters.
corva_test::Sector ShortTexts() {
  corva_test::Sector s = corva_test::IdentifySector("", "", "", 1000);
  std::memset(s.data() + 20, 0, 20);
  std::memset(s.data() + 46, 0, 8);
  std::memset(s.data() + 54, 0, 40);
  s[54] = 'B';
  s[55] = 'A';
  return s;
}

class QuietLayer : public win::DeviceLayer, public gate::AtaDrive {
 public:
  corva_test::Sector identify = ShortTexts();
  corva_test::Sector data = corva_test::DataSector({{1, 100, 0}, {194, 100, 41}});

  win::HANDLE CreateFile(std::u16string_view name, win::DWORD, win::DWORD, win::DWORD, win::DWORD) override {
    if (name.back() == u'1' || name.back() == u'3') {
      win::SetLastError(ENOENT);
      return win::INVALID_HANDLE_VALUE;
    }
    return ++next_;
  }
  win::BOOL DeviceIoControl(win::HANDLE, win::DWORD code, const void* in, win::DWORD inLength, void* out,
                            win::DWORD outLength, win::DWORD* returned) override {
    const auto exchange = gate::ClassifyExchange(code, in, inLength, outLength);
    if (!exchange || *exchange == gate::SmartExchange::GetVersion) return win::FALSE;
    return gate::RunExchange(*this, "quiet", *exchange, in, out, returned);
  }
  win::BOOL CloseHandle(win::HANDLE) override { return win::TRUE; }
  void GetVersion(win::OSVERSIONINFOW& info) override {
    info.dwMajorVersion = 10;
    info.dwPlatformId = win::VER_PLATFORM_WIN32_NT;
  }
  gate::AtaOutcome Run(const gate::AtaRequest& request, std::span<win::BYTE, win::kSectorSize> sector) override {
    const corva_test::Sector& source = request.Exchange() == gate::SmartExchange::Identify ? identify : data;
    std::memcpy(sector.data(), source.data(), win::kSectorSize);
    return {true, 0x50, 0, 0};
  }

 private:
  win::HANDLE next_ = 10;
};

TEST(Refresh, AllocatesNothingOnceTheTextsAreSized) {
  QuietLayer layer;
  win::ScopedDeviceLayer scoped(layer);
  smart_drv::ReadSmartData();
  ASSERT_EQ(smart_drv::DriveInfo[0].Model, u"AB ");

  // A later drive may bring longer texts; capacity taken at the first fill covers every field.
  layer.identify = corva_test::IdentifySector("A MODEL OF FORTY CHARACTERS, EXACTLY 40!", "SERIAL-0123456789ABC",
                                              "FIRMWAR2", 0x0FFFFFFF);
  const std::size_t before = allocations;
  smart_drv::ReadSmartData();
  EXPECT_EQ(allocations - before, 0u);
  EXPECT_EQ(smart_drv::DriveInfo[2].Model, u"A MODEL OF FORTY CHARACTERS, EXACTLY 40! ");
  EXPECT_EQ(smart_drv::Temperature(smart_drv::SmartReplies[2]), 41);
}

}  // namespace
