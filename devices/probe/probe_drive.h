// The device layer's side of the privileged probe: its record checked like any
// reply, and a drive that answers the module's exchanges from it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "devices/gate/smart_exchange.h"
#include "devices/probe/probe_record.h"

namespace platform {

// The record in `bytes`, or nothing unless they are exactly one record with our
// magic, version and checksum, a known kind and outcomes of 0 or 1. The
// padding after the checksum is not read.
std::optional<probe::Record> ParseProbeRecord(std::span<const std::uint8_t> bytes);

// A drive answering from a parsed record. ATA: ENABLE and the three reads
// answer as the probe's commands did (a failed one fails the exchange with its
// errno, EIO when it gave none), a read with its sector. NVMe: ENABLE succeeds;
// IDENTIFY is built from the Identify Controller data and the size, READ DATA
// and READ THRESHOLDS from the health log, as for a drive read in-process; a
// failed command fails the exchanges it serves. `path` names the drive in
// messages.
std::unique_ptr<AtaDrive> MakeProbeDrive(const probe::Record& record, const std::string& path);

}  // namespace platform
