// What a drive is, for its icon, and what read it, in the words a user knows.
#pragma once

#include <QIcon>
#include <QString>

#include "readings/slot_reading.h"

namespace window {

enum class DriveKind { kSpinningDisk, kSolidState, kNvme, kUnknown };

// NVMe from the reading's source and facts; an ATA drive by IDENTIFY word 217
// (1: solid state, an rpm: spinning); unknown where the drive did not say.
DriveKind KindOf(const readings::SlotReading& drive);

// "Hard disk", "SATA SSD", "NVMe SSD", "Drive".
QString KindText(DriveKind kind);

// The desktop theme's icon for the kind, with one of Qt's own where the theme
// has none.
QIcon KindIcon(DriveKind kind);

// How the drive was read: "SATA", "NVMe", "image", "sysfs only".
QString SourceText(const readings::SlotReading& drive);

}  // namespace window
