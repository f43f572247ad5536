// The device layer's side of the privileged probe: its record checked like any
// reply, and a drive that answers the module's exchanges from it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "devices/gate/smart_exchange.h"
#include "devices/probe/probe_record.h"
#include "devices/sectors/health_facts.h"

namespace probe {

// The record in `bytes`, or nothing unless they are exactly one record with our
// magic, version and checksum, a known kind, SMART state and fault, outcomes
// of 0 or 1, no command answered where the record says none was sent, a place
// within a count of 1 to kMaxNames, and a name of letters a-z and digits
// followed by zeros only. The padding after the checksum is not read.
std::optional<probe::Record> ParseProbeRecord(std::span<const std::uint8_t> bytes);

// The records of one run that was given `names`: exactly one record per name,
// each as ParseProbeRecord takes it, the i-th at place i of names.size() and
// naming names[i]; else nothing (not even the records that would check).
std::optional<std::vector<probe::Record>> ParseProbeRecords(std::span<const std::uint8_t> bytes,
                                                            const std::vector<std::string>& names);

// The drive name a record carries.
std::string RecordName(const probe::Record& record);

// What stopped the probe before any command, for the fault reporter; "" when
// the record tells no fault.
std::string ProbeFaultText(const probe::Record& record);

// A drive answering from a parsed record. ATA: the three reads answer as the
// probe's commands did (a failed one fails the exchange with its errno, EIO
// when it gave none), a read with its sector; ENABLE, which the probe never
// sends, as the drive would from the SMART state its IDENTIFY data told:
// success where SMART is on (or the data does not say), the drive's abort
// (status ERR, error ABRT, EIO) where it is off or missing, the IDENTIFY's
// failure where there is no IDENTIFY. NVMe: ENABLE succeeds;
// IDENTIFY is built from the Identify Controller data and the size, READ DATA
// and READ THRESHOLDS from the health log, as for a drive read in-process; a
// failed command fails the exchanges it serves. `path` names the drive in
// messages.
std::unique_ptr<gate::AtaDrive> MakeProbeDrive(const probe::Record& record, const std::string& path);

// An NVMe record's critical warning (from its health log) and temperature
// limit (from its Identify Controller data; 0 where that failed), read as from
// a live drive; nothing for an ATA record or one whose health log failed.
std::optional<sectors::NvmeWarnings> ProbeNvmeWarnings(const probe::Record& record);

}  // namespace probe
