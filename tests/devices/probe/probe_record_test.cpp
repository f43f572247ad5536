// The probe's records as the layer reads them: exactly one record of this
// version per name, with a checksum that matches, in the order of the names,
// or nothing; and the drive it serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devices/probe/probe_drive.h"
#include "tests/devices/probe/probe_records.h"

namespace {

using corva_test::Bytes;
using corva_test::Sealed;

// Each case starts from a fresh AtaRecord as bytes, makes one change and, unless told not to,
// recomputes the checksum, so the case tests the rule it breaks rather than the checksum; only
// cases marked parsed must be accepted.
TEST(ProbeRecord, OnlyAWholeRecordOfThisVersionWithItsChecksumIsRead) {
  probe::Record failed = corva_test::AtaRecord();
  // The data slot holds a failed command: not ok, status 0x51, error 0x04 and EACCES as the system
  // error. It is checked after the table to show such a result is kept, not rejected.
  failed.results[probe::kDataSlot] = {.ok = 0, .status = 0x51, .error = 0x04, .systemError = EACCES};
  // The record was edited as a struct after AtaRecord sealed it, so it must be sealed again for
  // its checksum to match.
  corva_test::SealRecord(failed);

  struct Case {
    std::string name;
    // The default change is a no-op, which is what the "as written" case relies on.
    std::function<void(std::vector<std::uint8_t>&)> change = [](std::vector<std::uint8_t>&) {};
    bool reseal = true;  // the checksum made right again after the change
    // Defaults to rejection, so a case must opt in to being accepted.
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
             // Setting standby alone is refused. This is the accepted shape: SMART state 0 and the
             // ok byte of each of the first three results cleared.
             b[offsetof(probe::Record, standby)] = 1;
             b[offsetof(probe::Record, smart)] = 0;
             // Each step of sizeof(CommandResult) from results lands on a result's ok byte, which
             // comes first since designated initializers follow declaration order.
             for (std::size_t i = 0; i < 3; ++i)
               b[offsetof(probe::Record, results) + i * sizeof(probe::CommandResult)] = 0;
           },
       .parsed = true},
      {.name = "standby NVMe",
       .change =
           [](auto& b) {
             // The accepted standby shape from the case above, changed only to NVMe. It must still
             // be refused.
             b[offsetof(probe::Record, standby)] = 1;
             b[offsetof(probe::Record, kind)] = static_cast<std::uint8_t>(kind::DriveKind::Nvme);
             b[offsetof(probe::Record, smart)] = 0;
             for (std::size_t i = 0; i < 3; ++i)
               b[offsetof(probe::Record, results) + i * sizeof(probe::CommandResult)] = 0;
           }},
      {.name = "standby with a SMART state",
       .change =
           [](auto& b) {
             // The results are cleared but SMART stays On from AtaRecord, so only the SMART state
             // makes this record invalid.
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
             // The accepted fault shape is fault 5 with its errno, SMART 0 and nothing answered.
             // The neighbouring cases show fault 5 with answers, and an errno without a fault, are
             // both refused.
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
      {.name = "count 0", .change = [](auto& b) { b[offsetof(probe::Record, count)] = 0; }},
      {.name = "count 65", .change = [](auto& b) { b[offsetof(probe::Record, count)] = 65; }},
      {.name = "count 64, last place",
       .change =
           [](auto& b) {
             // 64 is the largest count accepted, since 65 is refused. Index 63 is the last place,
             // because places count from 0.
             b[offsetof(probe::Record, count)] = 64;
             b[offsetof(probe::Record, index)] = 63;
           },
       .parsed = true},
      {.name = "place past the count",
       .change =
           [](auto& b) {
             // A place equal to the count is one past the end, so it is refused.
             b[offsetof(probe::Record, count)] = 2;
             b[offsetof(probe::Record, index)] = 2;
           }},
      {.name = "no name", .change = [](auto& b) { b[offsetof(probe::Record, name)] = 0; }},
      {.name = "a name in capitals", .change = [](auto& b) { b[offsetof(probe::Record, name)] = 'S'; }},
      {.name = "a name with a slash", .change = [](auto& b) { b[offsetof(probe::Record, name) + 1] = '/'; }},
      {.name = "bytes after the name's end", .change = [](auto& b) { b[offsetof(probe::Record, name) + 9] = 'a'; }},
      {.name = "a name of 32 letters",
       .change = [](auto& b) { std::fill_n(b.begin() + offsetof(probe::Record, name), 32, 'a'); },
       .parsed = true},
      {.name = "padding changed",
       .change = [](auto& b) { b[sizeof(probe::Record) - 1] ^= 0xFF; },
       .reseal = false,
       .parsed = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh bytes each time, so one case's change never carries into the next.
    std::vector<std::uint8_t> bytes = Bytes(corva_test::AtaRecord());
    c.change(bytes);
    // Sealed does nothing when the buffer is shorter than the checksum's end, as with "empty", so
    // such cases fail on length. The checksum covers only the bytes before the checksum field,
    // which is why "padding changed" in the last byte still parses without resealing.
    if (c.reseal) Sealed(bytes);
    EXPECT_EQ(probe::ParseProbeRecord(bytes).has_value(), c.parsed);
  }

  // Failed commands come through as the probe saw them.
  const std::optional<probe::Record> record = probe::ParseProbeRecord(Bytes(failed));
  // ASSERT stops the test before the dereferences below if the record was refused.
  ASSERT_TRUE(record);
  EXPECT_EQ(record->results[probe::kDataSlot].ok, 0);
  EXPECT_EQ(record->results[probe::kDataSlot].status, 0x51);
  EXPECT_EQ(record->results[probe::kDataSlot].error, 0x04);
  EXPECT_EQ(record->results[probe::kDataSlot].systemError, EACCES);
  // The identify slot keeps the ok of 1 that AtaRecord gave it, and the identify sector comes back
  // byte for byte.
  EXPECT_EQ(record->results[probe::kIdentifySlot].ok, 1);
  EXPECT_EQ(record->identify, failed.identify);
}

// A run's records: one per name it was given, each at its place and naming
// its name, or none of them.
TEST(ProbeRecord, ARunsRecordsAreReadOnlyAsOnePerNameInTheirOrder) {
  const std::vector<std::string> names{"sda", "nvme0n1", "sdb"};
  // Each record is at its own place of 3, in the same order as the names. Named reseals each one.
  const std::vector<probe::Record> records{corva_test::Named(corva_test::AtaRecord(), "sda", 0, 3),
                                           corva_test::Named(corva_test::NvmeRecord(), "nvme0n1", 1, 3),
                                           corva_test::Named(corva_test::AtaRecord(), "sdb", 2, 3)};
  // Concatenates the records back to back, the way PassFixture::Answer writes a run's output for
  // the probe to return.
  const auto join = [](const std::vector<probe::Record>& list) {
    std::vector<std::uint8_t> bytes;
    for (const probe::Record& r : list) {
      const std::vector<std::uint8_t> one = Bytes(r);
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
  };
  struct Case {
    std::string name;
    // A change may alter the records, the names asked for, or both.
    std::function<void(std::vector<probe::Record>&, std::vector<std::string>&)> change =
        [](std::vector<probe::Record>&, std::vector<std::string>&) {};
    bool parsed = false;
  };
  // Goes through Named so the renamed record is sealed again. These cases then fail on name, place
  // or count, not on the checksum.
  const auto renamed = [](probe::Record& r, const std::string& name, int index, int count) {
    r = corva_test::Named(r, name, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(count));
  };
  const std::vector<Case> cases = {
      {.name = "as written", .parsed = true},
      {.name = "no names", .change = [](auto& r, auto& n) { r.clear(), n.clear(); }},
      {.name = "one record short", .change = [](auto& r, auto&) { r.pop_back(); }},
      {.name = "one record more", .change = [](auto& r, auto&) { r.push_back(r.back()); }},
      {.name = "asked in another order", .change = [](auto&, auto& n) { std::swap(n[0], n[2]); }},
      {.name = "written in another order", .change = [](auto& r, auto&) { std::swap(r[0], r[2]); }},
      {.name = "another name", .change = [&](auto& r, auto&) { renamed(r[2], "sdc", 2, 3); }},
      {.name = "a name that only begins alike", .change = [&](auto& r, auto&) { renamed(r[0], "sdaa", 0, 3); }},
      {.name = "two at one place", .change = [&](auto& r, auto&) { renamed(r[1], "nvme0n1", 0, 3); }},
      {.name = "a count of its own", .change = [&](auto& r, auto&) { renamed(r[1], "nvme0n1", 1, 2); }},
      {.name = "the whole run of one",
       .change =
           [&](auto& r, auto& n) {
             // Reduced to one NVMe record at place 0 of count 1, asked for by its one name: a
             // complete run of one.
             r = {r[1]};
             renamed(r[0], "nvme0n1", 0, 1);
             n = {"nvme0n1"};
           },
       .parsed = true},
      {.name = "one record that does not check", .change = [](auto& r, auto&) { r[1].checksum ^= 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies of the shared records and names, so each case starts from the three-drive run.
    std::vector<probe::Record> list = records;
    std::vector<std::string> asked = names;
    c.change(list, asked);
    // The checksum flipped in "one record that does not check" is never resealed, because join
    // only serializes the records.
    const std::optional<std::vector<probe::Record>> parsed = probe::ParseProbeRecords(join(list), asked);
    ASSERT_EQ(parsed.has_value(), c.parsed);
    // For a refused case there is nothing more to check.
    if (!parsed) continue;
    ASSERT_EQ(parsed->size(), asked.size());
    // An accepted run yields one record per name, in the order asked. Each record names its name
    // and is identical to what was written.
    for (std::size_t i = 0; i < asked.size(); ++i) {
      EXPECT_EQ(probe::RecordName((*parsed)[i]), asked[i]);
      EXPECT_EQ(Bytes((*parsed)[i]), Bytes(list[i]));
    }
  }
}

}  // namespace
