// What the image fuzz targets do with an image that was read: check what every
// well-formed image must be, and give its sectors to the SMART module as drive 0.
#pragma once

#include <cstdlib>

#include "devices/images/drive_image.h"
#include "smart_drv/smart_drv.h"
#include "tests/support/fake_device_layer.h"

namespace corva_fuzz {

inline void Require(bool condition) {
  if (!condition) std::abort();
}

inline void Replay(const sectors::DriveSectors& image) {
  corva_test::FakeDeviceLayer layer;
  corva_test::FakeDrive& drive = layer.drives[0];
  drive.identify = image.identify;
  drive.data = image.data;
  drive.thresholds = image.thresholds;
  win::ScopedDeviceLayer scoped(layer);
  smart_drv::ReadSmartData();
  Require(smart_drv::DriveHandles[0] != win::INVALID_HANDLE_VALUE);
  Require(smart_drv::AttributeCounts[0] <= 43);  // entries 43 and later lie beyond the sector
  Require(smart_drv::DriveInfo[0].Model.size() <= 41 && smart_drv::DriveInfo[0].Firmware.size() <= 9 &&
          smart_drv::DriveInfo[0].Serial.size() <= 21);
  Require(smart_drv::DriveInfo[0].Capacity >= 0 && smart_drv::DriveInfo[0].Capacity < (std::int64_t{1} << 48));
  Require(layer.open.empty());
}

}  // namespace corva_fuzz
