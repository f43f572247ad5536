/*
 * Tests for turning drive images into the three 512-byte sectors a drive would return: IDENTIFY,
 * SMART data and SMART thresholds. ReadJsonImage builds them field by field from a JSON document,
 * ReadBinImage splits a raw file, ReadImageFile fetches the bytes of either, ImageCache reloads a
 * file when it changes, and ImageFormatOf picks the reader from the extension. Most JSON cases
 * start from BaseImage() and change one field. Word and AtaText decode the sectors back into
 * values for the checks, and SumMod256 being zero confirms each sector's checksum byte.
 */
#include "devices/images/drive_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <nlohmann/json.hpp>

#include "devices/images/image_cache.h"
#include "tests/devices/devices_test_support.h"
#include "tests/support/sectors.h"

namespace {

using corva_test::SumMod256;
using images::ReadBinImage;
using images::ReadJsonImage;
using nlohmann::json;
using sectors::DriveSectors;
using sectors::SectorBytes;

// A small well-formed image; cases below change one thing in it.
json BaseImage() {
  return json::parse(R"json({
    "smartctl": {"version": [7, 3]},
    "model_name": "AB CD",
    "serial_number": "S123",
    "firmware_version": "F/W:1.0",
    "user_capacity": {"blocks": 1000, "bytes": 512000},
    "ata_smart_attributes": {"revision": 16, "table": [
      {"id": 1, "name": "Raw_Read_Error_Rate", "value": 100, "worst": 99, "thresh": 6,
       "flags": {"value": 15, "string": "POSR--"}, "raw": {"value": 0, "string": "0"}},
      {"id": 194, "value": 64, "worst": 40, "thresh": 0,
       "flags": {"value": 34}, "raw": {"value": 188979871784, "string": "40 (Min/Max 20/44)"}, "x_reserved_byte": 7}
    ]}
  })json");
}

// Dumps the document to text, feeds it to the reader and keeps only the image, dropping any fault
// text; nullopt means the document was refused.
std::optional<DriveSectors> Read(const json& doc) { return ReadJsonImage(corva_test::Bytes(doc.dump())).image; }

// Little-endian 16-bit word number `word`, built from bytes 2*word and 2*word+1; bytes 0x10, 0x00
// give 16.
unsigned Word(const SectorBytes& s, int word) { return s[2 * word] | s[2 * word + 1] << 8; }

// ATA strings keep two characters per word with the first in the high (odd) byte, so each word's
// bytes are taken in swapped order; words 27 to 46 give back the 40-character model.
std::string AtaText(const SectorBytes& s, int firstWord, int words) {
  std::string text;
  for (int w = firstWord; w < firstWord + words; ++w) {
    text.push_back(static_cast<char>(s[2 * w + 1]));
    text.push_back(static_cast<char>(s[2 * w]));
  }
  return text;
}

TEST(JsonImage, IdentifySector) {
  json doc = BaseImage();
  const auto image = Read(doc);
  ASSERT_TRUE(image);
  const SectorBytes& id = image->identify;
  // Text fields are padded with blanks to their full width: model 40 characters, serial 20 in
  // words 10 to 19, firmware 8 in words 23 to 26.
  EXPECT_EQ(AtaText(id, 27, 20), "AB CD" + std::string(35, ' '));
  EXPECT_EQ(id[54], 'B');  // the first character of a word stands in its high byte
  EXPECT_EQ(id[55], 'A');
  EXPECT_EQ(AtaText(id, 10, 10), "S123" + std::string(16, ' '));
  EXPECT_EQ(AtaText(id, 23, 4), "F/W:1.0 ");
  // The capacity is written twice, as a 28-bit count in words 60 and 61 and as a 48-bit count in
  // words 100 to 103; 1000 blocks fits both, so the upper words stay zero.
  EXPECT_EQ(Word(id, 60) | Word(id, 61) << 16, 1000u);
  EXPECT_EQ(Word(id, 100) | Word(id, 101) << 16, 1000u);
  EXPECT_EQ(Word(id, 102) | Word(id, 103), 0u);
  EXPECT_EQ(Word(id, 21), 0u);
  EXPECT_TRUE(Word(id, 82) & 1);        // SMART supported
  EXPECT_TRUE(Word(id, 83) & 1 << 10);  // 48-bit addressing
  EXPECT_EQ(Word(id, 83) >> 14, 1u);    // the word is valid
  EXPECT_TRUE(Word(id, 85) & 1);        // SMART enabled
  // Byte 510 holds the 0xA5 signature that marks byte 511 as a checksum, and that checksum makes
  // the whole sector sum to zero modulo 256.
  EXPECT_EQ(id[510], 0xA5);
  EXPECT_EQ(SumMod256(id), 0u);
}

// Words 60 and 61 stop at 0x0FFFFFFF once the count needs more than 28 bits, while words 100 to
// 103 keep the full value; 0x10000000 blocks give 0x0FFFFFFF and 0x10000000.
TEST(JsonImage, SectorCountsAround28Bits) {
  struct Case {
    std::uint64_t blocks, words60, words100;
  };
  for (const Case& c : {Case{0x0FFFFFFE, 0x0FFFFFFE, 0x0FFFFFFE}, Case{0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF},
                        Case{0x10000000, 0x0FFFFFFF, 0x10000000}, Case{31251759104, 0x0FFFFFFF, 31251759104},
                        Case{0xFFFFFFFFFFFF, 0x0FFFFFFF, 0xFFFFFFFFFFFF}}) {
    SCOPED_TRACE(c.blocks);
    json doc = BaseImage();
    doc["user_capacity"]["blocks"] = c.blocks;
    const auto image = Read(doc);
    ASSERT_TRUE(image);
    const SectorBytes& id = image->identify;
    EXPECT_EQ(Word(id, 60) | Word(id, 61) << 16, c.words60);
    std::uint64_t full = 0;
    // Rebuilds the 48-bit count from the top word (103) down, shifting the value built so far 16
    // bits left before adding each word.
    for (int w = 103; w >= 100; --w) full = full << 16 | Word(id, w);
    EXPECT_EQ(full, c.words100);
    EXPECT_EQ(SumMod256(id), 0u);
  }
}

// Both sectors open with the revision word (16) and then hold one 12-byte entry per attribute from
// byte 2 on.
TEST(JsonImage, DataAndThresholdSectors) {
  const auto image = Read(BaseImage());
  ASSERT_TRUE(image);
  const SectorBytes& d = image->data;
  const SectorBytes& t = image->thresholds;
  EXPECT_EQ(Word(d, 0), 16u);
  EXPECT_EQ(Word(t, 0), 16u);
  // Entry 0 at sector byte 2, entry 1 at 14: id, flags (LE), value, worst, raw (LE), reserved.
  const std::vector<int> entry0 = {1, 15, 0, 100, 99, 0, 0, 0, 0, 0, 0, 0};
  // Raw 188979871784 is 0x2C00140028, stored low byte first as 28 00 14 00 2C 00, which is 40, 20
  // and 44 as the raw string shows; the last byte is x_reserved_byte.
  const std::vector<int> entry1 = {194, 34, 0, 64, 40, 0x28, 0x00, 0x14, 0x00, 0x2C, 0x00, 7};
  EXPECT_EQ(std::vector<int>(d.begin() + 2, d.begin() + 14), entry0);
  EXPECT_EQ(std::vector<int>(d.begin() + 14, d.begin() + 26), entry1);
  EXPECT_TRUE(std::all_of(d.begin() + 26, d.end() - 1, [](auto b) { return b == 0; }));
  // The threshold sector keeps each entry's id followed by its thresh and zeros the other ten
  // bytes; entry 194's thresh is 0.
  EXPECT_EQ(std::vector<int>(t.begin() + 2, t.begin() + 26),
            (std::vector<int>{1, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 194, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(SumMod256(d), 0u);
  EXPECT_EQ(SumMod256(t), 0u);
  // A nonzero checksum shows the other bytes did not already sum to zero, so the checksum really
  // takes part.
  EXPECT_NE(d[511], 0);  // the checksum byte does work here
}

// The ata_smart_data fields land at fixed offsets: 362 is the offline status, 363 the self-test
// status, 364-365 the completion seconds, 367 and 368-369 the two capability values, 370 error
// logging, and 372 to 376 the test polling minutes.
TEST(JsonImage, SmartStatusFieldsWherePresent) {
  json doc = BaseImage();
  doc["ata_smart_data"] = json::parse(R"({
    "offline_data_collection": {"status": {"value": 130, "string": "was completed"}, "completion_seconds": 600},
    "self_test": {"status": {"value": 0}, "polling_minutes": {"short": 2, "extended": 1100, "conveyance": 5}},
    "capabilities": {"values": [123, 3], "error_logging_supported": true, "gp_logging_supported": true}
  })");
  const auto image = Read(doc);
  ASSERT_TRUE(image);
  const SectorBytes& d = image->data;
  EXPECT_EQ(d[362], 130);
  EXPECT_EQ(d[363], 0);
  EXPECT_EQ(d[364] | d[365] << 8, 600);
  EXPECT_EQ(d[367], 123);
  EXPECT_EQ(d[368] | d[369] << 8, 3);
  EXPECT_EQ(d[370], 1);
  EXPECT_EQ(d[372], 2);
  EXPECT_EQ(d[373], 0xFF);  // a long extended test lives in the word at 375
  EXPECT_EQ(d[375] | d[376] << 8, 1100);
  EXPECT_EQ(d[374], 5);
  EXPECT_EQ(SumMod256(d), 0u);

  // 48 minutes fits the byte at 373, so that byte holds it and the word at 375 stays zero.
  doc["ata_smart_data"]["self_test"]["polling_minutes"]["extended"] = 48;
  const auto shortTest = Read(doc);
  ASSERT_TRUE(shortTest);
  EXPECT_EQ(shortTest->data[373], 48);
  EXPECT_EQ(shortTest->data[375] | shortTest->data[376] << 8, 0);
}

// Each limit is pushed to its highest accepted value: 40/20/8 characters, 30 entries, ids 0 and
// 255, value and thresh 255, a flags word of 0xFFFF and a 48-bit raw value. An unknown top-level
// key is ignored.
TEST(JsonImage, LimitsThatStillFit) {
  json doc = BaseImage();
  doc["model_name"] = std::string(40, 'M');
  doc["serial_number"] = std::string(20, 'S');
  doc["firmware_version"] = "12345678";
  doc["ata_smart_attributes"]["table"] = json::array();
  for (int i = 0; i < 30; ++i)
    doc["ata_smart_attributes"]["table"].push_back({{"id", i == 0   ? 0
                                                           : i == 1 ? 255
                                                                    : i},
                                                    {"value", 255},
                                                    {"worst", 0},
                                                    {"thresh", 255},
                                                    {"flags", {{"value", 0xFFFF}}},
                                                    {"raw", {{"value", 0xFFFFFFFFFFFF}}}});
  doc["unknown_key"] = {{"anything", json::array({1, "x", nullptr})}};
  const auto image = Read(doc);
  ASSERT_TRUE(image);
  EXPECT_EQ(AtaText(image->identify, 27, 20), std::string(40, 'M'));
  // Entry 29 starts at byte 2 + 12 * 29 = 350; offsets 5 and 10 are the first and sixth raw bytes,
  // both 0xFF for 0xFFFFFFFFFFFF.
  EXPECT_EQ(image->data[2 + 12 * 29 + 5], 0xFF);
  EXPECT_EQ(image->data[2 + 12 * 29 + 10], 0xFF);
  // Entry 1's first byte is its id, 255.
  EXPECT_EQ(image->data[2 + 12 * 1], 255);
  // Offset 1 of a threshold entry holds its thresh.
  EXPECT_EQ(image->thresholds[2 + 12 * 29 + 1], 255);
}

TEST(JsonImage, LatinOneCharactersAreStoredAsTheirByte) {
  json doc = BaseImage();
  doc["model_name"] = "Caf\u00e9 \u00ff";  // UTF-8 in the file, one byte each in the field
  const auto image = Read(doc);
  ASSERT_TRUE(image);
  // Six characters fill three words; é and ÿ come back as the single bytes 0xE9 and 0xFF.
  EXPECT_EQ(AtaText(image->identify, 27, 3), "Caf\xe9 \xff");
}

// One refused variant of BaseImage(): `change` edits the document in place, and the fault must
// contain `faultMentions`.
struct MalformedCase {
  const char* what;
  std::function<void(json&)> change;
  const char* faultMentions;
};

std::vector<MalformedCase> MalformedCases() {
  // Returns a reference into the table so that a case can edit that entry in place.
  const auto entry = [](json& d, int i) -> json& { return d["ata_smart_attributes"]["table"][i]; };
  return {
      {"array, not object",
       [](json& d) {
         d = json::array({1, 2});
       },
       "not a JSON object"},
      {"model missing", [](json& d) { d.erase("model_name"); }, "model_name is missing"},
      {"model not text", [](json& d) { d["model_name"] = 42; }, "model_name is not a string"},
      {"model 41 chars", [](json& d) { d["model_name"] = std::string(41, 'M'); }, "model_name holds 41"},
      {"serial 21 chars", [](json& d) { d["serial_number"] = std::string(21, 'S'); }, "serial_number holds 21"},
      {"firmware 9 chars", [](json& d) { d["firmware_version"] = "123456789"; }, "firmware_version holds 9"},
      {"beyond U+00FF", [](json& d) { d["model_name"] = "Drive \u0100"; }, "beyond U+00FF"},
      {"emoji", [](json& d) { d["serial_number"] = "\U0001F600"; }, "beyond U+00FF"},
      {"capacity missing", [](json& d) { d["user_capacity"].erase("blocks"); }, "user_capacity.blocks is missing"},
      {"capacity negative", [](json& d) { d["user_capacity"]["blocks"] = -1; }, "user_capacity.blocks is -1"},
      {"capacity 49 bits", [](json& d) { d["user_capacity"]["blocks"] = 1ull << 48; }, "user_capacity.blocks"},
      {"no attributes", [](json& d) { d.erase("ata_smart_attributes"); }, "ata_smart_attributes is missing"},
      {"revision too big", [](json& d) { d["ata_smart_attributes"]["revision"] = 65536; }, "revision is 65536"},
      {"table not array", [](json& d) { d["ata_smart_attributes"]["table"] = json::object(); }, "not an array"},
      {"31 entries",
       [](json& d) {
         // BaseImage() has 2 entries, so 29 copies of the first bring the table to 31, one over
         // the 30 that fit.
         for (int i = 0; i < 29; ++i)
           d["ata_smart_attributes"]["table"].push_back(d["ata_smart_attributes"]["table"][0]);
       },
       "holds 31 entries"},
      {"entry not object", [](json& d) { d["ata_smart_attributes"]["table"][1] = 7; }, "table[1] is not an object"},
      {"id 256", [entry](json& d) { entry(d, 0)["id"] = 256; }, "table[0].id is 256"},
      {"id -1", [entry](json& d) { entry(d, 1)["id"] = -1; }, "table[1].id is -1"},
      {"id fraction", [entry](json& d) { entry(d, 0)["id"] = 1.5; }, "not a whole number"},
      {"id text", [entry](json& d) { entry(d, 0)["id"] = "1"; }, "not a whole number"},
      {"value 256", [entry](json& d) { entry(d, 0)["value"] = 256; }, "table[0].value is 256"},
      {"worst -1", [entry](json& d) { entry(d, 0)["worst"] = -1; }, "table[0].worst is -1"},
      {"thresh 300", [entry](json& d) { entry(d, 1)["thresh"] = 300; }, "table[1].thresh is 300"},
      {"thresh missing", [entry](json& d) { entry(d, 1).erase("thresh"); }, "table[1].thresh is missing"},
      {"raw negative", [entry](json& d) { entry(d, 0)["raw"]["value"] = -5; }, "raw.value is -5"},
      {"raw 49 bits", [entry](json& d) { entry(d, 0)["raw"]["value"] = 1ull << 48; }, "raw.value is 281474976710656"},
      {"raw huge", [entry](json& d) { entry(d, 0)["raw"]["value"] = 1e30; }, "raw.value is not a whole number"},
      {"flags word", [entry](json& d) { entry(d, 0)["flags"]["value"] = 65536; }, "flags.value is 65536"},
      {"reserved byte", [entry](json& d) { entry(d, 1)["x_reserved_byte"] = 256; }, "x_reserved_byte is 256"},
      {"status byte", [](json& d) { d["ata_smart_data"]["self_test"]["status"]["value"] = 256; },
       "status.value is 256"},
      {"smart data text", [](json& d) { d["ata_smart_data"] = "x"; }, "ata_smart_data is not an object"},
  };
}

// Every variant must give no image and a fault text that contains its phrase.
TEST(JsonImage, MalformedImagesAreRefusedWithTheirFault) {
  for (const MalformedCase& c : MalformedCases()) {
    SCOPED_TRACE(c.what);
    json doc = BaseImage();
    c.change(doc);
    const sectors::SectorsReading reading = ReadJsonImage(corva_test::Bytes(doc.dump()));
    EXPECT_FALSE(reading.image);
    EXPECT_NE(reading.fault.find(c.faultMentions), std::string::npos) << reading.fault;
  }
}

TEST(JsonImage, BrokenJsonText) {
  // whole.size() - 1 cuts off only the closing brace. An open run of 100000 brackets is reported
  // as truncated, and a lone 0xFF byte, which is not UTF-8, as not valid JSON.
  const std::string whole = BaseImage().dump(2);
  struct Case {
    std::string text;
    const char* faultMentions;
  };
  for (const Case& c :
       {Case{"", "empty"}, Case{whole.substr(0, whole.size() / 2), "truncated"},
        Case{whole.substr(0, whole.size() - 1), "truncated"}, Case{"{\"model_name\" 1}", "not valid JSON"},
        Case{whole + "x", "not valid JSON"}, Case{"{\"a\":1x", "not valid JSON"}, Case{"{\"a\":\"abc", "truncated"},
        Case{"{\"a\":tr", "truncated"}, Case{"{\"model_name\": \"\xff\"}", "not valid JSON"},
        Case{std::string(100000, '['), "truncated"}}) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const sectors::SectorsReading reading = ReadJsonImage(corva_test::Bytes(c.text));
    EXPECT_FALSE(reading.image);
    EXPECT_NE(reading.fault.find(c.faultMentions), std::string::npos) << reading.fault;
  }
}

// BaseImage() with the number written as `text` in place of `where`'s value.
std::string WithNumberText(const json::json_pointer& where, const std::string& text) {
  json doc = BaseImage();
  doc[where] = "@number@";
  std::string dumped = doc.dump();
  return dumped.replace(dumped.find("\"@number@\""), 10, text);
}

// Numbers a double cannot hold stopped every program with the parser's
// exception; they are a fault of the image like any other, wherever they stand.
TEST(JsonImage, NumbersAsWrittenThatNoFieldCanTake) {
  const json::json_pointer blocks("/user_capacity/blocks");
  const json::json_pointer ignored("/smartctl/x_ignored");
  const json::json_pointer id("/ata_smart_attributes/table/0/id");
  struct Case {
    json::json_pointer where;
    std::string text;
    std::string faultMentions;
  };
  // Out-of-range numbers are refused even under a key the reader ignores. Long ones are quoted in
  // the fault cut to 24 characters and "...". An integer -0 gets its own message, while -0.0 is
  // simply not a whole number.
  const std::vector<Case> cases = {
      {blocks, "1e400", "a number beyond the range of a double (1e400)"},
      {blocks, "5e615", "beyond the range of a double (5e615)"},
      {blocks, "-1e400", "beyond the range of a double (-1e400)"},
      {ignored, "1e400", "beyond the range of a double (1e400)"},
      {ignored, std::string(400, '9'), "beyond the range of a double (" + std::string(24, '9') + "...)"},
      {ignored, "-" + std::string(1000000, '1'), "beyond the range of a double (-" + std::string(23, '1') + "...)"},
      {blocks, "-0", "user_capacity.blocks is -0, a zero with a minus sign; it must be 0 to 281474976710655 without"},
      {id, "-0", "table[0].id is -0, a zero with a minus sign; it must be 0 to 255 without a sign"},
      {id, "-0.0", "table[0].id is not a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where.to_string() + " " + c.text.substr(0, 30));
    const std::string text = WithNumberText(c.where, c.text);
    const sectors::SectorsReading reading = ReadJsonImage(corva_test::Bytes(text));
    EXPECT_FALSE(reading.image);
    EXPECT_NE(reading.fault.find(c.faultMentions), std::string::npos) << reading.fault;
  }
  // The same numbers in range are taken.
  EXPECT_TRUE(ReadJsonImage(corva_test::Bytes(WithNumberText(ignored, "1e300"))).image);
  EXPECT_TRUE(ReadJsonImage(corva_test::Bytes(WithNumberText(blocks, "0"))).image);
}

// BaseImage() with `levels` nested arrays under a key the reader ignores: the
// document then nests `levels` + 1 deep.
std::string NestedUnderAnIgnoredKey(std::size_t levels) {
  json doc = BaseImage();
  doc["x_nested"] = "@nested@";
  std::string dumped = doc.dump();
  return dumped.replace(dumped.find("\"@nested@\""), 10, std::string(levels, '[') + std::string(levels, ']'));
}

TEST(JsonImage, DepthSizeAndValueCountAreLimited) {
  const std::size_t deepest = images::kDeepestJsonNesting;
  // deepest - 1 arrays plus the root reach exactly kDeepestJsonNesting levels, the most accepted;
  // one more array is refused.
  const sectors::SectorsReading deepestTaken = ReadJsonImage(corva_test::Bytes(NestedUnderAnIgnoredKey(deepest - 1)));
  EXPECT_TRUE(deepestTaken.image) << deepestTaken.fault;

  struct Case {
    std::size_t levels;
    std::string faultMentions;
  };
  for (const Case& c : {Case{deepest, "nested " + std::to_string(deepest + 1) +
                                          " levels deep; an image nests at most " + std::to_string(deepest)},
                        Case{300000, "nested 300001 levels deep"}}) {
    SCOPED_TRACE(c.levels);
    const sectors::SectorsReading reading = ReadJsonImage(corva_test::Bytes(NestedUnderAnIgnoredKey(c.levels)));
    EXPECT_FALSE(reading.image);
    EXPECT_NE(reading.fault.find(c.faultMentions), std::string::npos) << reading.fault;
  }

  // Values: as many as allowed under a key that is ignored, then one more.
  json doc = BaseImage();
  // Counts a value and, for arrays and objects, everything inside it, recursively; object keys are
  // not counted because iterating an object yields only its values.
  const std::function<std::size_t(const json&)> count = [&count](const json& value) {
    std::size_t n = 1;
    if (value.is_structured())
      for (const json& inner : value) n += count(inner);
    return n;
  };
  doc["x_many"] = json::array();
  // count(doc) already includes the empty x_many array, so filling it with `room` zeros brings the
  // total to exactly kMostJsonValues.
  const std::size_t room = images::kMostJsonValues - count(doc);
  doc["x_many"] = std::vector<int>(room, 0);
  const sectors::SectorsReading most = ReadJsonImage(corva_test::Bytes(doc.dump()));
  EXPECT_TRUE(most.image) << most.fault;
  doc["x_many"].push_back(0);
  const sectors::SectorsReading tooMany = ReadJsonImage(corva_test::Bytes(doc.dump()));
  EXPECT_FALSE(tooMany.image);
  EXPECT_EQ(tooMany.fault, "holds more than " + std::to_string(images::kMostJsonValues) +
                               " JSON values; an image holds a few thousand");

  // A well-formed image padded with blanks: up to the size of the largest file.
  std::string text = BaseImage().dump();
  // Trailing blanks after the document are accepted, so padding makes a valid image exactly
  // kLargestImageFile bytes long.
  text.resize(images::kLargestImageFile, ' ');
  const sectors::SectorsReading largest = ReadJsonImage(corva_test::Bytes(text));
  EXPECT_TRUE(largest.image) << largest.fault;
  text.push_back(' ');
  const sectors::SectorsReading tooLarge = ReadJsonImage(corva_test::Bytes(text));
  EXPECT_FALSE(tooLarge.image);
  EXPECT_EQ(tooLarge.fault, std::to_string(text.size()) + " bytes, more than any image holds");
  EXPECT_LE(images::kLargestImageFile, std::size_t{1} << 20);
}

// The byte pattern i * 7 + i / 512 differs between sectors, so a swapped or shifted sector would
// show.
TEST(BinImage, ThreeSectorsByteForByte) {
  std::string bytes(images::kBinImageSize, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 512);
  const sectors::SectorsReading reading = ReadBinImage(corva_test::Bytes(bytes));
  ASSERT_TRUE(reading.image);
  EXPECT_EQ(std::string(reading.image->identify.begin(), reading.image->identify.end()), bytes.substr(0, 512));
  EXPECT_EQ(std::string(reading.image->data.begin(), reading.image->data.end()), bytes.substr(512, 512));
  EXPECT_EQ(std::string(reading.image->thresholds.begin(), reading.image->thresholds.end()), bytes.substr(1024));

  // Empty, one sector, one byte either side of three sectors, and 4096 bytes: each is refused with
  // its size named in the fault.
  for (std::size_t size : {std::size_t{0}, std::size_t{512}, std::size_t{1535}, std::size_t{1537}, std::size_t{4096}}) {
    SCOPED_TRACE(size);
    const sectors::SectorsReading wrong = ReadBinImage(std::vector<std::uint8_t>(size, 1));
    EXPECT_FALSE(wrong.image);
    EXPECT_NE(wrong.fault.find("holds " + std::to_string(size) + " bytes"), std::string::npos) << wrong.fault;
  }
}

// Fails as open(2) does for a user without read permission.
int OpenRefusedAsToAnUnprivilegedUser(const char*, int) {
  errno = EACCES;
  return -1;
}

// Every reader of image files goes through one function: whatever the path
// names, it returns at once with the bytes of a regular file of at most
// kLargestImageFile bytes, or the reason there are none.
TEST(ImageFile, OnlyRegularFilesOfAnImagesSizeAreRead) {
  corva_test::ScratchDir dir;
  const std::string content = BaseImage().dump();
  corva_test::WriteFile(dir / "image.json", content);
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);  // no writer: a blocking open would never return
  const std::string largest = dir / "largest.json", tooLarge = dir / "too-large.json";
  for (const auto& [path, size] :
       {std::pair{largest, images::kLargestImageFile}, std::pair{tooLarge, images::kLargestImageFile + 1}}) {
    corva_test::WriteFile(path, "");
    // Truncating the empty file sets its exact size without writing the bytes, one at the limit
    // and one just past it.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
  }

  // The defaults describe a good read through the system's open: no error, no fault text, and a
  // byte count to check.
  struct Case {
    std::string path;
    kind::OpenFunction open = kind::SystemOpen;
    int error = 0;
    std::string fault = "";
    std::size_t size = 0;  // of the bytes read
  };
  // The refusals report distinct outcomes: EISDIR for a directory, ENOENT and ENOTDIR as open
  // reports them, EACCES from the refusing open, and kMalformedImageError both for a file over the
  // size limit (worded as the JSON reader words it, behind "malformed drive image: ") and for a
  // FIFO or a device.
  const std::vector<Case> cases = {
      {.path = dir / "image.json", .size = content.size()},
      {.path = largest, .size = images::kLargestImageFile},
      {.path = tooLarge,
       .error = images::kMalformedImageError,
       .fault = "malformed drive image: " + std::to_string(images::kLargestImageFile + 1) +
                " bytes, more than any image holds"},
      {.path = dir.path(), .error = EISDIR, .fault = "is a directory, not a drive image"},
      {.path = dir / "fifo.json",
       .error = images::kMalformedImageError,
       .fault = "is not a regular file, so not a drive image"},
      {.path = "/dev/zero",
       .error = images::kMalformedImageError,
       .fault = "is not a regular file, so not a drive image"},
      {.path = dir / "missing.json",
       .error = ENOENT,
       .fault = "cannot open the drive image: No such file or directory"},
      {.path = dir / "image.json/x", .error = ENOTDIR, .fault = "cannot open the drive image: Not a directory"},
      {.path = dir / "image.json",
       .open = OpenRefusedAsToAnUnprivilegedUser,
       .error = EACCES,
       .fault = "cannot open the drive image: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const images::ImageFile file = images::ReadImageFile(c.path, c.open);
    EXPECT_EQ(file.error, c.error);
    EXPECT_EQ(file.fault, c.fault);
    EXPECT_EQ(file.bytes.size(), c.size);
    // Content is compared only for the case that reads image.json through the system open.
    if (c.path == dir / "image.json" && !c.error) {
      EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.end()), content);
    }
  }
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The change time (st_ctim) moves on any write or metadata change, even when the modification time
// is set back afterwards.
timespec ChangeTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_ctim;
}

// A rewrite of the same size whose modification time is set back (as touch -r
// or a copy that keeps times does) still changes the file's change time.
TEST(ImageCache, ARewriteThatKeepsSizeAndModificationTimeIsReadAgain) {
  corva_test::ScratchDir dir;
  const std::string path = dir / "drive.json";
  json doc = BaseImage();
  doc["model_name"] = "First";
  corva_test::WriteFile(path, doc.dump());
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  images::ImageCache cache;
  const images::ImageLoad first = cache.Load(path, images::ImageFormat::Json);
  ASSERT_TRUE(first.image);
  EXPECT_EQ(AtaText(first.image->identify, 27, 3), "First ");

  // "Other" has the same length as "First", so the rewritten file keeps the size of the first one.
  doc["model_name"] = "Other";
  corva_test::WriteFile(path, doc.dump());
  // The change time follows the kernel's coarse clock: set the times back until it moved on.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // Sets the times back every millisecond until the change time differs from that of the first
  // write, giving up after 5000 tries.
  for (int tries = 0; SameTime(ChangeTime(path), before.st_ctim); ++tries) {
    ASSERT_LT(tries, 5000);
    ::usleep(1000);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // Size, modification time and inode all match the first write, so only the change time can tell
  // the cache the file is new.
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_TRUE(SameTime(after.st_mtim, before.st_mtim));
  ASSERT_EQ(after.st_ino, before.st_ino);

  const images::ImageLoad second = cache.Load(path, images::ImageFormat::Json);
  ASSERT_TRUE(second.image);
  EXPECT_EQ(AtaText(second.image->identify, 27, 3), "Other ");
}

// The extension is matched without regard to case, and only the last one counts ("x.json.gz" is no
// image). A bare ".bin" with no name before it is not an image either.
TEST(ImageFormat, ImagesByExtensionInAnyCaseAndEverythingElseANode) {
  using images::ImageFormat;
  using images::ImageFormatOf;
  EXPECT_EQ(ImageFormatOf("a.json"), ImageFormat::Json);
  EXPECT_EQ(ImageFormatOf("dir/A.JSON"), ImageFormat::Json);
  EXPECT_EQ(ImageFormatOf("b.bin"), ImageFormat::Bin);
  EXPECT_EQ(ImageFormatOf("b.BIN"), ImageFormat::Bin);
  EXPECT_EQ(ImageFormatOf("/dev/sda"), ImageFormat::None);
  EXPECT_EQ(ImageFormatOf("x.json.gz"), ImageFormat::None);
  EXPECT_EQ(ImageFormatOf(".bin"), ImageFormat::None);
}

}  // namespace
