// The plot's grid labels, laid out and rasterised once per text and then copied: a label drawn on
// an opaque background gives the same pixels wherever it lands, and the plot draws the same few
// labels on every full repaint.
#pragma once

#include <QBrush>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QString>
#include <QHash>

namespace ox::plot {

class TLabelCache {
 public:
  // Paints what p.drawText(x, y, text) paints (y is the baseline). Copied from the cache when the
  // painter draws into a plain 32-bit image and a trial showed the label's pixels to be a solid
  // block that does not depend on what lies under it; drawn by the painter otherwise.
  void DrawText(QPainter& p, int x, int y, const QString& text);

 private:
  // What a label's pixels depend on besides its text.
  struct Style {
    QFont font;
    QRgb pen = 0;
    QBrush background;
    Qt::BGMode mode = Qt::TransparentMode;
    QPainter::RenderHints hints;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    QImage::Format format = QImage::Format_Invalid;
    qreal dpr = 1;
    int dpmX = 0, dpmY = 0;
    bool operator==(const Style&) const = default;
  };
  struct Block {
    bool cached = false;  // false: the painter draws this label every time
    QImage pixels;        // the label's pixels (none for a label that paints nothing)
    QPoint offset;        // of the block's top-left corner from the baseline start
  };
  static Block Render(const QPainter& p, const QImage& target, const QString& text);

  Style style_;
  QHash<QString, Block> blocks_;
};

}  // namespace ox::plot
