#include "devices/sectors/sector_answer.h"

#include <algorithm>
#include <cerrno>

namespace platform {

AtaOutcome AnswerFromSectors(const AtaRequest& request, const SectorsAtHand& at, std::span<BYTE, kSectorSize> sector) {
  const SectorBytes* source = nullptr;
  int error = 0;
  switch (request.Exchange()) {
    case SmartExchange::Enable:
      return kAtaDone;
    case SmartExchange::Identify:
      if (at.identity) source = &at.identity->identify;
      error = at.identityError;
      break;
    case SmartExchange::ReadData:
      if (at.health) source = &at.health->data;
      error = at.healthError;
      break;
    case SmartExchange::ReadThresholds:
      if (at.health) source = &at.health->thresholds;
      error = at.healthError;
      break;
    case SmartExchange::GetVersion:
      return {false, 0, 0, EINVAL};
  }
  if (error || !source) return {false, 0, 0, error ? error : EIO};
  std::copy(source->begin(), source->end(), sector.begin());
  return kAtaDone;
}

}  // namespace platform
