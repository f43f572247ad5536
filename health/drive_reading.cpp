#include "health/drive_reading.h"

#include "common/little_endian.h"

namespace health {

// Hands all six raw bytes to common::ReadLe in one call.
std::uint64_t RawValue(const Attribute& attribute) { return common::ReadLe(attribute.raw.data(), kRawSize); }

}  // namespace health
