/*
 * Tests KeyOf, which trims the model and serial and keeps the map entry only for placeholder
 * serials. As a result, one real drive keys the same on any device node, while placeholder drives
 * are told apart by their node.
 */
#include "history/drive_key.h"

#include <gtest/gtest.h>

namespace {

using history::DriveIdentity;
using history::DriveKey;
using history::KeyOf;

TEST(DriveKey, SerialNamesTheDriveWhereverItSits) {
  const DriveKey a = KeyOf({.model = "  ST4000VN008-2DR166 ", .serial = " ZDH1ABCD ", .mapEntry = "/dev/sda"});
  const DriveKey b = KeyOf({.model = "ST4000VN008-2DR166", .serial = "ZDH1ABCD", .mapEntry = "/dev/sdc"});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, (DriveKey{.model = "ST4000VN008-2DR166", .serial = "ZDH1ABCD", .mapEntry = ""}));
}

// The cases treat a serial made only of blanks, tabs, dashes or zeros as a placeholder. Any other
// digit or a letter makes it a real serial.
TEST(DriveKey, PlaceholderSerialsTakeTheMapEntry) {
  struct Case {
    const char* serial;
    bool placeholder;
  };
  const Case cases[] = {{"", true},  {"    ", true},      {"--------", true},  {"00000000", true}, {" 0-0 - ", true},
                        {"0", true}, {"ZDH1ABCD", false}, {"00000001", false}, {"-X-", false},     {"\t", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("serial '") + c.serial + "'");
    EXPECT_EQ(history::IsPlaceholderSerial(c.serial), c.placeholder);
    const DriveKey key = KeyOf({.model = "QEMU HARDDISK", .serial = c.serial, .mapEntry = "/dev/sdb"});
    EXPECT_EQ(key.mapEntry, c.placeholder ? "/dev/sdb" : "");
    // A placeholder serial is emptied in the key, leaving model plus map entry as the identity.
    if (c.placeholder) {
      EXPECT_EQ(key.serial, "");
    }
  }
  // Two placeholder drives of one model stay two drives.
  EXPECT_NE(KeyOf({.model = "QEMU HARDDISK", .serial = "", .mapEntry = "/dev/sda"}),
            KeyOf({.model = "QEMU HARDDISK", .serial = "", .mapEntry = "/dev/sdb"}));
}

}  // namespace
