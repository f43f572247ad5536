// Corvista's main window: the drive count, one attribute listing per drive slot
// and the four temperature labels.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>

class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace shell {
class Anchors;
class Label;
}  // namespace shell

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Builds every component from the window description, starts the timer and
  // runs FormCreate, all before the window is first shown.
  explicit TForm1(QWidget* parent = nullptr);

  QTimer* TimerRepeat;
  shell::Label* LabelHDD0;
  shell::Label* LabelHDD1;
  QPushButton* ButtonClose;
  QPlainTextEdit* MemoResults0;
  QPlainTextEdit* MemoResults1;
  shell::Label* LabelHDs;
  shell::Label* LabelHDD2;
  shell::Label* LabelHDD3;
  QPlainTextEdit* MemoResults2;
  QPlainTextEdit* MemoResults3;
  shell::Label* LabelHD1;
  shell::Label* LabelHD2;
  shell::Label* LabelHD3;
  shell::Label* LabelHD4;
  std::int32_t DriveCount = 0;

 public slots:
  void ButtonCloseClick(QObject* Sender);
  void FormCreate(QObject* Sender);
  // Lists the slot's attribute entries in its pane, up to and including the
  // first temperature entry, and gives that entry's raw byte 0 (0 without one).
  std::uint8_t GetDriveTemp(std::int32_t slot);
  void TimerRepeatTimer(QObject* Sender);

 private:
  std::int32_t CountPhysicalDrives();

  // What a pane shows: the listing it was last given, and whether anyone has
  // changed its text since.
  struct PaneState {
    QString listed;
    bool edited = true;  // the designed text is no listing
  };
  // Slot 1, 2 or 3 has its own pane; every other number, 0 among them, the first.
  static int PaneOf(std::int32_t slot);
  void ShowListing(int pane, const QString& listing);

  shell::Anchors* anchors_;
  std::array<PaneState, 4> panes_;
  bool listing_ = false;  // a pane's text is being replaced by a listing
};

// The program's one window, created by the program body.
extern TForm1* Form1;

// The title of the program's message box: the class library's default
// application title, which the program never sets.
QString ApplicationTitle();
