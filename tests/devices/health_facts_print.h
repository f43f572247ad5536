// HealthFacts shown by their fields in a failed expectation, not as bytes.
#pragma once

#include <ostream>

#include "devices/sectors/health_facts.h"

namespace sectors {

inline void PrintTo(const HealthFacts& facts, std::ostream* out) {
  *out << "{rotation ";
  if (facts.rotation)
    *out << *facts.rotation;
  else
    *out << "none";
  *out << ", nvme ";
  if (facts.nvme)
    *out << "{critical warning " << unsigned{facts.nvme->criticalWarning} << ", limit "
         << facts.nvme->warningTemperatureKelvin << " K}";
  else
    *out << "none";
  *out << "}";
}

}  // namespace sectors
