// Sense data as libata and SAT bridges write it, and sense that lies about its
// own length.
#include "devices/sgio/ata_sense.h"

#include <gtest/gtest.h>

#include "tests/devices/sgio/hex.h"

namespace {

using corva_test::Hex;
using platform::AtaRegisters;
using platform::ParseSense;

// Sense that carries no readable ATA registers still yields key, asc and ascq; only `ata` is then
// nullopt.
TEST(ParseSense, ReadsKeyCodesAndAtaRegistersOfEveryLayout) {
  struct Case {
    const char* name;
    const char* bytes;
    bool descriptor, deferred;
    int key, asc, ascq;
    std::optional<AtaRegisters> ata;  // error, count, lba low/mid/high, device, status
  };
  // An ATA Return descriptor is read only when the additional length and the bytes actually
  // written both cover it whole, and when its own length field is the full one. It is still found
  // after an unrelated descriptor. Fixed sense gives registers in the SAT, bridge and older-libata
  // layouts, and nullopt for ordinary errors. Codes lying beyond the additional length read as 0.
  const Case cases[] = {
      {"descriptor, ATA Return (libata, CK_COND)", "72 01 00 1d 00 00 00 0e 09 0c 00 00 00 01 00 01 00 4f 00 c2 a0 50",
       true, false, 1, 0x00, 0x1D, AtaRegisters{0x00, 0x01, 0x01, 0x4F, 0xC2, 0xA0, 0x50}},
      {"descriptor, ATA Return after another descriptor",
       "72 0b 00 00 00 00 00 1a 00 0a 80 00 00 00 00 00 00 00 00 00 09 0c 00 04 00 01 00 02 00 03 00 04 40 51", true,
       false, 0xB, 0, 0, AtaRegisters{0x04, 0x01, 0x02, 0x03, 0x04, 0x40, 0x51}},
      {"descriptor, deferred", "73 01 00 1d 00 00 00 0e 09 0c 00 00 00 01 00 01 00 4f 00 c2 a0 50", true, true, 1, 0,
       0x1D, AtaRegisters{0x00, 0x01, 0x01, 0x4F, 0xC2, 0xA0, 0x50}},
      {"descriptor, no descriptors", "72 05 20 00 00 00 00 00", true, false, 5, 0x20, 0, std::nullopt},
      {"descriptor, ATA Return cut short by the additional length",
       "72 01 00 1d 00 00 00 0a 09 0c 00 00 00 01 00 01 00 4f 00 c2 a0 50", true, false, 1, 0, 0x1D, std::nullopt},
      {"descriptor, ATA Return cut short by the bytes written", "72 01 00 1d 00 00 00 0e 09 0c 00 00 00 01 00 01", true,
       false, 1, 0, 0x1D, std::nullopt},
      {"descriptor, ATA Return with a short length", "72 01 00 1d 00 00 00 0c 09 0a 00 00 00 01 00 01 00 4f 00 c2",
       true, false, 1, 0, 0x1D, std::nullopt},
      {"descriptor, only the key", "72 0b", true, false, 0xB, 0, 0, std::nullopt},
      {"fixed, SAT layout with VALID (newer libata)", "f0 00 0b 00 58 00 01 0a 00 00 4f c2 00 00 00 00 00 00", false,
       false, 0xB, 0, 0, AtaRegisters{0x00, 0x01, 0x00, 0x4F, 0xC2, 0x00, 0x58}},
      {"fixed, SAT layout with VALID, registers zero", "f0 00 01 00 00 00 00 0a 00 01 4f c2 00 1d", false, false, 1, 0,
       0x1D, AtaRegisters{0, 0, 0x01, 0x4F, 0xC2, 0, 0}},
      {"fixed, SAT layout without VALID (bridge)", "70 00 01 04 51 e0 01 0a 00 01 4f c2 00 1d 00 00 00 00", false,
       false, 1, 0, 0x1D, AtaRegisters{0x04, 0x01, 0x01, 0x4F, 0xC2, 0xE0, 0x51}},
      {"fixed, older libata layout", "70 00 0b 00 00 00 00 0a 04 41 00 01 00 00 00 00 00 00", false, false, 0xB, 0, 0,
       AtaRegisters{0x04, 0x01, 0, 0, 0, 0x00, 0x41}},
      {"fixed, invalid opcode", "70 00 05 00 00 00 00 0a 00 00 00 00 20 00 00 00 00 00", false, false, 5, 0x20, 0,
       std::nullopt},
      {"fixed, deferred", "71 00 03 00 00 00 00 0a 00 00 00 00 11 00 00 00 00 00", false, true, 3, 0x11, 0,
       std::nullopt},
      {"fixed, codes beyond the additional length", "70 00 05 00 00 00 00 04 00 00 00 00 20 00 00 00 00 00", false,
       false, 5, 0, 0, std::nullopt},
      {"fixed, three bytes", "70 00 06", false, false, 6, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = Hex(c.bytes);
    const auto sense = ParseSense(bytes);
    // The sense must parse before its fields are read below.
    ASSERT_TRUE(sense.has_value());
    EXPECT_EQ(sense->descriptorFormat, c.descriptor);
    EXPECT_EQ(sense->deferred, c.deferred);
    EXPECT_EQ(sense->key, c.key);
    EXPECT_EQ(sense->asc, c.asc);
    EXPECT_EQ(sense->ascq, c.ascq);
    EXPECT_EQ(sense->ata, c.ata);
  }
}

TEST(ParseSense, RefusesWhatIsNoSenseData) {
  // Refused are an empty buffer, response codes other than 70 to 73 (00, 7f, 74), and sense too
  // short for its key. "70 00" has two bytes where fixed sense needs three; "72" has one where
  // descriptor sense needs two, as "72 0b" in the cases above shows.
  for (const char* bytes : {"", "00 00 00 00 00 00 00 00", "7f 00 05 00", "74 00 00 00 00 00 00 00", "70 00", "72"}) {
    SCOPED_TRACE(bytes);
    EXPECT_FALSE(ParseSense(Hex(bytes)).has_value());
  }
}

}  // namespace
