/*
 * Turns a drive's health reasons into sentences, each with advice, and picks one piece of advice
 * for the verdict as a whole. Each reason's advice goes by level first: a failing reason asks for
 * a backup and a replacement even when it is the temperature's, and only a reason below failing
 * gets the cooling advice.
 */
#include "corva/window/advice.h"

namespace window {

namespace {

constexpr unsigned kTemperatureId = 194;

// Capitalises the first character and adds a full stop unless one ends the text: "8 reallocated
// sectors" becomes "8 reallocated sectors.", and an empty text becomes ".".
QString Sentence(const std::string& text) {
  QString s = QString::fromStdString(text);
  if (!s.isEmpty()) s[0] = s[0].toUpper();
  if (!s.endsWith(u'.')) s += u'.';
  return s;
}

}  // namespace

bool IsTemperatureReason(const health::Reason& reason) {
  // A reason is the temperature's by kTemperatureId or by the lower-case word in its text,
  // whatever its level.
  return reason.id == kTemperatureId || reason.text.find("temperature") != std::string::npos;
}

std::vector<ReasonLine> ReasonLines(const readings::SlotReading& drive) {
  std::vector<ReasonLine> lines;
  for (const health::Reason& reason : drive.health.reasons) {
    ReasonLine line{.level = reason.level, .text = Sentence(reason.text), .advice = {}};
    if (reason.level == health::Level::kFailing)
      line.advice = QStringLiteral("Back up this drive now and replace it.");
    else if (IsTemperatureReason(reason))
      line.advice = QStringLiteral("Improve cooling: check the airflow, the fans and the dust.");
    else
      line.advice = QStringLiteral("Back up and watch this drive.");
    lines.push_back(line);
  }
  return lines;
}

QString VerdictAdvice(const readings::SlotReading& drive) {
  // Sleep is checked before the verdict: a sleeping drive gets this advice whatever verdict it
  // holds.
  if (drive.asleep)
    return QStringLiteral("The drive is asleep. Corva does not wake it: it is read again when it spins.");
  switch (drive.health.verdict) {
    case health::Verdict::kFailing:
      return QStringLiteral(
          "Back up this drive now, while it still reads, and replace it. Do not run long tests or a file system "
          "repair on it first.");
    case health::Verdict::kWarning:
      return QStringLiteral("Make sure your backups of this drive are current, and watch it.");
    case health::Verdict::kOk:
      return QStringLiteral("Nothing to do. Keep backups anyway: many drives fail without a warning sign.");
    case health::Verdict::kUnknown:
      break;
  }
  // Only an unknown verdict reaches here. The hwmon source gets the advice to install the probe,
  // and any other source the plain no-data sentence.
  if (drive.source == "hwmon")
    return QStringLiteral(
        "Corva could read only the temperature of this drive, for want of privilege: install corva-probe "
        "(the package does) to read its SMART data.");
  return QStringLiteral("Corva could read no SMART data of this drive: nothing is said about its health.");
}

}  // namespace window
