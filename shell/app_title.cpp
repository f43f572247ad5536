/*
 * Builds a title from a program path: its last part, cut at the first dot, lower-cased after the
 * first character.
 */
#include "shell/app_title.h"

namespace shell {

QString DefaultApplicationTitle(const QString& programPath) {
  QString name = programPath.mid(programPath.lastIndexOf(u'/') + 1);
  const qsizetype dot = name.indexOf(u'.');
  if (dot >= 0) name.truncate(dot);
  if (name.isEmpty()) return name;
  return name.left(1) + name.mid(1).toLower();
}

}  // namespace shell
