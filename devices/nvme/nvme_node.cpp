#include "devices/nvme/nvme_node.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "devices/kind/disk_name.h"

namespace nvme {

std::optional<NvmeNode> FindNvmeNode(const std::string& sysRoot, const struct stat& st) {
  const bool block = S_ISBLK(st.st_mode);
  if (!block && !S_ISCHR(st.st_mode)) return std::nullopt;
  char device[48];
  std::snprintf(device, sizeof device, "/dev/%s/%u:%u", block ? "block" : "char", major(st.st_rdev), minor(st.st_rdev));
  char target[4096];
  const ssize_t n = readlink((sysRoot + device).c_str(), target, sizeof target - 1);
  if (n <= 0) return std::nullopt;
  const std::string link(target, static_cast<std::size_t>(n));
  const std::size_t slash = link.find_last_of('/');
  const std::string name = slash == std::string::npos ? link : link.substr(slash + 1);
  // The one reading of kernel names decides; a block node must be a namespace,
  // a character node a controller.
  if (kind::NodeBackend(name) != kind::DriveKind::Nvme || kind::IsNvmeNamespaceName(name) != block) return std::nullopt;
  // A controller has no size of its own; its first namespace stands for it,
  // as the one namespace of nearly every desktop drive.
  return NvmeNode{name, block ? name : name + "n1"};
}

std::uint64_t NamespaceSectors(const std::string& sysRoot, const NvmeNode& node) {
  std::ifstream in(sysRoot + "/class/block/" + node.sizeDevice + "/size");
  std::uint64_t sectors = 0;
  if (!(in >> sectors)) return 0;
  return sectors;
}

}  // namespace nvme
