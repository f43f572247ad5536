/*
 * Answers one SMART exchange from sectors already in memory, with no device I/O. GET VERSION is
 * refused with EINVAL, and each read copies the whole 512-byte sector from its image.
 */
#include "devices/sectors/sector_answer.h"

#include <algorithm>
#include <cerrno>

namespace sectors {

gate::AtaOutcome AnswerFromSectors(const gate::AtaRequest& request, const SectorsAtHand& at,
                                   std::span<win::BYTE, win::kSectorSize> sector) {
  const SectorBytes* source = nullptr;
  int error = 0;
  switch (request.Exchange()) {
    case gate::SmartExchange::Enable:
      return kAtaDone;
    case gate::SmartExchange::Identify:
      if (at.identity) source = &at.identity->identify;
      error = at.identityError;
      break;
    case gate::SmartExchange::ReadData:
      if (at.health) source = &at.health->data;
      error = at.healthError;
      break;
    case gate::SmartExchange::ReadThresholds:
      if (at.health) source = &at.health->thresholds;
      error = at.healthError;
      break;
    case gate::SmartExchange::GetVersion:
      return {false, 0, 0, EINVAL};
  }
  // A stored errno takes precedence over a missing image, and with neither the answer is EIO. On
  // any failure the output sector is left unwritten.
  if (error || !source) return {false, 0, 0, error ? error : EIO};
  std::copy(source->begin(), source->end(), sector.begin());
  return kAtaDone;
}

}  // namespace sectors
