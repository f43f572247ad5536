#include "corva/window/drive_kind.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <algorithm>

namespace window {

namespace {
constexpr std::uint16_t kNonRotating = 1;  // IDENTIFY word 217
}  // namespace

DriveKind KindOf(const readings::SlotReading& drive) {
  if (drive.nvme) return DriveKind::kNvme;
  if (!drive.rotation || *drive.rotation == 0) return DriveKind::kUnknown;
  return *drive.rotation == kNonRotating ? DriveKind::kSolidState : DriveKind::kSpinningDisk;
}

QString KindText(DriveKind kind) {
  switch (kind) {
    case DriveKind::kSpinningDisk:
      return QStringLiteral("Hard disk");
    case DriveKind::kSolidState:
      return QStringLiteral("SATA SSD");
    case DriveKind::kNvme:
      return QStringLiteral("NVMe SSD");
    case DriveKind::kUnknown:
      break;
  }
  return QStringLiteral("Drive");
}

namespace {

// Each kind drawn in the palette's text colour at whatever size and scale is
// asked for: a theme without the freedesktop drive icons still tells the
// kinds apart, sharp on a high-density screen and light on a dark palette.
class KindIconEngine : public QIconEngine {
 public:
  explicit KindIconEngine(DriveKind kind) : kind_(kind) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const QPalette palette = QApplication::palette();
    const QColor ink = palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                                     mode == QIcon::Selected ? QPalette::HighlightedText : QPalette::WindowText);
    const qreal s = std::min(rect.width(), rect.height());
    const QRectF box(rect.x() + (rect.width() - s) / 2, rect.y() + (rect.height() - s) / 2, s, s);
    const qreal line = std::max<qreal>(1.0, s / 16);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(ink, line));
    painter->setBrush(Qt::NoBrush);
    const auto at = [&](qreal x, qreal y, qreal w, qreal h) {
      return QRectF(box.x() + x * s, box.y() + y * s, w * s, h * s);
    };
    switch (kind_) {
      case DriveKind::kNvme: {
        // An M.2 stick: long and thin, its chips, the notch of its connector.
        painter->drawRoundedRect(at(0.06, 0.34, 0.88, 0.32), line, line);
        painter->setBrush(ink);
        painter->drawRect(at(0.20, 0.42, 0.20, 0.16));
        painter->drawRect(at(0.48, 0.42, 0.20, 0.16));
        painter->drawRect(at(0.80, 0.34, 0.04, 0.12));
        break;
      }
      case DriveKind::kSolidState: {
        // A 2.5" case with flash chips in it.
        painter->drawRoundedRect(at(0.12, 0.16, 0.76, 0.68), 2 * line, 2 * line);
        painter->setBrush(ink);
        painter->drawRect(at(0.26, 0.30, 0.18, 0.18));
        painter->drawRect(at(0.56, 0.30, 0.18, 0.18));
        painter->drawRect(at(0.26, 0.56, 0.48, 0.10));
        break;
      }
      case DriveKind::kSpinningDisk: {
        // A 3.5" case with its platter and hub.
        painter->drawRoundedRect(at(0.12, 0.08, 0.76, 0.84), 2 * line, 2 * line);
        painter->drawEllipse(at(0.22, 0.18, 0.56, 0.56));
        painter->setBrush(ink);
        painter->drawEllipse(at(0.45, 0.41, 0.10, 0.10));
        break;
      }
      case DriveKind::kUnknown:
        painter->drawRoundedRect(at(0.12, 0.16, 0.76, 0.68), 2 * line, 2 * line);
        break;
    }
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  // `size` in device pixels, as QIcon asks for it: drawn at that resolution.
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    {
      QPainter painter(&pixmap);
      paint(&painter, QRect(QPoint(), size), mode, state);
    }
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
  }

  QIconEngine* clone() const override { return new KindIconEngine(kind_); }

 private:
  DriveKind kind_;
};

QString ThemeName(DriveKind kind) {
  switch (kind) {
    case DriveKind::kSolidState:
      return QStringLiteral("drive-harddisk-solidstate");
    case DriveKind::kNvme:
      return QStringLiteral("drive-harddisk-nvme");
    case DriveKind::kSpinningDisk:
    case DriveKind::kUnknown:
      break;
  }
  return QStringLiteral("drive-harddisk");
}

}  // namespace

QIcon KindIcon(DriveKind kind) {
  // The desktop theme's icons where they tell the kinds apart (the theme has
  // the freedesktop solid-state drive; an NVMe icon is rarer), else ours for
  // every kind, so that one list never mixes two sets.
  const QString solidState = ThemeName(DriveKind::kSolidState);
  if (QIcon::hasThemeIcon(solidState)) {
    if (kind == DriveKind::kNvme && !QIcon::hasThemeIcon(ThemeName(kind))) return QIcon::fromTheme(solidState);
    return QIcon::fromTheme(ThemeName(kind));
  }
  return QIcon(new KindIconEngine(kind));
}

QString SourceText(const readings::SlotReading& drive) {
  if (drive.source == "sat") return QStringLiteral("SATA");
  if (drive.source == "nvme") return QStringLiteral("NVMe");
  if (drive.source == "image") return QStringLiteral("image");
  if (drive.source == "hwmon") return QStringLiteral("sysfs only");
  return QString::fromStdString(drive.source);
}

}  // namespace window
