// The temperature history of one drive or of all drives, from the history
// store, with Qt Charts: the ranges hour to all, zoom and pan, the drive's
// temperature limit, its verdict and attribute changes as marks, the time and
// value under the pointer. The store thins the points to about two per pixel
// of width; where it holds no history, the chart says how to turn recording on.
// The store is read off the UI thread: a month or a year of several drives
// takes longer than a frame.
#pragma once

#include <QWidget>
#include <cstdint>
#include <map>
#include <optional>

#include "corva/chart/chart_range.h"
#include "history/drive_key.h"
#include "history/series_query.h"

QT_BEGIN_NAMESPACE
class QChart;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QStackedWidget;
class QTimer;
class QToolButton;
class QValueAxis;
QT_END_NAMESPACE

namespace corva_chart {

class ChartView;

// What the chart shows where the store has no history of the drive.
QString NoHistoryText();

class HistoryChart : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryChart(QWidget* parent = nullptr);
  ~HistoryChart() override;

  // The history file to read (the system's or the user's); read again now.
  void setStorePath(const QString& path);
  // One drive, or every drive the store knows (none); the limit drawn as a
  // line where one is given (> 0).
  void showDrive(std::optional<history::DriveKey> drive, int limitCelsius);
  void setRange(Range range);
  Range range() const { return range_; }
  // The most points per drive; 0 (the default): two per pixel of the plot's width.
  void setPointBudget(int points) { budget_ = points; }

  // The span shown, in UTC seconds: the range's, or what zoom and pan made of it.
  std::int64_t shownSince() const { return since_; }
  std::int64_t shownUntil() const { return until_; }
  bool zoomed() const { return zoomed_; }

  // Zoom by a factor (< 1: in) around a time (UTC seconds); pan by a share of the span.
  void zoom(double factor, std::int64_t around);
  void pan(double fraction);
  // Back to the whole range after zoom or pan.
  void backToRange();

  // For the window's tests and its screenshot: the chart, whether it shows
  // a history or the text instead, and that text.
  QChart* chart() const { return chart_; }
  bool showsHistory() const;
  QString message() const;
  QString pointerText() const;
  // A read of the store is under way (off the UI thread) or about to start;
  // `loaded` is sent when the newest one is shown.
  bool busy() const;

 public slots:
  // Reads the store again (the window calls it after each refresh).
  void reload();

 signals:
  void rangeChanged(corva_chart::Range range);
  void loaded();

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ApplyPalette();
  void ShowMessage(const QString& text);
  void Show(int kind, const QString& text, const history::SeriesResult& result, std::int64_t now);
  void Draw(const history::SeriesResult& result);
  void AddLimit();
  void AddMarks();
  void SetSpan(std::int64_t since, std::int64_t until);
  void ShowPointer(QPointF value);
  int Buckets() const;
  QColor DriveColor(std::size_t index) const;
  QString DriveName(const history::DriveKey& key) const;

  QString storePath_;
  std::optional<history::DriveKey> drive_;
  int limit_ = 0;
  int budget_ = 0;
  Range range_ = Range::kDay;
  bool zoomed_ = false;
  std::int64_t since_ = 0;
  std::int64_t until_ = 0;
  history::SeriesResult shown_;
  std::map<qint64, QString> markTexts_;  // by the mark's axis time
  bool drawing_ = false;                 // axis changes that are the chart's own
  std::uint64_t requested_ = 0;          // reads started; only the newest is shown
  std::uint64_t shownRead_ = 0;

  QComboBox* rangeBox_ = nullptr;
  QToolButton* backButton_ = nullptr;
  QLabel* pointer_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QLabel* message_ = nullptr;
  QChart* chart_ = nullptr;
  ChartView* view_ = nullptr;
  QDateTimeAxis* timeAxis_ = nullptr;
  QValueAxis* valueAxis_ = nullptr;
  QTimer* settle_ = nullptr;  // one reload after a burst of zoom or pan
};

}  // namespace corva_chart
