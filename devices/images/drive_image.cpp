#include "devices/images/drive_image.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/little_endian.h"
#include "common/sector_checksum.h"
#include "common/text.h"

namespace platform {
namespace {

using nlohmann::json;

// The first thing the sectors cannot take; it ends the reading of an image.
struct Malformed {
  std::string fault;
};

[[noreturn]] void Fail(std::string fault) { throw Malformed{std::move(fault)}; }

std::string Name(const std::string& where, const char* key) { return where.empty() ? key : where + "." + key; }

const json* Find(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const json& Need(const json& object, const std::string& where, const char* key) {
  const json* value = Find(object, key);
  if (!value) Fail(Name(where, key) + " is missing");
  return *value;
}

const json& NeedObject(const json& object, const std::string& where, const char* key) {
  const json& value = Need(object, where, key);
  if (!value.is_object()) Fail(Name(where, key) + " is not an object");
  return value;
}

// A whole number from 0 to `largest`; JSON keeps non-negative integers unsigned.
std::uint64_t Whole(const json& value, const std::string& name, std::uint64_t largest) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > largest) Fail(name + " is " + std::to_string(number) + ", outside 0 to " + std::to_string(largest));
    return number;
  }
  if (value.is_number_integer()) {
    // Only a text with a minus sign parses as signed, so a signed 0 was written "-0".
    const auto number = value.get<std::int64_t>();
    if (number == 0)
      Fail(name + " is -0, a zero with a minus sign; it must be 0 to " + std::to_string(largest) + " without a sign");
    Fail(name + " is " + std::to_string(number) + ", outside 0 to " + std::to_string(largest));
  }
  Fail(name + " is not a whole number");
}

std::uint64_t NeedWhole(const json& object, const std::string& where, const char* key, std::uint64_t largest) {
  return Whole(Need(object, where, key), Name(where, key), largest);
}

// An identity text as the 8-bit bytes of its ATA field: the JSON string is UTF-8,
// and a character fits only when it is U+0000 to U+00FF (stored as that byte).
std::string FieldText(const json& object, const char* key, std::size_t fieldLength) {
  const json& value = Need(object, "", key);
  if (!value.is_string()) Fail(std::string(key) + " is not a string");
  common::Latin1Fault fault;
  const std::optional<std::string> latin1 = common::Latin1FromUtf8(value.get_ref<const std::string&>(), fault);
  if (fault == common::Latin1Fault::BadUtf8) Fail(std::string(key) + " is not valid UTF-8");  // the parser checks it
  if (!latin1) Fail(std::string(key) + " holds a character beyond U+00FF, which an 8-bit ATA text field cannot store");
  const std::string& bytes = *latin1;
  if (bytes.size() > fieldLength)
    Fail(std::string(key) + " holds " + std::to_string(bytes.size()) + " characters; its IDENTIFY field holds " +
         std::to_string(fieldLength));
  return bytes;
}

void PutLe(SectorBytes& sector, std::size_t offset, std::uint64_t value, std::size_t width) {
  common::PutLe(sector.data() + offset, value, width);
}

void PutWord(SectorBytes& sector, std::size_t word, std::uint64_t value) { PutLe(sector, 2 * word, value, 2); }

// ATA text: blank-padded, two characters to a word with the first in the high byte.
void PutAtaText(SectorBytes& sector, std::size_t firstWord, std::size_t fieldLength, const std::string& text) {
  for (std::size_t i = 0; i < fieldLength; i += 2) {
    const BYTE first = i < text.size() ? static_cast<BYTE>(text[i]) : ' ';
    const BYTE second = i + 1 < text.size() ? static_cast<BYTE>(text[i + 1]) : ' ';
    sector[2 * firstWord + i] = second;
    sector[2 * firstWord + i + 1] = first;
  }
}

void SealSector(SectorBytes& sector) { sector[kSectorSize - 1] = common::SectorChecksum(sector); }

SectorBytes Identify(const json& doc) {
  const std::string model = FieldText(doc, "model_name", kModelLength);
  const std::string serial = FieldText(doc, "serial_number", kSerialLength);
  const std::string firmware = FieldText(doc, "firmware_version", kFirmwareLength);
  const std::uint64_t sectors = NeedWhole(NeedObject(doc, "", "user_capacity"), "user_capacity", "blocks", kLargestRaw);

  SectorBytes s{};
  PutWord(s, 0, 0x0040);  // fixed, non-removable ATA device
  PutWord(s, 1, std::min<std::uint64_t>(sectors / (16 * 63), 16383));
  PutWord(s, 3, 16);
  PutWord(s, 6, 63);
  PutAtaText(s, 10, kSerialLength, serial);
  PutWord(s, 21, 0);  // buffer size: unknown, as on every drive since ATA-4
  PutAtaText(s, 23, kFirmwareLength, firmware);
  PutAtaText(s, 27, kModelLength, model);
  PutWord(s, 49, 0x0300);  // LBA and DMA
  PutWord(s, 53, 0x0006);
  PutLe(s, 2 * 60, std::min(sectors, kLargest28BitCount), 4);
  PutWord(s, 80, 0x01F0);           // ATA/ATAPI-4 to ATA8-ACS
  PutWord(s, 82, 0x0001);           // SMART feature set supported
  PutWord(s, 83, 0x4000 | 0x0400);  // 48-bit addressing supported
  PutWord(s, 84, 0x4003);           // SMART error logging and self-test
  PutWord(s, 85, 0x0001);           // SMART enabled
  PutWord(s, 86, 0x0400);           // 48-bit addressing enabled
  PutWord(s, 87, 0x4003);
  PutLe(s, 2 * 100, sectors, 8);
  s[510] = 0xA5;  // integrity word signature; its checksum byte follows
  SealSector(s);
  return s;
}

// The status fields of the READ DATA sector that smartctl reports, where present.
void PutSmartStatus(const json& doc, SectorBytes& data) {
  const json* smart = Find(doc, "ata_smart_data");
  if (!smart) return;
  if (!smart->is_object()) Fail("ata_smart_data is not an object");

  const auto field = [](const json& object, const std::string& where, std::initializer_list<const char*> keys,
                        std::uint64_t largest) -> std::optional<std::uint64_t> {
    const json* value = &object;
    std::string name = where;
    for (const char* key : keys) {
      if (!value->is_object()) Fail(name + " is not an object");
      value = Find(*value, key);
      name = Name(name, key);
      if (!value) return std::nullopt;
    }
    return Whole(*value, name, largest);
  };
  const std::string where = "ata_smart_data";
  if (auto v = field(*smart, where, {"offline_data_collection", "status", "value"}, 0xFF)) data[362] = BYTE(*v);
  if (auto v = field(*smart, where, {"self_test", "status", "value"}, 0xFF)) data[363] = BYTE(*v);
  if (auto v = field(*smart, where, {"offline_data_collection", "completion_seconds"}, 0xFFFF)) PutLe(data, 364, *v, 2);
  if (auto v = field(*smart, where, {"self_test", "polling_minutes", "short"}, 0xFF)) data[372] = BYTE(*v);
  if (auto v = field(*smart, where, {"self_test", "polling_minutes", "extended"}, 0xFFFF)) {
    // A time of 255 minutes or more stands in the word at 375, its byte at 373 saying so.
    data[373] = BYTE(std::min<std::uint64_t>(*v, 0xFF));
    if (*v >= 0xFF) PutLe(data, 375, *v, 2);
  }
  if (auto v = field(*smart, where, {"self_test", "polling_minutes", "conveyance"}, 0xFF)) data[374] = BYTE(*v);
  if (const json* capabilities = Find(*smart, "capabilities")) {
    if (!capabilities->is_object()) Fail("ata_smart_data.capabilities is not an object");
    if (const json* values = Find(*capabilities, "values")) {
      if (!values->is_array() || values->size() != 2) Fail("ata_smart_data.capabilities.values is not a pair");
      data[367] = BYTE(Whole((*values)[0], "ata_smart_data.capabilities.values[0]", 0xFF));
      PutLe(data, 368, Whole((*values)[1], "ata_smart_data.capabilities.values[1]", 0xFFFF), 2);
    }
    if (const json* logging = Find(*capabilities, "error_logging_supported")) {
      if (!logging->is_boolean()) Fail("ata_smart_data.capabilities.error_logging_supported is not true or false");
      data[370] = logging->get<bool>() ? 1 : 0;
    }
  }
}

void SmartSectors(const json& doc, SectorBytes& data, SectorBytes& thresholds) {
  const json& attributes = NeedObject(doc, "", "ata_smart_attributes");
  const std::uint64_t revision = NeedWhole(attributes, "ata_smart_attributes", "revision", 0xFFFF);
  const json& table = Need(attributes, "ata_smart_attributes", "table");
  if (!table.is_array()) Fail("ata_smart_attributes.table is not an array");
  if (table.size() > kAttributeSlots)
    Fail("ata_smart_attributes.table holds " + std::to_string(table.size()) + " entries; the sector holds " +
         std::to_string(kAttributeSlots));

  data = {};
  thresholds = {};
  PutWord(data, 0, revision);
  PutWord(thresholds, 0, revision);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string where = "ata_smart_attributes.table[" + std::to_string(i) + "]";
    const json& entry = table[i];
    if (!entry.is_object()) Fail(where + " is not an object");
    const std::size_t at = 2 + 12 * i;
    const auto id = NeedWhole(entry, where, "id", 0xFF);
    data[at] = thresholds[at] = BYTE(id);
    PutLe(data, at + 1, NeedWhole(NeedObject(entry, where, "flags"), where + ".flags", "value", 0xFFFF), 2);
    data[at + 3] = BYTE(NeedWhole(entry, where, "value", 0xFF));
    data[at + 4] = BYTE(NeedWhole(entry, where, "worst", 0xFF));
    PutLe(data, at + 5, NeedWhole(NeedObject(entry, where, "raw"), where + ".raw", "value", kLargestRaw), 6);
    if (const json* reserved = Find(entry, "x_reserved_byte"))
      data[at + 11] = BYTE(Whole(*reserved, where + ".x_reserved_byte", 0xFF));
    thresholds[at + 1] = BYTE(NeedWhole(entry, where, "thresh", 0xFF));
  }
  PutSmartStatus(doc, data);
  SealSector(data);
  SealSector(thresholds);
}

// Builds the document as the library's own parser does, but keeps nothing below
// kDeepestJsonNesting levels (the rest of the text is still checked, so that a
// text that is broken as well as deep is reported as broken), stops at more than
// kMostJsonValues values, and turns every fault of the text into a fault line
// instead of an exception.
class DocumentBuilder {
 public:
  DocumentBuilder(json& root, std::size_t textSize) : root_(root), size_(textSize) {}

  std::optional<std::string> fault;
  std::size_t deepest = 0;

  bool null() { return Put(nullptr); }
  bool boolean(bool value) { return Put(value); }
  bool number_integer(json::number_integer_t value) { return Put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return Put(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return Put(value); }
  bool string(json::string_t& value) { return Put(std::move(value)); }
  bool binary(json::binary_t& value) { return Put(json::binary(std::move(value))); }
  bool key(json::string_t& name) {
    key_ = std::move(name);
    return true;
  }
  bool start_object(std::size_t) { return Open(json::object()); }
  bool start_array(std::size_t) { return Open(json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool parse_error(std::size_t byte, const std::string& token, const json::exception& e) {
    // While parsing, the library's only "out of range" is a number beyond a double.
    if (dynamic_cast<const json::out_of_range*>(&e)) {
      constexpr std::size_t kShown = 24;
      const std::string shown = token.size() > kShown ? token.substr(0, kShown) + "..." : token;
      // `byte` is where the number ends, counted from 1 as in the other faults.
      const std::size_t start = byte >= token.size() ? byte + 1 - token.size() : byte;
      fault = "a number beyond the range of a double (" + shown + ") at byte " + std::to_string(start);
    } else if (byte > size_) {
      fault = "truncated: the JSON text ends early, at byte " + std::to_string(size_);
    } else {
      fault = "not valid JSON (error at byte " + std::to_string(byte) + ")";
    }
    return false;
  }

 private:
  // Where the next value goes: the root, the end of the open array, or the open
  // object under the last key (a repeated key keeps its last value).
  json* Place() {
    if (open_.empty()) return &root_;
    json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(nullptr);
      return &container.back();
    }
    return &container[key_];
  }

  bool Put(json value) {
    if (depth_ > kDeepestJsonNesting) return true;
    if (!Count()) return false;
    *Place() = std::move(value);
    return true;
  }

  bool Open(json container) {
    if (depth_ < kDeepestJsonNesting) {
      if (!Count()) return false;
      json* place = Place();
      *place = std::move(container);
      open_.push_back(place);
    }
    deepest = std::max(deepest, ++depth_);
    return true;
  }

  // One more value kept; false, ending the parse, when that is too many.
  bool Count() {
    if (++values_ <= kMostJsonValues) return true;
    fault = "holds more than " + std::to_string(kMostJsonValues) + " JSON values; an image holds a few thousand";
    return false;
  }

  bool Close() {
    if (depth_-- <= kDeepestJsonNesting) open_.pop_back();
    return true;
  }

  json& root_;
  std::vector<json*> open_;  // the containers being filled, outermost first
  std::size_t depth_ = 0;    // open containers, counting those not kept
  std::size_t values_ = 0;   // kept
  std::size_t size_;         // of the whole text, to tell a text cut short from a wrong one
  std::string key_;
};

}  // namespace

ImageReading ReadJsonImage(std::span<const BYTE> bytes) {
  ImageReading reading;
  if (bytes.empty()) {
    reading.fault = "empty file";
    return reading;
  }
  if (bytes.size() > kLargestImageFile) {
    reading.fault = std::to_string(bytes.size()) + " bytes, more than any image holds";
    return reading;
  }
  json doc;
  DocumentBuilder builder(doc, bytes.size());
  // Without exceptions on the way: the builder hears every fault of the text.
  // The catch is for whatever else the library may throw in some version.
  try {
    json::sax_parse(bytes.begin(), bytes.end(), &builder);
  } catch (const json::exception& e) {
    reading.fault = std::string("not valid JSON: ") + e.what();
    return reading;
  }
  if (builder.fault) {
    reading.fault = *builder.fault;
    return reading;
  }
  if (builder.deepest > kDeepestJsonNesting) {
    reading.fault = "nested " + std::to_string(builder.deepest) + " levels deep; an image nests at most " +
                    std::to_string(kDeepestJsonNesting);
    return reading;
  }
  if (!doc.is_object()) {
    reading.fault = "not a JSON object";
    return reading;
  }
  try {
    DriveImage image;
    image.identify = Identify(doc);
    SmartSectors(doc, image.data, image.thresholds);
    reading.image = image;
  } catch (const Malformed& m) {
    reading.fault = m.fault;
  } catch (const json::exception& e) {
    reading.fault = e.what();
  }
  return reading;
}

ImageReading ReadBinImage(std::span<const BYTE> bytes) {
  ImageReading reading;
  if (bytes.size() != kBinImageSize) {
    reading.fault = "holds " + std::to_string(bytes.size()) + " bytes; a .bin image is exactly " +
                    std::to_string(kBinImageSize) + " (IDENTIFY, READ DATA, READ THRESHOLDS)";
    return reading;
  }
  DriveImage image;
  std::memcpy(image.identify.data(), bytes.data(), kSectorSize);
  std::memcpy(image.data.data(), bytes.data() + kSectorSize, kSectorSize);
  std::memcpy(image.thresholds.data(), bytes.data() + 2 * kSectorSize, kSectorSize);
  reading.image = image;
  return reading;
}

std::optional<ImageFormat> ImageFormatOf(std::string_view path) {
  const auto endsWith = [path](std::string_view suffix) {
    if (path.size() <= suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), path.end() - suffix.size(),
                      [](char lower, char c) { return lower == (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
  };
  if (endsWith(".json")) return ImageFormat::Json;
  if (endsWith(".bin")) return ImageFormat::Bin;
  return std::nullopt;
}

}  // namespace platform
