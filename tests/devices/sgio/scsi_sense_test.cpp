// Sense data of any SCSI command, read without trusting its length fields:
// what is no sense at all, how far a sense claims itself, and its descriptors.
#include "devices/sgio/scsi_sense.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/devices/sgio/hex.h"

namespace {

using corva_test::Hex;
using sgio::FindDescriptor;
using sgio::ParseSense;

// Every string, the empty one included, must give an empty optional; SCOPED_TRACE names the one
// that fails.
TEST(ParseSense, RefusesWhatIsNoSenseData) {
  for (const char* bytes : {"", "00 00 00 00 00 00 00 00", "7f 00 05 00", "74 00 00 00 00 00 00 00", "70 00", "72"}) {
    SCOPED_TRACE(bytes);
    EXPECT_FALSE(ParseSense(Hex(bytes)).has_value());
  }
}

// Bytes() keeps the smaller of what was written and the eight header bytes plus the additional
// length at byte 7. In the second row, 11 bytes are written and 8 + 1 = 9 are kept. In the third,
// 8 + 10 = 18 are claimed, so all 9 written are kept.
TEST(ParseSense, KeepsTheBytesTheSenseClaimsAndNoMore) {
  struct Case {
    const char* name;
    const char* bytes;
    const char* kept;
    // Rows that leave valid out expect it unset.
    bool valid = false;
  };
  const Case cases[] = {
      {"fixed, as long as written", "f0 00 05 00 00 00 00 02 00 00", "f0 00 05 00 00 00 00 02 00 00", true},
      {"fixed, less claimed than written", "70 00 05 00 00 00 00 01 00 00 00", "70 00 05 00 00 00 00 01 00"},
      {"fixed, more claimed than written", "70 00 05 00 00 00 00 0a 00", "70 00 05 00 00 00 00 0a 00"},
      {"descriptor, header only", "72 05 20 00 00 00 00 00 ff ff", "72 05 20 00 00 00 00 00"},
      {"short of the length byte", "72 0b 00", "72 0b 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sense = ParseSense(Hex(c.bytes));
    ASSERT_TRUE(sense.has_value());
    // The span is copied into a vector so that EXPECT_EQ compares contents and prints them on
    // failure.
    EXPECT_EQ(std::vector<std::uint8_t>(sense->Bytes().begin(), sense->Bytes().end()), Hex(c.kept));
    EXPECT_EQ(sense->valid, c.valid);
  }
}

// The two-byte 09 00 is passed over when six bytes are asked for. In the cut-short walk, the 00 09
// descriptor claims 11 bytes past the 16 kept, so the walk ends and the later 09 02 cc dd is never
// reached.
TEST(FindDescriptor, FindsTheFirstWholeDescriptorOfItsTypeAndSize) {
  struct Case {
    const char* name;
    const char* bytes;
    std::size_t size;
    const char* found;  // nullptr: none
  };
  const Case cases[] = {
      {"the first of two", "72 01 00 00 00 00 00 08 09 02 aa bb 09 02 cc dd", 4, "09 02 aa bb"},
      {"after another type", "72 01 00 00 00 00 00 08 00 02 aa bb 09 02 cc dd", 4, "09 02 cc dd"},
      {"one too short skipped", "72 01 00 00 00 00 00 0a 09 00 09 04 01 02 03 04", 6, "09 04 01 02 03 04"},
      {"cut short by the bytes written", "72 01 00 00 00 00 00 08 09 04 aa bb", 2, nullptr},
      {"cut short by the additional length", "72 01 00 00 00 00 00 04 00 02 aa bb 09 02 cc dd", 2, nullptr},
      {"a walk stops at a cut-short one", "72 01 00 00 00 00 00 08 00 09 aa bb 09 02 cc dd", 2, nullptr},
      {"fixed format has none", "70 00 01 00 00 00 00 0a 09 02 aa bb 00 00 00 00 00 00", 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sense = ParseSense(Hex(c.bytes));
    ASSERT_TRUE(sense.has_value());
    const auto found = FindDescriptor(*sense, 0x09, c.size);
    // Presence is asserted first, so the dereference below runs only when a span came back.
    ASSERT_EQ(found.has_value(), c.found != nullptr);
    if (found) {
      EXPECT_EQ(std::vector<std::uint8_t>(found->begin(), found->end()), Hex(c.found));
    }
  }
}

// In the fixed rows, key 5 gives EOPNOTSUPP, key 2 EBUSY and key 3 EIO. Rows starting 71 or 73
// give EIO whatever their key, and InvalidOpcode follows ASC 0x20 in both formats.
TEST(SenseErrno, TellsWhatTheKeySaysAboutThisCommand) {
  struct Case {
    const char* bytes;
    int error;
    bool invalidOpcode;
  };
  const Case cases[] = {
      {"70 00 05 00 00 00 00 0a 00 00 00 00 20 00", EOPNOTSUPP, true},
      {"70 00 05 00 00 00 00 0a 00 00 00 00 24 00", EOPNOTSUPP, false},
      {"72 05 20 00 00 00 00 00", EOPNOTSUPP, true},
      {"70 00 02 00 00 00 00 0a 00 00 00 00 04 02", EBUSY, false},
      {"70 00 03 00 00 00 00 0a 00 00 00 00 11 00", EIO, false},
      {"71 00 02 00 00 00 00 0a 00 00 00 00 04 02", EIO, false},  // about an earlier command
      {"73 05 20 00 00 00 00 00", EIO, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto sense = ParseSense(Hex(c.bytes));
    ASSERT_TRUE(sense.has_value());
    EXPECT_EQ(sgio::SenseErrno(*sense), c.error);
    EXPECT_EQ(sgio::InvalidOpcode(*sense), c.invalidOpcode);
  }
}

}  // namespace
