// The time of day and the user's time separator, replaceable by tests.
#pragma once

#include <QString>
#include <QTime>

#include "common/scoped_override.h"

namespace shell {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual QTime LocalTime() = 0;
  // What the user's locale puts between hour and minute; may be empty.
  virtual QString TimeSeparator() = 0;
};

// The system's clock and the locale of the environment (LC_ALL, LC_TIME, LANG).
Clock& SystemClock();

// Installs a clock for the lifetime of the scope (tests).
using ScopedClock = common::ScopedOverride<Clock>;

QTime GetLocalTime();
QString TimeSeparator();

// The literal text between the hour and the minute of a Qt time format:
// "HH:mm:ss" gives ":", "H.mm" gives ".", "HHmm" gives nothing; ":" when the
// format has no hour followed by a minute.
QString TimeSeparatorOf(const QString& timeFormat);

}  // namespace shell
