// NVMe drives read like ATA drives: a controller or namespace node answers the
// module's exchanges from two admin commands, Identify Controller and the
// SMART / Health Information log.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "devices/gate/smart_exchange.h"
#include "devices/nvme/nvme_node.h"
#include "devices/sectors/health_facts.h"

namespace nvme {

class NvmeDrive : public gate::AtaDrive {
 public:
  // The critical warning from the health log and the temperature limit from
  // Identify Controller (0 until that arrived, or where it failed); nothing
  // until the health log has been read.
  virtual std::optional<sectors::NvmeWarnings> Warnings() const = 0;
};

// A drive over an already opened NVMe node; the drive owns nothing, the caller
// closes `fd`. `path` names the node in messages; `node` is what sysfs says it
// is, and `sysRoot` where the namespace's size is read.
//
// ENABLE succeeds without I/O. IDENTIFY is an ATA IDENTIFY sector holding the
// controller's model, serial and firmware and the namespace's size; READ DATA
// and READ THRESHOLDS are built from the health log. Each admin command goes
// out at most once for the drive's life, on the first exchange that needs it
// (the layer opens a fresh drive for every refresh); its answer, or its
// failure, serves every later exchange. A failed command fails the exchange
// with its errno (see RunAdminCommand); the layer decides what a refusal for
// want of privilege leads to.
std::unique_ptr<NvmeDrive> MakeNvmeDrive(int fd, const std::string& path, NvmeNode node, std::string sysRoot);

// The same with the namespace's size already known (NamespaceSectors, read by
// whoever keeps it between refreshes): sysfs is not asked.
std::unique_ptr<NvmeDrive> MakeNvmeDrive(int fd, const std::string& path, NvmeNode node, std::uint64_t sectors);

}  // namespace nvme
