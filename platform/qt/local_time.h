// The time of day and the user's time separator, replaceable by tests.
#pragma once

#include <QString>
#include <QTime>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual QTime LocalTime() = 0;
  // What the user's locale puts between hour and minute; may be empty.
  virtual QString TimeSeparator() = 0;
};

// The system's clock and the locale of the environment (LC_ALL, LC_TIME, LANG).
Clock& SystemClock();

// Puts a clock in place for the lifetime of the guard (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

QTime GetLocalTime();
QString TimeSeparator();

// The literal text between the hour and the minute of a Qt time format:
// "HH:mm:ss" gives ":", "H.mm" gives ".", "HHmm" gives nothing; ":" when the
// format has no hour followed by a minute.
QString TimeSeparatorOf(const QString& timeFormat);

}  // namespace platform
