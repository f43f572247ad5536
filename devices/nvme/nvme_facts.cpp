/*
 * Turns the raw Identify Controller data and SMART / Health log into sectors::DriveFacts, then
 * into ATA sectors through SynthesizeSectors. The live drive and the probe record both go through
 * these functions. Text lifts fixed-width fields at known byte offsets. Build is the one place
 * where a failed synthesis is reported and mapped to EIO.
 */
#include "devices/nvme/nvme_facts.h"

#include <algorithm>
#include <cerrno>

#include "common/little_endian.h"
#include "devices/faults/fault_reporter.h"

namespace nvme {
namespace {

// Identify Controller: the texts, ASCII and blank-padded, at these bytes.
constexpr std::size_t kSerialAt = 4;
constexpr std::size_t kModelAt = 24;
constexpr std::size_t kFirmwareAt = 64;
constexpr std::size_t kWarningTemperatureAt = 266;

// The span is not checked: at + length must lie within bytes. For example, the model is
// kModelLength bytes starting at byte 24.
std::string Text(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t length) {
  std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
  // A controller that pads with NULs instead of blanks reads as the rest do.
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// On failure `into` is left as it was, and the fault is reported once for each call.
int Build(const sectors::DriveFacts& facts, const std::string& path, std::optional<sectors::DriveSectors>& into) {
  sectors::SectorsReading reading = sectors::SynthesizeSectors(facts);
  if (!reading.image) {
    faults::ReportDriveFault(path, "the NVMe drive's answer makes no ATA sector: " + reading.fault);
    return EIO;
  }
  into = std::move(reading.image);
  return 0;
}

}  // namespace

sectors::DriveFacts NvmeIdentityFacts(std::span<const std::uint8_t, kIdentifyControllerLength> identify,
                                      std::uint64_t sectors) {
  sectors::DriveFacts facts;
  facts.model = Text(identify, kModelAt, sectors::kModelLength);
  facts.serial = Text(identify, kSerialAt, sectors::kSerialLength);
  facts.firmware = Text(identify, kFirmwareAt, sectors::kFirmwareLength);
  // A size past kLargestRaw is cut to that value rather than wrapped.
  facts.sectors = std::min(sectors, sectors::kLargestRaw);
  return facts;
}

std::uint16_t WarningTemperatureKelvin(std::span<const std::uint8_t, kIdentifyControllerLength> identify) {
  // Two little-endian bytes at offset 266, so the value always fits in 16 bits.
  return static_cast<std::uint16_t>(common::ReadLe(identify.data() + kWarningTemperatureAt, 2));
}

int NvmeIdentitySectors(std::span<const std::uint8_t, kIdentifyControllerLength> identify, std::uint64_t sectors,
                        const std::string& path, std::optional<sectors::DriveSectors>& into) {
  return Build(NvmeIdentityFacts(identify, sectors), path, into);
}

int NvmeHealthSectors(std::span<const std::uint8_t, kSmartHealthLogLength> log, const std::string& path,
                      std::optional<sectors::DriveSectors>& into) {
  sectors::DriveFacts facts;
  facts.attributes = sectors::NvmeHealthAttributes(log);
  return Build(facts, path, into);
}

}  // namespace nvme
