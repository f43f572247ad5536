// ATA drives behind a Linux block or sg device node, reached with SG_IO.
#pragma once

#include <memory>
#include <string>

#include "platform/smart_exchange.h"

namespace platform {

// A drive over an already opened device node; the drive owns nothing, the
// caller closes `fd`. `path` names the node in messages.
std::unique_ptr<AtaDrive> MakeSgDrive(int fd, const std::string& path);

}  // namespace platform
