#include "shell/local_time.h"

#include <QLocale>

namespace shell {
namespace {

class SystemTime : public Clock {
 public:
  QTime LocalTime() override { return QTime::currentTime(); }
  QString TimeSeparator() override { return TimeSeparatorOf(QLocale::system().timeFormat(QLocale::ShortFormat)); }
};

Clock& Current() {
  Clock* installed = ScopedClock::Installed();
  return installed ? *installed : SystemClock();
}

}  // namespace

Clock& SystemClock() {
  static SystemTime clock;
  return clock;
}

QTime GetLocalTime() { return Current().LocalTime(); }
QString TimeSeparator() { return Current().TimeSeparator(); }

QString TimeSeparatorOf(const QString& format) {
  // Walk the format as Qt reads it: letters are fields, text in single quotes is
  // literal ('' is one quote), anything else stands for itself.
  enum { BeforeHour, InHour, AfterHour } state = BeforeHour;
  QString between;
  bool quoted = false;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format[i];
    bool literal = quoted;
    if (c == u'\'') {
      if (i + 1 >= format.size() || format[i + 1] != u'\'') {
        quoted = !quoted;
        continue;
      }
      ++i;  // '' is a quote character, never a field
      literal = true;
    }
    const bool hour = !literal && (c == u'h' || c == u'H');
    const bool minute = !literal && c == u'm';
    switch (state) {
      case BeforeHour:
        if (hour) state = InHour;
        break;
      case InHour:
        if (minute) return QString();
        if (hour) break;
        state = AfterHour;
        between += c;
        break;
      case AfterHour:
        if (minute) return between;
        if (hour) {  // a second hour field: start again from it
          between.clear();
          state = InHour;
          break;
        }
        if (!literal && c.isLetter()) {  // another field before any minute
          between.clear();
          state = BeforeHour;
          break;
        }
        between += c;
        break;
    }
  }
  return QStringLiteral(":");
}

}  // namespace shell
