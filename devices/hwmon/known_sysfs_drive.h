// A drive read from sysfs, kept between refreshes: what sysfs showed of it
// once, and its hwmon folder held open, so that a refresh reads only the
// temperature.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "devices/hwmon/sysfs_drive.h"
#include "devices/sectors/drive_facts.h"

namespace hwmon {

class KnownSysfsDrive {
 public:
  // The drive behind `node` as FindSysfsDrive finds it under `sysRoot`;
  // nothing when it finds nothing.
  static std::shared_ptr<KnownSysfsDrive> Find(const std::string& sysRoot, const std::string& node);

  KnownSysfsDrive(std::string sysRoot, std::string node, SysfsDrive drive);
  ~KnownSysfsDrive();
  KnownSysfsDrive(const KnownSysfsDrive&) = delete;
  KnownSysfsDrive& operator=(const KnownSysfsDrive&) = delete;

  const SysfsDrive& Drive() const { return drive_; }

  // The identity as sectors, made once.
  const sectors::SectorsReading& Identity();

  // Whether it may be kept for later refreshes: its hwmon folder is held, and
  // the kernel removes that folder with the drive or when it numbers the hwmon
  // entry anew, which the next read notices. A drive without one is looked up
  // again at every refresh, so that an hwmon device that comes later
  // (drivetemp loaded) is found.
  bool Lasting() const { return folder_ >= 0; }

  // temp1_input's text (sending the drive a command), or nothing with the
  // reason in `error`; nothing and 0 when the drive has no hwmon device. When
  // the held folder has gone the drive is looked up again first, and what is
  // known of it renewed.
  std::optional<std::string> ReadTemperature(int& error);

 private:
  void Hold();

  std::string sysRoot_;
  std::string node_;
  SysfsDrive drive_;
  int folder_ = -1;  // the hwmon folder of drive_.temperature, held open
  std::optional<sectors::SectorsReading> identity_;
};

}  // namespace hwmon
