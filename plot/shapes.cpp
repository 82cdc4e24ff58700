#include "plot/shapes.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace ox::plot {

namespace {

// Qt's rect and ellipse calls cover one pixel more than their QRect: hand them a box one smaller.
// False for a box with no pixels. Edges far off any image are pulled in so the sizes fit an int.
bool QtBox(int l, int t, int r, int b, QRect& out) {
  static constexpr int kFar = 1 << 28;
  auto pull = [](int& v) { v = std::clamp(v, -kFar, kFar); };
  pull(l), pull(t), pull(r), pull(b);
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
  // An outline alone with a thin solid pen is four lines along the box's edges (the frame of every
  // full repaint): written straight into the image, it costs next to nothing.
  if (p.brush().style() == Qt::NoBrush && IsThinSolidPen(p.pen()) && !p.testRenderHint(QPainter::Antialiasing) &&
      q.width() > 0 && q.height() > 0) {
    if (const auto img = DirectTarget(p)) {
      const int x1 = q.left(), y1 = q.top(), x2 = q.left() + q.width(), y2 = q.top() + q.height();
      StampLines(*img, {{x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}},
                 p.pen().color().rgba());
      return;
    }
  }
  p.drawRect(q);
}

void PaintEllipse(QPainter& p, int l, int t, int r, int b) {
  QRect q;
  if (!QtBox(l, t, r, b, q) || OnePixel(p, q)) return;
  p.drawEllipse(q);
}

void PaintEllipse(QPainter& p, const TPixelRect& box) { PaintEllipse(p, box.x, box.y, box.x + box.w, box.y + box.h); }

bool IsThinSolidPen(const QPen& pen) { return pen.style() == Qt::SolidLine && pen.widthF() <= 1; }

std::optional<TPixelImage> DirectTarget(QPainter& p) {
  auto* img = dynamic_cast<QImage*>(p.device());
  const QPen& pen = p.pen();
  const bool ok = img && p.transform().isIdentity() && !p.hasClipping() &&
                  p.compositionMode() == QPainter::CompositionMode_SourceOver &&
                  pen.brush().style() == Qt::SolidPattern && pen.color().alpha() == 255 &&
                  (img->format() == QImage::Format_RGB32 || img->format() == QImage::Format_ARGB32 ||
                   img->format() == QImage::Format_ARGB32_Premultiplied);
  if (!ok) return std::nullopt;
  return TPixelImage{reinterpret_cast<uint32_t*>(img->bits()), img->width(), img->height(), img->bytesPerLine() / 4};
}

void PaintLines(QPainter& p, const std::vector<TPixelLine>& lines) {
  if (lines.empty() || p.pen().style() == Qt::NoPen) return;
  const QPen pen = p.pen();
  const QPaintDevice* dev = p.device();
  if (!IsThinSolidPen(pen) || !dev || !p.transform().isIdentity()) {
    // A thin patterned pen with flat ends stops short of the end pixel; a wide pen keeps its ends.
    if (pen.widthF() <= 1) {
      QPen flat = pen;
      flat.setCapStyle(Qt::FlatCap);
      p.setPen(flat);
    }
    for (const TPixelLine& l : lines) p.drawLine(l.x1, l.y1, l.x2, l.y2);
    p.setPen(pen);
    return;
  }
  if (const auto img = DirectTarget(p)) {
    StampLines(*img, lines, pen.color().rgba());
    return;
  }
  // Qt's thin flat-ended line covers the pixels from the lower end up to, not including, the
  // higher one whichever way it runs: right for a line along an axis once it runs forwards.
  QPen flat = pen;
  flat.setCapStyle(Qt::FlatCap);
  p.setPen(flat);
  const bool aa = p.testRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::Antialiasing, false);
  std::vector<TPixelPoint> px;
  for (const TPixelLine& l : lines) {
    if (l.x1 == l.x2 && l.y1 != l.y2) {
      const int a = l.y1 < l.y2 ? l.y1 : l.y2 + 1;
      p.drawLine(l.x1, a, l.x1, a + std::abs(l.y2 - l.y1));
    } else if (l.y1 == l.y2 && l.x1 != l.x2) {
      const int a = l.x1 < l.x2 ? l.x1 : l.x2 + 1;
      p.drawLine(a, l.y1, a + std::abs(l.x2 - l.x1), l.y1);
    } else {
      LinePixels(l, dev->width(), dev->height(), px);
    }
  }
  if (!px.empty()) {
    std::vector<QPoint> pts(px.size());
    std::transform(px.begin(), px.end(), pts.begin(), [](TPixelPoint q) { return QPoint(q.x, q.y); });
    p.drawPoints(pts.data(), static_cast<int>(pts.size()));
  }
  p.setRenderHint(QPainter::Antialiasing, aa);
  p.setPen(pen);
}

void PaintLine(QPainter& p, int x1, int y1, int x2, int y2) { PaintLines(p, {{x1, y1, x2, y2}}); }

}  // namespace ox::plot
