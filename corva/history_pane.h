// The window's temperature history: the chart over the history file, the
// selected drive's or every drive's, with the range the user last chose.
#pragma once

class QWidget;

namespace window {
class MainWindow;
}

namespace corva {

// Puts the chart into `window` and keeps it on the drive the window selects.
// `storePath`: the history file read (the system's, else the user's).
void AddHistoryPane(window::MainWindow& window, const char* storePath);

}  // namespace corva
