// Until ATA PASS-THROUGH lands, every exchange with a device node fails.
#include "platform/sg_drive.h"

#include <cerrno>

namespace platform {
namespace {
class UnsupportedDrive : public AtaDrive {
 public:
  AtaOutcome Run(SmartExchange, const IDEREGS&, std::span<BYTE, kSectorSize>) override {
    return {false, 0, 0, EOPNOTSUPP};
  }
};
}  // namespace
std::unique_ptr<AtaDrive> MakeSgDrive(int, const std::string&) { return std::make_unique<UnsupportedDrive>(); }
}  // namespace platform
