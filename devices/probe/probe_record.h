// What the privileged probe (probe/) sends back for one drive on its stdout:
// one fixed-size record, read by the device layer and checked like any reply.
// The layout is this file's alone; both sides are built from it together.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform::probe {

inline constexpr std::uint32_t kMagic = 0x43525650;  // "PVRC" little-endian
inline constexpr std::uint16_t kVersion = 2;

// The probe's one switch, before the drive name: leave an ATA disk in standby
// asleep (CHECK POWER MODE first; nothing else goes to a disk spun down).
inline constexpr const char* kSkipStandby = "--skip-standby";

enum class DriveKind : std::uint8_t { Ata = 1, Nvme = 2 };

// One command's outcome as the probe saw it.
struct CommandResult {
  std::uint8_t ok = 0;      // 1: the command succeeded and its data is in the record
  std::uint8_t status = 0;  // ATA status register (ATA), 0 otherwise
  std::uint8_t error = 0;   // ATA error register (ATA), 0 otherwise
  std::uint8_t reserved = 0;
  std::int32_t systemError = 0;  // errno when !ok
};

// ATA: ENABLE, IDENTIFY, READ THRESHOLDS, READ DATA (results 0 to 3).
// NVMe: Identify Controller, SMART / Health log (results 0 and 1).
struct Record {
  std::uint32_t magic = kMagic;
  std::uint16_t version = kVersion;
  DriveKind kind = DriveKind::Ata;
  // 1: asked to leave a sleeping disk asleep, the probe found it in standby
  // and sent nothing after CHECK POWER MODE (every result fails, EAGAIN).
  std::uint8_t standby = 0;
  std::array<CommandResult, 4> results{};
  std::array<std::uint8_t, 512> identify{};    // ATA IDENTIFY DEVICE
  std::array<std::uint8_t, 512> thresholds{};  // ATA SMART READ THRESHOLDS
  std::array<std::uint8_t, 512> data{};        // ATA SMART READ DATA
  std::array<std::uint8_t, 4096> nvmeIdentify{};
  std::array<std::uint8_t, 512> nvmeLog{};
  std::uint64_t sectors = 0;   // NVMe: the namespace's size in 512-byte sectors (sysfs)
  std::uint32_t checksum = 0;  // RecordChecksum of every byte before it
};
static_assert(sizeof(Record) % 4 == 0);

// FNV-1a over the bytes.
inline std::uint32_t RecordChecksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t hash = 2166136261u;
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
  return hash;
}

}  // namespace platform::probe
