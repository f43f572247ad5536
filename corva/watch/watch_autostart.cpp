/*
 * Reads and writes the user's own autostart entry for the watcher. Hides scans that file for
 * Hidden=true inside its [Desktop Entry] group. The enabled query and the setter both call it on
 * the path from UserAutostartFile, so turning on removes only an entry that hides, and turning off
 * writes the whole hidden entry anew.
 */
#include "corva/watch/watch_autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace corva_watch {
namespace {

// The user's entry: the group's Hidden key alone decides (the XDG autostart
// rules); the rest is there for a person who opens the file.
constexpr const char* kHiddenEntry =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Corva Notifications\n"
    "Comment=Turned off for this user in Corva's window\n"
    "Exec=corva --watch\n"
    "Hidden=true\n";

// A missing or unreadable file hides nothing. A Hidden key under any other group is ignored, where
// the key appears twice the last one wins, and only the exact value true hides.
bool Hides(const QString& file) {
  QFile entry(file);
  if (!entry.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  QTextStream in(&entry);
  bool inEntry = false;
  bool hidden = false;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.startsWith('[')) {
      inEntry = line == "[Desktop Entry]";
    } else if (inEntry && line.startsWith("Hidden")) {
      const qsizetype equals = line.indexOf('=');
      // equals > 0 keeps a line with no '=' from counting, and the text before '=' must be Hidden
      // alone, so HiddenX=true hides nothing.
      if (equals > 0 && line.left(equals).trimmed() == "Hidden") hidden = line.mid(equals + 1).trimmed() == "true";
    }
  }
  return hidden;
}

}  // namespace

QString UserAutostartFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart/" + kAutostartEntry;
}

bool WatchAutostartEnabled() { return !Hides(UserAutostartFile()); }

bool SetWatchAutostart(bool enabled, QString* error) {
  const QString file = UserAutostartFile();
  if (enabled) {
    // Nothing to remove where no entry hides, including an entry of the user's that does not hide.
    if (!Hides(file)) return true;
    if (QFile::remove(file)) return true;
    if (error) *error = file + ": " + QFile(file).errorString();
    return false;
  }
  if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
    if (error) *error = QFileInfo(file).absolutePath() + ": cannot be made";
    return false;
  }
  QSaveFile entry(file);
  // QSaveFile writes to a temporary file and replaces the entry only at commit, so a failed write
  // leaves any old entry as it was.
  if (entry.open(QIODevice::WriteOnly) && entry.write(kHiddenEntry) >= 0 && entry.commit()) return true;
  if (error) *error = file + ": " + entry.errorString();
  return false;
}

}  // namespace corva_watch
