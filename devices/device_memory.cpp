/*
 * Hands out each path's shared entry, replacing it with an empty one when the path is new or
 * stat's device number or block type differs.
 */
#include "devices/device_memory.h"

namespace devices {

std::shared_ptr<KnownNode> DeviceMemory::Of(const std::string& path, const struct stat* st) {
  std::optional<dev_t> number;
  bool block = false;
  if (st) {
    number = st->st_rdev;
    block = S_ISBLK(st->st_mode);
  }
  std::shared_ptr<KnownNode>& known = nodes_[path];
  if (!known || known->number != number || known->block != block) {
    known = std::make_shared<KnownNode>();
    known->number = number;
    known->block = block;
  }
  return known;
}

}  // namespace devices
