// Where an attribute stands in its drive's verdict: the status column of the
// attribute table and the rows behind a reason.
#pragma once

#include <QString>

#include "readings/slot_reading.h"

namespace window {

enum class AttributeStatus { kNone, kFailingNow, kFailedInThePast, kWatchedCounter, kTooHot };

// The attribute against its threshold as the verdict took it (failing now,
// failed in the past), a non-zero counter the verdict watches (5, 187, 197,
// 198, an NVMe drive's entries behind a reason), the temperature at its limit.
AttributeStatus StatusOf(const readings::SlotReading& drive, const readings::AttributeReading& attribute);

// "failing now", "failed in the past", "watched counter", "too hot", "".
QString StatusText(AttributeStatus status);

// Is the attribute behind one of the verdict's reasons?
bool BehindAReason(const readings::SlotReading& drive, const readings::AttributeReading& attribute);

}  // namespace window
