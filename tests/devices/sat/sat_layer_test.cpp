// A device node in the drive map, seen through the module's own calls: only the
// four ATA exchanges ever become SG_IO requests, GET VERSION is answered without
// one, and a whole refresh sends exactly the four commands per drive.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "devices/linux_device_layer.h"
#include "devices/sgio/sg_io.h"
#include "smart_drv/smart_drv.h"
#include "tests/devices/sgio/fake_sg_transport.h"
#include "tests/devices/sgio/hex.h"
#include "tests/support/command_blocks.h"
#include "tests/support/scoped_variable.h"
#include "tests/support/sectors.h"

namespace {

using corva_test::Block;
using corva_test::Bytes;
using corva_test::Command;
using corva_test::FakeSgTransport;
using corva_test::Hex;
using corva_test::KernelAnswer;
using corva_test::ScopedDriveMap;

// kernelGuard and layerGuard install the fake transport and the layer for the test's lifetime;
// declared after what they install, they are undone first.
class SatLayerTest : public ::testing::Test {
 protected:
  FakeSgTransport kernel;
  sgio::ScopedSgTransport kernelGuard{kernel};
  devices::LinuxDeviceLayer layer;
  win::ScopedDeviceLayer layerGuard{layer};
};

TEST_F(SatLayerTest, NothingButTheFourAtaExchangesReachesTheKernel) {
  ScopedDriveMap map("/dev/null");
  const win::HANDLE h =
      win::CreateFileW(u"\\\\.\\PhysicalDrive0", win::GENERIC_READ | win::GENERIC_WRITE,
                       win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);

  struct Case {
    const char* name;
    win::DWORD code;
    Block block;
    win::DWORD outLength;
  };
  // Each block fails with EINVAL before any SG_IO is sent. They cover other SMART features (0xD9,
  // 0xD4, 0xDA, 0xD6, 0xD5), non-SMART commands, another control code, a threshold read whose LBA
  // high lacks 0xC2, and READ DATA asking for two sectors. SEND blocks get 3089 bytes of output,
  // RCV blocks 3090.
  const Case refused[] = {
      {"disable operations", win::SMART_SEND_DRIVE_COMMAND, Command(0, 0xD9, 0x4F, 0xC2, 0xB0), 3089},
      {"execute off-line immediate", win::SMART_SEND_DRIVE_COMMAND, Command(0, 0xD4, 0x4F, 0xC2, 0xB0), 3089},
      {"return status", win::SMART_SEND_DRIVE_COMMAND, Command(0, 0xDA, 0x4F, 0xC2, 0xB0), 3089},
      {"write log", win::SMART_SEND_DRIVE_COMMAND, Command(0, 0xD6, 0x4F, 0xC2, 0xB0), 3089},
      {"read log", win::SMART_RCV_DRIVE_DATA, Command(512, 0xD5, 0x4F, 0xC2, 0xB0), 3090},
      {"read sectors", win::SMART_RCV_DRIVE_DATA, Command(512, 0, 0, 0, 0x20), 3090},
      {"security erase unit", win::SMART_SEND_DRIVE_COMMAND, Command(0, 0, 0, 0, 0xF4), 3089},
      {"download microcode", win::SMART_SEND_DRIVE_COMMAND, Command(0, 0x07, 0, 0, 0x92), 3089},
      {"another control code", 0x0007C08C, Command(512, 0xD0, 0x4F, 0xC2, 0xB0), 3090},
      {"write sectors", win::SMART_RCV_DRIVE_DATA, Command(512, 0, 0, 0, 0x30), 3090},
      {"thresholds without the SMART signature", win::SMART_RCV_DRIVE_DATA, Command(512, 0xD1, 0x4F, 0, 0xB0), 3090},
      {"read data of two sectors", win::SMART_RCV_DRIVE_DATA,
       corva_test::WithSectorCount(Command(512, 0xD0, 0x4F, 0xC2, 0xB0), 2), 3090},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    win::BYTE reply[3090] = {};
    win::DWORD returned = 0;
    win::SetLastError(0);
    EXPECT_FALSE(win::DeviceIoControl(h, c.code, &c.block, 8229, reply, c.outLength, &returned, nullptr));
    EXPECT_EQ(win::GetLastError(), static_cast<win::DWORD>(EINVAL));
  }
  EXPECT_TRUE(kernel.seen.empty());

  win::GETVERSIONINPARAMS version{};
  win::DWORD returned = 0;
  EXPECT_TRUE(
      win::DeviceIoControl(h, win::SMART_GET_VERSION, nullptr, 0, &version, sizeof version, &returned, nullptr));
  EXPECT_TRUE(kernel.seen.empty()) << "GET VERSION is answered without I/O";
  EXPECT_TRUE(win::CloseHandle(h));
}

// A refresh with a drive in slot 1 only: four commands, in order, each once, and the data sector
// lands in that slot's reply area.
TEST_F(SatLayerTest, ARefreshSendsTheFourCommandsToEachDriveOnce) {
  // Slot 1 is a slave slot: its drive/head register carries the DEV bit.
  ScopedDriveMap map(":/dev/null");
  kernel.data = corva_test::PatternSector(1);
  // Only ENABLE sets CK_COND, so only it gets sense back; the reads succeed with the pattern
  // sector.
  kernel.respond = [](const Bytes& cdb) {
    KernelAnswer a;
    if (cdb[2] & 0x20) {  // CK_COND: libata answers with the ATA registers
      a.scsiStatus = 0x02;
      a.driverStatus = 0x08;
      a.sense = Hex("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 01 00 01 00 4f 00 c2 a0 50");
    }
    return a;
  };

  smart_drv::ReadSmartData();

  // Slot 0 is empty in the map, so it gets no handle.
  EXPECT_EQ(smart_drv::DriveHandles[0], win::INVALID_HANDLE_VALUE);
  EXPECT_NE(smart_drv::DriveHandles[1], win::INVALID_HANDLE_VALUE);
  ASSERT_EQ(kernel.seen.size(), 4u);
  // Every command carries device byte 0xA0: the slave slot's DEV bit does not reach the device.
  const char* expected[] = {
      "85 06 20 00 d8 00 01 00 01 00 4f 00 c2 a0 b0 00",  // ENABLE
      "85 08 0e 00 00 00 01 00 01 00 00 00 00 a0 ec 00",  // IDENTIFY
      "85 08 0e 00 d1 00 01 00 01 00 4f 00 c2 a0 b0 00",  // READ THRESHOLDS
      "85 08 0e 00 d0 00 01 00 01 00 4f 00 c2 a0 b0 00",  // READ DATA
  };
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(kernel.seen[i].cdb, Hex(expected[i])) << i;
  // The reply head's first two bytes are BufferSize, 512 after READ DATA, the last of the four
  // commands.
  const win::BYTE* area = reinterpret_cast<const win::BYTE*>(&smart_drv::SmartReplies[1]);
  EXPECT_TRUE(std::equal(kernel.data.begin(), kernel.data.end(), area + 16));
  EXPECT_EQ(area[0] | area[1] << 8, 512);
  // Every handle and its descriptor closed after the refresh: the layer knows
  // the handle no more.
  EXPECT_FALSE(layer.CloseHandle(smart_drv::DriveHandles[1]));
  // F_GETFD returns -1 on a descriptor that is no longer open.
  EXPECT_EQ(fcntl(kernel.seen[0].fd, F_GETFD), -1);
}

}  // namespace
