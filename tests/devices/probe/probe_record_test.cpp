// The probe's record as the layer reads it: exactly one record of this version
// with a checksum that matches, or nothing; and the drive it serves.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devices/probe/probe_drive.h"
#include "tests/devices/probe/probe_records.h"

namespace {

using corva_test::Bytes;
using corva_test::Sealed;

TEST(ProbeRecord, OnlyAWholeRecordOfThisVersionWithItsChecksumIsRead) {
  probe::Record failed = corva_test::AtaRecord();
  failed.results[probe::kDataSlot] = {.ok = 0, .status = 0x51, .error = 0x04, .systemError = EACCES};
  corva_test::SealRecord(failed);

  struct Case {
    std::string name;
    std::function<void(std::vector<std::uint8_t>&)> change = [](std::vector<std::uint8_t>&) {};
    bool reseal = true;  // the checksum made right again after the change
    bool parsed = false;
  };
  const std::vector<Case> cases = {
      {.name = "as written", .parsed = true},
      {.name = "empty", .change = [](auto& b) { b.clear(); }},
      {.name = "one byte short", .change = [](auto& b) { b.pop_back(); }},
      {.name = "one byte long", .change = [](auto& b) { b.push_back(0); }},
      {.name = "twice", .change = [](auto& b) { b.insert(b.end(), b.begin(), b.end()); }},
      {.name = "wrong magic", .change = [](auto& b) { b[0] ^= 1; }},
      {.name = "next version", .change = [](auto& b) { b[offsetof(probe::Record, version)] += 1; }},
      {.name = "version 0", .change = [](auto& b) { b[offsetof(probe::Record, version)] = 0; }},
      {.name = "kind 0", .change = [](auto& b) { b[offsetof(probe::Record, kind)] = 0; }},
      {.name = "kind 3", .change = [](auto& b) { b[offsetof(probe::Record, kind)] = 3; }},
      {.name = "outcome 2", .change = [](auto& b) { b[offsetof(probe::Record, results)] = 2; }},
      {.name = "standby 2", .change = [](auto& b) { b[offsetof(probe::Record, standby)] = 2; }},
      // A disk left asleep was sent nothing: no command of it can have succeeded.
      {.name = "standby with answers", .change = [](auto& b) { b[offsetof(probe::Record, standby)] = 1; }},
      {.name = "standby, nothing answered",
       .change =
           [](auto& b) {
             b[offsetof(probe::Record, standby)] = 1;
             b[offsetof(probe::Record, smart)] = 0;
             for (std::size_t i = 0; i < 3; ++i)
               b[offsetof(probe::Record, results) + i * sizeof(probe::CommandResult)] = 0;
           },
       .parsed = true},
      {.name = "standby NVMe",
       .change =
           [](auto& b) {
             b[offsetof(probe::Record, standby)] = 1;
             b[offsetof(probe::Record, kind)] = static_cast<std::uint8_t>(kind::DriveKind::Nvme);
             b[offsetof(probe::Record, smart)] = 0;
             for (std::size_t i = 0; i < 3; ++i)
               b[offsetof(probe::Record, results) + i * sizeof(probe::CommandResult)] = 0;
           }},
      {.name = "standby with a SMART state",
       .change =
           [](auto& b) {
             b[offsetof(probe::Record, standby)] = 1;
             for (std::size_t i = 0; i < 3; ++i)
               b[offsetof(probe::Record, results) + i * sizeof(probe::CommandResult)] = 0;
           }},
      {.name = "smart 4", .change = [](auto& b) { b[offsetof(probe::Record, smart)] = 4; }},
      {.name = "smart off", .change = [](auto& b) { b[offsetof(probe::Record, smart)] = 2; }, .parsed = true},
      {.name = "smart state of an NVMe drive",
       .change = [](auto& b) { b[offsetof(probe::Record, kind)] = static_cast<std::uint8_t>(kind::DriveKind::Nvme); }},
      {.name = "fault past the last", .change = [](auto& b) { b[offsetof(probe::Record, fault)] = 8; }},
      {.name = "fault with answers", .change = [](auto& b) { b[offsetof(probe::Record, fault)] = 5; }},
      {.name = "fault, nothing answered",
       .change =
           [](auto& b) {
             b[offsetof(probe::Record, fault)] = 5;
             b[offsetof(probe::Record, faultError)] = EACCES;
             b[offsetof(probe::Record, smart)] = 0;
             for (std::size_t i = 0; i < 3; ++i)
               b[offsetof(probe::Record, results) + i * sizeof(probe::CommandResult)] = 0;
           },
       .parsed = true},
      {.name = "an errno without a fault", .change = [](auto& b) { b[offsetof(probe::Record, faultError)] = EACCES; }},
      {.name = "checksum off by one",
       .change = [](auto& b) { b[offsetof(probe::Record, checksum)] ^= 1; },
       .reseal = false},
      {.name = "a sector byte changed",
       .change = [](auto& b) { b[offsetof(probe::Record, data) + 7] ^= 0x10; },
       .reseal = false},
      {.name = "padding changed",
       .change = [](auto& b) { b[sizeof(probe::Record) - 1] ^= 0xFF; },
       .reseal = false,
       .parsed = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = Bytes(corva_test::AtaRecord());
    c.change(bytes);
    if (c.reseal) Sealed(bytes);
    EXPECT_EQ(probe::ParseProbeRecord(bytes).has_value(), c.parsed);
  }

  // Failed commands come through as the probe saw them.
  const std::optional<probe::Record> record = probe::ParseProbeRecord(Bytes(failed));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->results[probe::kDataSlot].ok, 0);
  EXPECT_EQ(record->results[probe::kDataSlot].status, 0x51);
  EXPECT_EQ(record->results[probe::kDataSlot].error, 0x04);
  EXPECT_EQ(record->results[probe::kDataSlot].systemError, EACCES);
  EXPECT_EQ(record->results[probe::kIdentifySlot].ok, 1);
  EXPECT_EQ(record->identify, failed.identify);
}

}  // namespace
