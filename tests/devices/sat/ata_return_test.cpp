// Sense data as libata and SAT bridges write it, and sense that lies about its
// own length: the SCSI codes and the ATA registers read from each layout.
#include "devices/sat/ata_return.h"

#include <gtest/gtest.h>

#include "tests/devices/sgio/hex.h"

namespace {

using corva_test::Hex;
using sat::AtaRegisters;
using sat::AtaRegistersOf;
using sgio::ParseSense;

// Each case goes through ParseSense and then AtaRegistersOf, so one table covers both the SCSI
// codes and the ATA registers. In descriptor sense (byte 0 is 0x72, or 0x73 when deferred) the
// key, ASC and ASCQ are bytes 1 to 3. In fixed sense (0x70 or 0x71, with the VALID bit 0x80 as in
// 0xF0) the key is byte 2 and ASC/ASCQ are bytes 12 and 13. In both layouts byte 7 counts the
// bytes that follow the header.
TEST(AtaReturn, ReadsKeyCodesAndAtaRegistersOfEveryLayout) {
  struct Case {
    const char* name;
    const char* bytes;
    bool descriptor, deferred = false;
    int key, asc = 0, ascq = 0;
    // An empty ata means AtaRegistersOf must find no registers in the sense.
    std::optional<AtaRegisters> ata = std::nullopt;  // error, count, lba low/mid/high, device, status
  };
  // Traced for the first case: the ATA Return descriptor (09 0c) starts at byte 8, so error is
  // byte 11 (0x00) and count is byte 13 (0x01). LBA low, mid and high are bytes 15, 17 and 19
  // (0x01, 0x4F, 0xC2), device is byte 20 (0xA0) and status is byte 21 (0x50). In the second case,
  // additional length 0x1A first covers a 12-byte descriptor of type 0x00, so 09 0c sits at byte
  // 20. An additional length of 0x0A, only sixteen bytes written, or a descriptor length of 0x0A
  // each leave fewer than the 14 bytes needed, so no registers are read.
  const Case cases[] = {
      {.name = "descriptor, ATA Return (libata, CK_COND)",
       .bytes = "72 01 00 1d 00 00 00 0e 09 0c 00 00 00 01 00 01 00 4f 00 c2 a0 50",
       .descriptor = true,
       .key = 1,
       .ascq = 0x1D,
       .ata = AtaRegisters{0x00, 0x01, 0x01, 0x4F, 0xC2, 0xA0, 0x50}},
      {.name = "descriptor, ATA Return after another descriptor",
       .bytes = "72 0b 00 00 00 00 00 1a 00 0a 80 00 00 00 00 00 00 00 00 00 09 0c 00 04 00 01 00 02 00 03 00 04 40 51",
       .descriptor = true,
       .key = 0xB,
       .ata = AtaRegisters{0x04, 0x01, 0x02, 0x03, 0x04, 0x40, 0x51}},
      {.name = "descriptor, deferred",
       .bytes = "73 01 00 1d 00 00 00 0e 09 0c 00 00 00 01 00 01 00 4f 00 c2 a0 50",
       .descriptor = true,
       .deferred = true,
       .key = 1,
       .ascq = 0x1D,
       .ata = AtaRegisters{0x00, 0x01, 0x01, 0x4F, 0xC2, 0xA0, 0x50}},
      {.name = "descriptor, no descriptors",
       .bytes = "72 05 20 00 00 00 00 00",
       .descriptor = true,
       .key = 5,
       .asc = 0x20},
      {.name = "descriptor, ATA Return cut short by the additional length",
       .bytes = "72 01 00 1d 00 00 00 0a 09 0c 00 00 00 01 00 01 00 4f 00 c2 a0 50",
       .descriptor = true,
       .key = 1,
       .ascq = 0x1D},
      {.name = "descriptor, ATA Return cut short by the bytes written",
       .bytes = "72 01 00 1d 00 00 00 0e 09 0c 00 00 00 01 00 01",
       .descriptor = true,
       .key = 1,
       .ascq = 0x1D},
      {.name = "descriptor, ATA Return with a short length",
       .bytes = "72 01 00 1d 00 00 00 0c 09 0a 00 00 00 01 00 01 00 4f 00 c2",
       .descriptor = true,
       .key = 1,
       .ascq = 0x1D},
      {.name = "descriptor, only the key", .bytes = "72 0b", .descriptor = true, .key = 0xB},
      {.name = "fixed, SAT layout with VALID (newer libata)",
       .bytes = "f0 00 0b 00 58 00 01 0a 00 00 4f c2 00 00 00 00 00 00",
       .descriptor = false,
       .key = 0xB,
       .ata = AtaRegisters{0x00, 0x01, 0x00, 0x4F, 0xC2, 0x00, 0x58}},
      {.name = "fixed, SAT layout with VALID, registers zero",
       .bytes = "f0 00 01 00 00 00 00 0a 00 01 4f c2 00 1d",
       .descriptor = false,
       .key = 1,
       .ascq = 0x1D,
       .ata = AtaRegisters{0, 0, 0x01, 0x4F, 0xC2, 0, 0}},
      {.name = "fixed, SAT layout without VALID (bridge)",
       .bytes = "70 00 01 04 51 e0 01 0a 00 01 4f c2 00 1d 00 00 00 00",
       .descriptor = false,
       .key = 1,
       .ascq = 0x1D,
       .ata = AtaRegisters{0x04, 0x01, 0x01, 0x4F, 0xC2, 0xE0, 0x51}},
      {.name = "fixed, older libata layout",
       .bytes = "70 00 0b 00 00 00 00 0a 04 41 00 01 00 00 00 00 00 00",
       .descriptor = false,
       .key = 0xB,
       .ata = AtaRegisters{0x04, 0x01, 0, 0, 0, 0x00, 0x41}},
      {.name = "fixed, invalid opcode",
       .bytes = "70 00 05 00 00 00 00 0a 00 00 00 00 20 00 00 00 00 00",
       .descriptor = false,
       .key = 5,
       .asc = 0x20},
      {.name = "fixed, deferred",
       .bytes = "71 00 03 00 00 00 00 0a 00 00 00 00 11 00 00 00 00 00",
       .descriptor = false,
       .deferred = true,
       .key = 3,
       .asc = 0x11},
      {.name = "fixed, codes beyond the additional length",
       .bytes = "70 00 05 00 00 00 00 04 00 00 00 00 20 00 00 00 00 00",
       .descriptor = false,
       .key = 5},
      {.name = "fixed, three bytes", .bytes = "70 00 06", .descriptor = false, .key = 6},
  };
  // In the fixed SAT layout, error, status, device and count are bytes 3 to 6 and LBA low, mid and
  // high are bytes 9 to 11 (first fixed case: 0x00, 0x58, 0x00, 0x01, then 0x00 0x4F 0xC2). The
  // older libata layout instead puts error 0x04 in byte 8, status 0x41 in byte 9 and count 1 in
  // byte 11. An additional length of 4 covers only bytes 8 to 11, so the 0x20 in byte 12 is not
  // read as ASC.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = Hex(c.bytes);
    const auto sense = ParseSense(bytes);
    // Even two- and three-byte sense must parse, with the codes it lacks read as zero.
    ASSERT_TRUE(sense.has_value());
    EXPECT_EQ(sense->descriptorFormat, c.descriptor);
    EXPECT_EQ(sense->deferred, c.deferred);
    EXPECT_EQ(sense->key, c.key);
    EXPECT_EQ(sense->asc, c.asc);
    EXPECT_EQ(sense->ascq, c.ascq);
    EXPECT_EQ(AtaRegistersOf(*sense), c.ata);
  }
}

}  // namespace
