#include "devices/images/drive_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/little_endian.h"
#include "common/text.h"
#include "devices/sectors/drive_facts.h"

namespace images {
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

// The identity and capacity every image has: an ATA drive's IDENTIFY, an NVMe
// drive's Identify Controller and namespace size.
void ReadIdentity(const json& doc, std::uint64_t sectorsPerBlock, sectors::DriveFacts& facts) {
  facts.model = FieldText(doc, "model_name", sectors::kModelLength);
  facts.serial = FieldText(doc, "serial_number", sectors::kSerialLength);
  facts.firmware = FieldText(doc, "firmware_version", sectors::kFirmwareLength);
  const std::uint64_t blocks = NeedWhole(NeedObject(doc, "", "user_capacity"), "user_capacity", "blocks",
                                         sectors::kLargestRaw / sectorsPerBlock);
  facts.sectors = blocks * sectorsPerBlock;
}

// The status fields of the READ DATA sector that smartctl reports, where present.
void ReadSmartStatus(const json& doc, sectors::SmartStatusFacts& status) {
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
  if (auto v = field(*smart, where, {"offline_data_collection", "status", "value"}, 0xFF))
    status.offlineStatus = win::BYTE(*v);
  if (auto v = field(*smart, where, {"self_test", "status", "value"}, 0xFF)) status.selfTestStatus = win::BYTE(*v);
  if (auto v = field(*smart, where, {"offline_data_collection", "completion_seconds"}, 0xFFFF))
    status.offlineSeconds = std::uint16_t(*v);
  if (auto v = field(*smart, where, {"self_test", "polling_minutes", "short"}, 0xFF))
    status.shortPollMinutes = win::BYTE(*v);
  if (auto v = field(*smart, where, {"self_test", "polling_minutes", "extended"}, 0xFFFF))
    status.extendedPollMinutes = std::uint16_t(*v);
  if (auto v = field(*smart, where, {"self_test", "polling_minutes", "conveyance"}, 0xFF))
    status.conveyancePollMinutes = win::BYTE(*v);
  if (const json* capabilities = Find(*smart, "capabilities")) {
    if (!capabilities->is_object()) Fail("ata_smart_data.capabilities is not an object");
    if (const json* values = Find(*capabilities, "values")) {
      if (!values->is_array() || values->size() != 2) Fail("ata_smart_data.capabilities.values is not a pair");
      status.offlineCapability = win::BYTE(Whole((*values)[0], "ata_smart_data.capabilities.values[0]", 0xFF));
      status.smartCapability = std::uint16_t(Whole((*values)[1], "ata_smart_data.capabilities.values[1]", 0xFFFF));
    }
    if (const json* logging = Find(*capabilities, "error_logging_supported")) {
      if (!logging->is_boolean()) Fail("ata_smart_data.capabilities.error_logging_supported is not true or false");
      status.errorLogging = logging->get<bool>();
    }
  }
}

// smartctl's rotation_rate back into IDENTIFY word 217: it prints a
// non-rotating drive's 1 as 0, an rpm as it is, and nothing where the word is 0.
std::uint16_t RotationWord(const json& doc) {
  const json* rate = Find(doc, "rotation_rate");
  if (!rate) return 0;
  const auto rpm = std::uint16_t(Whole(*rate, "rotation_rate", 0xFFFF));
  return rpm == 0 ? 1 : rpm;
}

sectors::DriveFacts AtaFacts(const json& doc) {
  sectors::DriveFacts facts;
  ReadIdentity(doc, 1, facts);
  facts.rotation = RotationWord(doc);
  const json& attributes = NeedObject(doc, "", "ata_smart_attributes");
  facts.revision = std::uint16_t(NeedWhole(attributes, "ata_smart_attributes", "revision", 0xFFFF));
  const json& table = Need(attributes, "ata_smart_attributes", "table");
  if (!table.is_array()) Fail("ata_smart_attributes.table is not an array");
  if (table.size() > sectors::kAttributeSlots)
    Fail("ata_smart_attributes.table holds " + std::to_string(table.size()) + " entries; the sector holds " +
         std::to_string(sectors::kAttributeSlots));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string where = "ata_smart_attributes.table[" + std::to_string(i) + "]";
    const json& entry = table[i];
    if (!entry.is_object()) Fail(where + " is not an object");
    sectors::AttributeFact& a = facts.attributes.emplace_back();
    a.id = win::BYTE(NeedWhole(entry, where, "id", 0xFF));
    a.flags = std::uint16_t(NeedWhole(NeedObject(entry, where, "flags"), where + ".flags", "value", 0xFFFF));
    a.value = win::BYTE(NeedWhole(entry, where, "value", 0xFF));
    a.worst = win::BYTE(NeedWhole(entry, where, "worst", 0xFF));
    a.raw = NeedWhole(NeedObject(entry, where, "raw"), where + ".raw", "value", sectors::kLargestRaw);
    if (const json* reserved = Find(entry, "x_reserved_byte"))
      a.reserved = win::BYTE(Whole(*reserved, where + ".x_reserved_byte", 0xFF));
    a.threshold = win::BYTE(NeedWhole(entry, where, "thresh", 0xFF));
  }
  ReadSmartStatus(doc, facts.status);
  return facts;
}

bool IsNvme(const json& doc) {
  const json* device = Find(doc, "device");
  if (!device || !device->is_object()) return false;
  const json* protocol = Find(*device, "protocol");
  return protocol && protocol->is_string() && protocol->get_ref<const std::string&>() == "NVMe";
}

// The namespace's logical block in 512-byte sectors: a power of two from 512
// bytes on, as NVMe formats them (LBA data size 2^9 and up).
std::uint64_t SectorsPerBlock(const json& doc) {
  constexpr std::uint64_t kLargestBlock = std::uint64_t{1} << 30;
  const json* size = Find(doc, "logical_block_size");
  if (!size) return 1;  // smartctl writes it; a hand-made image may leave it out
  const std::uint64_t bytes = Whole(*size, "logical_block_size", kLargestBlock);
  if (bytes < 512 || (bytes & (bytes - 1)) != 0)
    Fail("logical_block_size is " + std::to_string(bytes) + ", not a power of two from 512");
  return bytes / 512;
}

// A temperature smartctl printed in Celsius, as the kelvin an NVMe drive keeps
// in 16 bits (smartctl prints K - 273).
std::uint64_t Kelvin(const json& celsius, const std::string& name) {
  if (!celsius.is_number_integer()) Fail(name + " is not a whole number");
  const std::int64_t degrees = celsius.get<std::int64_t>();
  if (degrees < -273 || degrees > 0xFFFF - 273)
    Fail(name + " is " + std::to_string(degrees) + ", outside -273 to " + std::to_string(0xFFFF - 273));
  return std::uint64_t(degrees + 273);
}

// The warning composite temperature threshold (Identify Controller WCTEMP),
// which smartctl prints only where the drive has one; 0 where it does not.
// Some versions of smartctl print it as the operating limit only.
std::uint16_t WarningKelvin(const json& doc) {
  const auto at = [&](const char* object, const char* key) -> std::optional<std::uint16_t> {
    const json* outer = Find(doc, object);
    if (!outer) return std::nullopt;
    if (!outer->is_object()) Fail(std::string(object) + " is not an object");
    const json* celsius = Find(*outer, key);
    if (!celsius) return std::nullopt;
    return std::uint16_t(Kelvin(*celsius, Name(object, key)));
  };
  if (const auto kelvin = at("nvme_composite_temperature_threshold", "warning")) return *kelvin;
  return at("temperature", "op_limit_max").value_or(0);
}

// A health log counter: 128 bits in the log, so a JSON number past 64 bits
// (which the parser keeps as a double) is still a count, held whole.
void PutCounter(const json& log, const char* key, std::span<std::uint8_t, 512> bytes, std::size_t offset) {
  const json* value = Find(log, key);
  if (!value) return;  // smartctl leaves out what the log holds as 0
  const std::string name = Name("nvme_smart_health_information_log", key);
  std::uint8_t* counter = bytes.data() + offset;
  constexpr double kTwo64 = 18446744073709551616.0;
  if (value->is_number_float()) {
    // 2^128 - 1 itself reads as the double 2^128: the top counts as all ones.
    const double number = value->get<double>();
    if (!(number >= kTwo64 && number <= kTwo64 * kTwo64) || std::floor(number) != number)
      Fail(name + " is not a whole number from 0 to 2^128 - 1");
    if (number == kTwo64 * kTwo64) {
      std::fill(counter, counter + sectors::nvme_health::kCounterSize, 0xFF);
      return;
    }
    const double high = std::floor(number / kTwo64);
    common::PutLe(counter, static_cast<std::uint64_t>(number - high * kTwo64), 8);
    common::PutLe(counter + 8, static_cast<std::uint64_t>(high), 8);
    return;
  }
  common::PutLe(counter, Whole(*value, name, UINT64_MAX), 8);
}

// smartctl's NVMe output: the health log as it printed it, put back into the
// log's 512 bytes so that images and live drives go through one table.
sectors::DriveFacts NvmeFacts(const json& doc) {
  sectors::DriveFacts facts;
  ReadIdentity(doc, SectorsPerBlock(doc), facts);
  const std::string where = "nvme_smart_health_information_log";
  const json& log = NeedObject(doc, "", "nvme_smart_health_information_log");
  std::array<std::uint8_t, sectors::nvme_health::kLogSize> bytes{};
  if (const json* celsius = Find(log, "temperature"))
    common::PutLe(bytes.data() + sectors::nvme_health::kCompositeTemperature,
                  Kelvin(*celsius, Name(where, "temperature")), 2);
  const auto percent = [&](const char* key, std::size_t offset) {
    if (const json* value = Find(log, key)) bytes[offset] = win::BYTE(Whole(*value, Name(where, key), 0xFF));
  };
  percent("critical_warning", sectors::nvme_health::kCriticalWarning);
  percent("available_spare", sectors::nvme_health::kAvailableSpare);
  percent("available_spare_threshold", sectors::nvme_health::kSpareThreshold);
  percent("percentage_used", sectors::nvme_health::kPercentageUsed);
  PutCounter(log, "data_units_read", bytes, sectors::nvme_health::kDataUnitsRead);
  PutCounter(log, "data_units_written", bytes, sectors::nvme_health::kDataUnitsWritten);
  PutCounter(log, "power_cycles", bytes, sectors::nvme_health::kPowerCycles);
  PutCounter(log, "power_on_hours", bytes, sectors::nvme_health::kPowerOnHours);
  PutCounter(log, "unsafe_shutdowns", bytes, sectors::nvme_health::kUnsafeShutdowns);
  PutCounter(log, "media_errors", bytes, sectors::nvme_health::kMediaErrors);
  facts.attributes = sectors::NvmeHealthAttributes(bytes);
  facts.nvme = sectors::NvmeWarnings{.criticalWarning = sectors::CriticalWarning(bytes),
                                     .warningTemperatureKelvin = WarningKelvin(doc)};
  return facts;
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

sectors::SectorsReading ReadJsonImage(std::span<const win::BYTE> bytes) {
  sectors::SectorsReading reading;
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
    reading = sectors::SynthesizeSectors(IsNvme(doc) ? NvmeFacts(doc) : AtaFacts(doc));
  } catch (const Malformed& m) {
    reading.fault = m.fault;
  } catch (const json::exception& e) {
    reading.fault = e.what();
  }
  return reading;
}

sectors::SectorsReading ReadBinImage(std::span<const win::BYTE> bytes) {
  sectors::SectorsReading reading;
  if (bytes.size() != kBinImageSize) {
    reading.fault = "holds " + std::to_string(bytes.size()) + " bytes; a .bin image is exactly " +
                    std::to_string(kBinImageSize) + " (IDENTIFY, READ DATA, READ THRESHOLDS)";
    return reading;
  }
  sectors::DriveSectors image;
  std::memcpy(image.identify.data(), bytes.data(), win::kSectorSize);
  std::memcpy(image.data.data(), bytes.data() + win::kSectorSize, win::kSectorSize);
  std::memcpy(image.thresholds.data(), bytes.data() + 2 * win::kSectorSize, win::kSectorSize);
  reading.image = image;
  return reading;
}

ImageFormat ImageFormatOf(std::string_view path) {
  const auto endsWith = [path](std::string_view suffix) {
    if (path.size() <= suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), path.end() - suffix.size(),
                      [](char lower, char c) { return lower == (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
  };
  if (endsWith(".json")) return ImageFormat::Json;
  if (endsWith(".bin")) return ImageFormat::Bin;
  return ImageFormat::None;
}

}  // namespace images
