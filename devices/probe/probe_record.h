// What the privileged probe (probe/) sends back on its stdout: one fixed-size
// record per drive it was named, in the order of the names, read by the device
// layer and checked like any reply. The layout is this file's alone; both
// sides are built from it together.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "devices/kind/drive_kind.h"

namespace probe {

inline constexpr std::uint32_t kMagic = 0x43525650;  // "PVRC" little-endian
inline constexpr std::uint16_t kVersion = 4;

// One run reads at most this many drives; a record names its drive in a field
// of kNameSize bytes (a longer name is no kernel disk name).
inline constexpr std::size_t kMaxNames = 64;
inline constexpr std::size_t kNameSize = 32;

// The probe's exit statuses: the record was written (its outcomes, or its
// fault, tell what failed); the argument was refused (said on stderr, for a
// person running it: the layer never names a drive the probe refuses) and
// nothing was opened; the record could not be written, or privilege could not
// be dropped (nothing said: the layer that ran the probe tells it).
inline constexpr int kWritten = 0;
inline constexpr int kWriteFailed = 1;
inline constexpr int kRefused = 2;
inline constexpr int kDropFailed = 3;

// Where each command's outcome sits in `results`. ATA: the three reads (the
// probe sends no SMART ENABLE OPERATIONS: it changes no drive setting).
inline constexpr std::size_t kIdentifySlot = 0;
inline constexpr std::size_t kThresholdsSlot = 1;
inline constexpr std::size_t kDataSlot = 2;
// NVMe.
inline constexpr std::size_t kIdentifyControllerSlot = 0;
inline constexpr std::size_t kHealthLogSlot = 1;

// SMART as the drive's IDENTIFY data tells it (words 82 and 85, bit 0, each
// only where words 83 and 87 say those words are valid). The layer answers the
// module's ENABLE from it.
enum class SmartState : std::uint8_t {
  Unknown = 0,      // no IDENTIFY, an NVMe drive, or words that do not say
  On = 1,           // supported and enabled
  Off = 2,          // supported, switched off (smartctl -s off)
  Unsupported = 3,  // the drive has no SMART feature set
};

// Why the probe sent no command to the drive it was named, told in the record
// rather than on stderr (a program refreshing every minute would repeat it).
// `faultError` carries the errno where there is one.
enum class Fault : std::uint8_t {
  None = 0,
  NotListed = 1,       // no whole disk of that name in /sys/block
  NoDeviceNumber = 2,  // sysfs tells no device number for it
  NodeMissing = 3,     // /dev/NAME cannot be looked at
  NotTheDisk = 4,      // /dev/NAME is not the block device sysfs names
  Open = 5,            // /dev/NAME would not open
  Narrow = 6,          // the probe could not narrow its capabilities
  Lock = 7,            // the node's lock could not be taken
};
inline constexpr Fault kLastFault = Fault::Lock;

// One command's outcome as the probe saw it.
struct CommandResult {
  std::uint8_t ok = 0;      // 1: the command succeeded and its data is in the record
  std::uint8_t status = 0;  // ATA status register (ATA), 0 otherwise
  std::uint8_t error = 0;   // ATA error register (ATA), 0 otherwise
  std::uint8_t reserved = 0;
  std::int32_t systemError = 0;  // errno when !ok
};

struct Record {
  std::uint32_t magic = kMagic;
  std::uint16_t version = kVersion;
  kind::DriveKind kind = kind::DriveKind::Sat;  // Sat or Nvme, by the drive's name
  // 1: the disk answered CHECK POWER MODE with standby, and was sent nothing
  // more (every result fails, EAGAIN). The probe asks every ATA disk first.
  std::uint8_t standby = 0;
  SmartState smart = SmartState::Unknown;
  Fault fault = Fault::None;  // not None: nothing was sent, every result fails
  std::uint8_t index = 0;     // the record's place among the run's, from 0: the name's among the arguments
  std::uint8_t count = 1;     // how many records the run wrote: one per name, 1 to kMaxNames
  std::int32_t faultError = 0;
  std::array<char, kNameSize> name{};  // the drive's kernel name as given, the rest zero
  std::array<CommandResult, 3> results{};
  std::array<std::uint8_t, 512> identify{};    // ATA IDENTIFY DEVICE
  std::array<std::uint8_t, 512> thresholds{};  // ATA SMART READ THRESHOLDS
  std::array<std::uint8_t, 512> data{};        // ATA SMART READ DATA
  std::array<std::uint8_t, 4096> nvmeIdentify{};
  std::array<std::uint8_t, 512> nvmeLog{};
  std::uint64_t sectors = 0;   // NVMe: the namespace's size in 512-byte sectors (sysfs)
  std::uint32_t checksum = 0;  // RecordChecksum of every byte before it
};
static_assert(sizeof(Record) % 4 == 0);
// The layout docs/security.md tells.
static_assert(offsetof(Record, index) == 10 && offsetof(Record, faultError) == 12 && offsetof(Record, name) == 16 &&
              offsetof(Record, results) == 48 && offsetof(Record, identify) == 72);

// FNV-1a over the bytes.
inline std::uint32_t RecordChecksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t hash = 2166136261u;
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
  return hash;
}

}  // namespace probe
