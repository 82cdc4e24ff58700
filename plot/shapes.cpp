#include "plot/shapes.h"

#include <algorithm>
#include <utility>

namespace ox::plot {

namespace {

// Qt's rect and ellipse calls cover one pixel more than their QRect: hand them a box one smaller.
// False for a box with no pixels.
bool QtBox(int& l, int& t, int& r, int& b, QRect& out) {
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  if (l == r || t == b) return false;
  out = QRect(l, t, r - l - 1, b - t - 1);
  return true;
}

// A one-pixel box is empty for Qt: paint the pixel in the pen's colour.
bool OnePixel(QPainter& p, const QRect& q) {
  if (q.width() != 0 || q.height() != 0) return false;
  if (p.pen().style() != Qt::NoPen) p.drawPoint(q.topLeft());
  return true;
}

}  // namespace

void PaintRect(QPainter& p, int l, int t, int r, int b) {
  QRect q;
  if (!QtBox(l, t, r, b, q) || OnePixel(p, q)) return;
  p.drawRect(q);
}

void PaintEllipse(QPainter& p, int l, int t, int r, int b) {
  QRect q;
  if (!QtBox(l, t, r, b, q) || OnePixel(p, q)) return;
  p.drawEllipse(q);
}

void PaintEllipse(QPainter& p, const TPixelRect& box) { PaintEllipse(p, box.x, box.y, box.x + box.w, box.y + box.h); }

bool IsThinSolidPen(const QPen& pen) { return pen.style() == Qt::SolidLine && pen.widthF() <= 1; }

void PaintLines(QPainter& p, const std::vector<TPixelLine>& lines) {
  if (lines.empty() || p.pen().style() == Qt::NoPen) return;
  const QPaintDevice* dev = p.device();
  if (!IsThinSolidPen(p.pen()) || !dev || !p.transform().isIdentity()) {
    // A thin patterned pen with flat ends stops short of the end pixel; a wide pen keeps its ends.
    const QPen pen = p.pen();
    if (pen.widthF() <= 1) {
      QPen flat = pen;
      flat.setCapStyle(Qt::FlatCap);
      p.setPen(flat);
    }
    for (const TPixelLine& l : lines) p.drawLine(l.x1, l.y1, l.x2, l.y2);
    p.setPen(pen);
    return;
  }
  std::vector<TPixelPoint> px;
  for (const TPixelLine& l : lines) LinePixels(l, dev->width(), dev->height(), px);
  if (px.empty()) return;
  std::vector<QPoint> pts(px.size());
  std::transform(px.begin(), px.end(), pts.begin(), [](TPixelPoint q) { return QPoint(q.x, q.y); });
  const bool aa = p.testRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.drawPoints(pts.data(), static_cast<int>(pts.size()));
  p.setRenderHint(QPainter::Antialiasing, aa);
}

void PaintLine(QPainter& p, int x1, int y1, int x2, int y2) { PaintLines(p, {{x1, y1, x2, y2}}); }

}  // namespace ox::plot
