#include "devices/nvme/nvme_facts.h"

#include <algorithm>
#include <cerrno>

#include "common/little_endian.h"
#include "devices/faults/fault_reporter.h"

namespace platform {
namespace {

// Identify Controller: the texts, ASCII and blank-padded, at these bytes.
constexpr std::size_t kSerialAt = 4;
constexpr std::size_t kModelAt = 24;
constexpr std::size_t kFirmwareAt = 64;
constexpr std::size_t kWarningTemperatureAt = 266;

std::string Text(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t length) {
  std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
  // A controller that pads with NULs instead of blanks reads as the rest do.
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

int Build(const DriveFacts& facts, const std::string& path, std::optional<DriveImage>& into) {
  ImageReading reading = SynthesizeSectors(facts);
  if (!reading.image) {
    ReportDriveFault(path, "the NVMe drive's answer makes no ATA sector: " + reading.fault);
    return EIO;
  }
  into = std::move(reading.image);
  return 0;
}

}  // namespace

DriveFacts NvmeIdentityFacts(std::span<const std::uint8_t, kIdentifyControllerLength> identify, std::uint64_t sectors) {
  DriveFacts facts;
  facts.model = Text(identify, kModelAt, kModelLength);
  facts.serial = Text(identify, kSerialAt, kSerialLength);
  facts.firmware = Text(identify, kFirmwareAt, kFirmwareLength);
  facts.sectors = std::min(sectors, kLargestRaw);
  return facts;
}

std::uint16_t WarningTemperatureKelvin(std::span<const std::uint8_t, kIdentifyControllerLength> identify) {
  return static_cast<std::uint16_t>(common::ReadLe(identify.data() + kWarningTemperatureAt, 2));
}

int NvmeIdentitySectors(std::span<const std::uint8_t, kIdentifyControllerLength> identify, std::uint64_t sectors,
                        const std::string& path, std::optional<DriveImage>& into) {
  return Build(NvmeIdentityFacts(identify, sectors), path, into);
}

int NvmeHealthSectors(std::span<const std::uint8_t, kSmartHealthLogLength> log, const std::string& path,
                      std::optional<DriveImage>& into) {
  DriveFacts facts;
  facts.attributes = NvmeHealthAttributes(log);
  return Build(facts, path, into);
}

}  // namespace platform
