#include <string>

#include "health/attribute_names.h"
#include "health/rules.h"

namespace health {
namespace {

// The critical warning's bits. Those that say the drive can no longer be
// trusted with data fail it; the others (the temperature, the persistent
// memory region, bits later revisions may add) warn.
struct WarningBit {
  Level level;
  const char* text;
};
constexpr WarningBit kWarningBits[8] = {
    {Level::kFailing, "available spare is below its threshold"},
    {Level::kWarning, "temperature is outside a threshold"},
    {Level::kFailing, "reliability is degraded by media or internal errors"},
    {Level::kFailing, "media are read-only"},
    {Level::kFailing, "volatile memory backup has failed"},
    {Level::kWarning, "persistent memory region is unreliable"},
    {Level::kWarning, "bit 6 is set"},
    {Level::kWarning, "bit 7 is set"},
};

}  // namespace

void NvmeReasons(const NvmeLog& log, std::vector<Reason>& reasons) {
  for (unsigned bit = 0; bit < 8; ++bit)
    if (log.criticalWarning & (1u << bit))
      reasons.push_back(
          {kWarningBits[bit].level, std::nullopt, std::string("critical warning: ") + kWarningBits[bit].text});
  if (log.availableSpare < log.spareThreshold)
    reasons.push_back({Level::kFailing, kNvmeSpareId,
                       "available spare " + std::to_string(log.availableSpare) +
                           " % is below the drive's threshold of " + std::to_string(log.spareThreshold) + " %"});
  if (log.percentageUsed >= 100)
    reasons.push_back(
        {Level::kWarning, kNvmeLifeId, std::to_string(log.percentageUsed) + " % of the drive's rated life used"});
  if (log.mediaErrors > 0)
    reasons.push_back({Level::kWarning, kNvmeMediaErrorsId,
                       std::to_string(log.mediaErrors) + (log.mediaErrors == 1 ? " media and data integrity error"
                                                                               : " media and data integrity errors")});
}

}  // namespace health
