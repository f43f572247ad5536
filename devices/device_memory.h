// What the layer has learnt of each drive of the map, kept from refresh to
// refresh so that nothing is looked up twice: whether the node is an NVMe
// drive and its namespace's size, the drive as sysfs shows it with its hwmon
// device. Kept for a map entry and its node's device number together, dropped
// when either changes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "devices/hwmon/known_sysfs_drive.h"
#include "devices/nvme/nvme_node.h"

namespace devices {

// What is known of one node.
struct KnownNode {
  // Its device number and type as stat(2) gave them; nothing when it could not
  // be asked (a node that does not exist).
  std::optional<dev_t> number;
  bool block = false;
  // Whether sysfs has been asked what the node is; then `nvme` and `sectors`
  // are its answer (NvmeNode, NamespaceSectors).
  bool asked = false;
  std::optional<nvme::NvmeNode> nvme;
  std::uint64_t sectors = 0;
  // The drive read from sysfs, while it may be kept (KnownSysfsDrive::Lasting).
  std::shared_ptr<hwmon::KnownSysfsDrive> sysfs;
};

class DeviceMemory {
 public:
  // What is known of the node at `path` whose status is `st` (nullptr: stat
  // failed): a fresh entry when the path is new or its device has another
  // number or type than before.
  std::shared_ptr<KnownNode> Of(const std::string& path, const struct stat* st);

  // Everything dropped: the drive map changed.
  void Forget() { nodes_.clear(); }

  std::size_t Size() const { return nodes_.size(); }

 private:
  std::map<std::string, std::shared_ptr<KnownNode>> nodes_;  // by the map's path
};

}  // namespace devices
