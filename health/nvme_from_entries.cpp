/*
 * Walks the attribute entries once and fills each log field from the entry whose id matches; the
 * spare's threshold comes from the first threshold entry with the spare's id.
 */
#include "health/nvme_from_entries.h"

#include <algorithm>

#include "health/attribute_names.h"

namespace health {

NvmeLog NvmeLogFromEntries(const DriveReading& synthesized, std::uint8_t criticalWarning) {
  NvmeLog log{.criticalWarning = criticalWarning};
  for (const Attribute& a : synthesized.attributes) {
    if (a.id == kNvmeSpareId) {
      log.availableSpare = a.value;
      for (const Threshold& t : synthesized.thresholds)
        if (t.id == kNvmeSpareId) {
          log.spareThreshold = t.threshold;
          break;
        }
    } else if (a.id == kNvmeLifeId) {
      // The raw count is capped at 255 before it is narrowed to a byte, so a raw of 300 gives 255,
      // not 44.
      log.percentageUsed = static_cast<std::uint8_t>(std::min<std::uint64_t>(RawValue(a), 0xFF));
    } else if (a.id == kNvmeMediaErrorsId) {
      log.mediaErrors = RawValue(a);
    }
  }
  return log;
}

}  // namespace health
