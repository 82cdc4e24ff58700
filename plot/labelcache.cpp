#include "plot/labelcache.h"

#include <QFontMetrics>
#include <algorithm>
#include <cstring>

namespace ox::plot {

namespace {

// Different texts a cache holds before it starts again (a view panned far shows new labels).
constexpr int kMaxBlocks = 512;

// The image a painter draws into when copying pixels into it gives what the painter would: a plain
// 32-bit image, no transform, clipping or opacity, ordinary composition, solid pen and background.
QImage* PlainTarget(QPainter& p) {
  auto* img = dynamic_cast<QImage*>(p.device());
  if (!img || !p.transform().isIdentity() || p.hasClipping() || p.opacity() != 1.0 ||
      p.compositionMode() != QPainter::CompositionMode_SourceOver || p.pen().brush().style() != Qt::SolidPattern ||
      (p.backgroundMode() == Qt::OpaqueMode && p.background().style() != Qt::SolidPattern))
    return nullptr;
  const QImage::Format f = img->format();
  if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 && f != QImage::Format_ARGB32_Premultiplied)
    return nullptr;
  return img;
}

}  // namespace

TLabelCache::Block TLabelCache::Render(const QPainter& p, const QImage& target, const QString& text) {
  // The label is drawn twice on two different grounds with room all round. The pixels that
  // changed in either must agree (nothing shows through) and fill a rectangle clear of the edges.
  const QFontMetrics fm = p.fontMetrics();
  const int pad = fm.height() + 4;
  const int w = fm.horizontalAdvance(text) + 2 * pad, h = fm.height() + 2 * pad;
  const QPoint at(pad, pad + fm.ascent());
  const QRgb ground[2] = {qRgb(0x12, 0x34, 0x56), qRgb(0xED, 0xCB, 0xA9)};
  QImage trial[2];
  for (int k = 0; k < 2; ++k) {
    trial[k] = QImage(w, h, target.format());
    trial[k].setDotsPerMeterX(target.dotsPerMeterX());
    trial[k].setDotsPerMeterY(target.dotsPerMeterY());
    trial[k].setDevicePixelRatio(target.devicePixelRatio());
    trial[k].fill(ground[k]);
    QPainter s(&trial[k]);
    s.setRenderHints(p.renderHints());
    s.setLayoutDirection(p.layoutDirection());
    s.setFont(p.font());
    s.setPen(p.pen());
    s.setBackground(p.background());
    s.setBackgroundMode(p.backgroundMode());
    s.drawText(at.x(), at.y(), text);
  }
  Block b;
  int left = w, right = -1, top = h, bottom = -1;
  long touched = 0;
  for (int y = 0; y < h; ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(trial[0].constScanLine(y));
    const auto* c = reinterpret_cast<const QRgb*>(trial[1].constScanLine(y));
    for (int x = 0; x < w; ++x) {
      if (a[x] == ground[0] && c[x] == ground[1]) continue;
      if (a[x] != c[x]) return b;  // the ground shows through
      ++touched;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (touched == 0) {
    b.cached = true;
    return b;
  }
  const bool clear = left > 0 && top > 0 && right < w - 1 && bottom < h - 1;
  if (!clear || touched != long(right - left + 1) * (bottom - top + 1)) return b;
  b.cached = true;
  b.pixels = trial[0].copy(left, top, right - left + 1, bottom - top + 1);
  b.offset = QPoint(left - at.x(), top - at.y());
  return b;
}

void TLabelCache::DrawText(QPainter& p, int x, int y, const QString& text) {
  QImage* img = PlainTarget(p);
  if (!img) {
    p.drawText(x, y, text);
    return;
  }
  const Style s{p.font(), p.pen().color().rgba(), p.background(), p.backgroundMode(), p.renderHints(),
                p.layoutDirection(), img->format(), img->devicePixelRatio(), img->dotsPerMeterX(),
                img->dotsPerMeterY()};
  if (!(s == style_) || blocks_.size() >= kMaxBlocks) {
    blocks_.clear();
    style_ = s;
  }
  auto it = blocks_.find(text);
  if (it == blocks_.end()) it = blocks_.insert(text, Render(p, *img, text));
  const Block& b = *it;
  if (!b.cached) {
    p.drawText(x, y, text);
    return;
  }
  if (b.pixels.isNull()) return;
  // Copy the rows of the block that fall on the image.
  const int bx = x + b.offset.x(), by = y + b.offset.y();
  const int x0 = std::max(bx, 0), x1 = std::min(bx + b.pixels.width(), img->width());
  const int y0 = std::max(by, 0), y1 = std::min(by + b.pixels.height(), img->height());
  if (x0 >= x1 || y0 >= y1) return;
  uchar* bits = img->bits();
  const qsizetype stride = img->bytesPerLine();
  for (int row = y0; row < y1; ++row)
    std::memcpy(bits + row * stride + x0 * 4, b.pixels.constScanLine(row - by) + (x0 - bx) * 4,
                static_cast<size_t>(x1 - x0) * 4);
}

}  // namespace ox::plot
