// The watcher starts with every desktop session from the system's autostart
// entry; one user turns it off with an entry of their own of the same name
// that says Hidden=true, as the XDG autostart rules have it.
#pragma once

#include <QString>

namespace corva_watch {

inline constexpr const char* kAutostartEntry = "org.corva.corva-watch.desktop";

// $XDG_CONFIG_HOME/autostart/org.corva.corva-watch.desktop (~/.config where
// XDG_CONFIG_HOME is not set).
QString UserAutostartFile();

// false only where the user's own entry hides the system's.
bool WatchAutostartEnabled();

// Off: the user's entry with Hidden=true, written whole; on: that entry
// removed (an entry of the user's own that does not hide it is left alone).
// false, with the reason in `error` where given, when the file could not be
// written or removed.
bool SetWatchAutostart(bool enabled, QString* error = nullptr);

}  // namespace corva_watch
