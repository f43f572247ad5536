/*
 * Maps each DriveKind to the short lowercase name corvadump prints.
 */
#include "devices/kind/drive_kind.h"

namespace kind {

const char* DriveKindName(DriveKind kind) {
  switch (kind) {
    case DriveKind::Sat:
      return "sat";
    case DriveKind::Nvme:
      return "nvme";
    case DriveKind::Image:
      return "image";
    case DriveKind::Hwmon:
      return "hwmon";
    case DriveKind::None:
      break;
  }
  return "";
}

}  // namespace kind
