// TPole painting: the base image (frame, grid, curves), the overlays on the view image (selector,
// marker), the incremental drawing of an appended point, and the control's own surface. Where the
// curves' pixels go is the rasteriser's business (raster.h); this file only paints them.
#include <QFontInfo>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "plot/colorconv.h"
#include "plot/numfmt.h"
#include "plot/pole.h"
#include "plot/raster.h"
#include "plot/shapes.h"

namespace ox::plot {

namespace {

Separators LocaleSeparators() {
  QLocale loc;
  return {loc.decimalPoint().toStdString(), loc.groupSeparator().toStdString()};
}

// The pixels one dot covers, taken from the toolkit's own drawing of it (so stamping gives the same
// picture): offsets from the centre pixel.
std::vector<TPixelPoint> DotStamp(const QPen& pen, const QBrush& brush, int R) {
  const int pad = std::max(2, pen.width() + 2);
  const int c = R + pad, S = 2 * c + 1;
  QImage img(S, S, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter sp(&img);
    sp.setPen(pen);
    sp.setBrush(brush);
    PaintEllipse(sp, DotRect({c, c}, R));
  }
  std::vector<TPixelPoint> offs;
  for (int y = 0; y < S; ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < S; ++x)
      if (qAlpha(line[x]) != 0) offs.push_back({x - c, y - c});
  }
  return offs;
}

}  // namespace

void TPole::Paint() {
  // The parent window's keys reach KeyDown (installing twice keeps one filter).
  QWidget* host = parentWidget() ? parentWidget() : nullptr;
  if (host && FKeyWindow != host) {
    if (FKeyWindow) FKeyWindow->removeEventFilter(this);
    FKeyWindow = host;
  }
  if (host) host->installEventFilter(this);

  const int NW = FNameWidth;
  FView.NW = NW;
  FView.W = std::max(0, width() - NW);
  FView.H = std::max(0, height() - NW);
  const int W = FView.W, H = FView.H;
  if (W <= 0 || H <= 0) {
    BMData = QImage();
    BMPaint = QImage();
    update();
    return;
  }
  // The view image may share the base image's pixels (DrawOverlays); let go of them first, or the
  // painter below would copy the whole image before drawing.
  BMPaint = QImage();
  if (BMData.size() != QSize(W, H)) BMData = QImage(W, H, QImage::Format_RGB32);
  {
    QPainter p(&BMData);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(0, 0, W, H), FBrush);
    p.setPen(FPen);
    p.setBrush(Qt::NoBrush);
    PaintRect(p, 0, 0, W, H);
    FLabels.clear();
    if (FView.Valid()) {
      p.setFont(FNumberFont);
      DrawGrid(p, true);
      DrawGrid(p, false);
      QPen last = FLinePen;
      for (int i = 1; i <= N(); ++i) {
        DrawCurve(p, *FCurveBlock[i], FView, FLinePen, FOptimised);
        last = p.pen();
      }
      FLastPenWidth = last.width();
    }
  }
  DrawOverlays();
  update();
}

void TPole::DrawGrid(QPainter& p, bool vertical) {
  const double a = vertical ? FView.Xmin : FView.Ymin;
  const double b = vertical ? FView.XMax() : FView.YMax();
  const double s = vertical ? FdX : FdY;
  const int r = LabelDecimals(s);
  const Separators sep = LocaleSeparators();
  const QFontMetrics fm(FNumberFont);
  const int hf = -QFontInfo(FNumberFont).pixelSize();  // height as a negative pixel count
  const int W = FView.W, H = FView.H;
  QPen pen = FLinePen;
  const int w = FLinePen.width();
  p.setBackgroundMode(Qt::OpaqueMode);
  p.setBackground(FBrush.color());
  for (const GridLine& g : GridLines(a, b, s)) {
    pen.setWidth(g.thick ? 2 * w + 1 : w);
    p.setPen(pen);
    // Repeated addition can leave a tiny residue where zero is meant.
    const double v = std::fabs(g.value) < s * 1e-9 ? 0.0 : g.value;
    const QString label = g.thick ? QStringLiteral("0") : QString::fromStdString(GridLabel(v, r, sep));
    QPoint at;
    if (vertical) {
      const int x = FView.Px(v);
      PaintLine(p, x, 0, x, H);
      // A label that would run past the right edge ends at it instead of being cut.
      const int left = std::max(0, std::min(x, W - fm.horizontalAdvance(label)));
      at = QPoint(left, H + static_cast<int>(std::nearbyint(1.5 * hf)));
    } else {
      const int y = FView.Py(v);
      PaintLine(p, 0, y, W, y);
      at = QPoint(5, y + 2);
    }
    p.setPen(FNumberFontColor);
    if (FOptimised) FLabelCache.DrawText(p, at.x(), at.y() + fm.ascent(), label);
    else p.drawText(at.x(), at.y() + fm.ascent(), label);
    FLabels.push_back({at, label});
  }
  p.setBackgroundMode(Qt::TransparentMode);
}

void TPole::DrawCurve(QPainter& p, const TCurve& c, const TViewMap& m, const QPen& linePen, bool optimised) {
  const QColor col = ToQColor(c.Color);
  QPen pen = linePen;
  pen.setColor(col);
  pen.setWidth(std::max(0, c.width));
  p.setPen(pen);
  const QBrush brush(col, Qt::SolidPattern);
  p.setBrush(brush);
  TRasterOptions opt;
  opt.skipDrawnDots = optimised;
  opt.mergeColumns = optimised && pen.style() == Qt::SolidLine && pen.width() <= 1;
  const TCurveRaster r = RasterizeCurve(c, m, opt);
  if (!r.dots.empty()) {
    // Stamping gives what the ellipse calls give where the pixels go straight into the image.
    const auto target = optimised && r.radius <= 64 ? DirectTarget(p) : std::nullopt;
    if (target) StampDots(*target, DotStamp(pen, brush, r.radius), r.dots, col.rgba());
    else
      for (const TPixelPoint& d : r.dots) PaintEllipse(p, DotRect(d, r.radius));
  }
  PaintLines(p, r.lines);
}

void TPole::DrawSelectorRect(QPainter& p, QPoint from, QPoint to) {
  p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1, Qt::DotLine));
  p.setBrush(Qt::NoBrush);
  PaintRect(p, from.x(), from.y(), to.x(), to.y());
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

bool TPole::MarkerShown() const {
  const TMyPoint pos = FMarker.Pos();
  return FMarker.Visible() && FView.Valid() && FView.Inside(pos.X, pos.Y);
}

bool TPole::SelectorShown() const { return FSelector.HasSelection() && FSelectorEnabled && FView.Valid(); }

void TPole::DrawMarker(QPainter& p) {
  if (!MarkerShown()) return;
  const TMyPoint pos = FMarker.Pos();
  p.setPen(FMarker.Pen());
  p.setBrush(FMarker.Brush());
  PaintEllipse(p, DotRect({FView.Px(pos.X), FView.Py(pos.Y)}, ClampRadius(FMarker.Radius())));
}

QImage& TPole::OverlayImage() {
  // A view image of its own that already has the size is overwritten; one that shares the base
  // image's pixels, or has another size, is replaced by a copy.
  if (BMPaint.isDetached() && BMPaint.size() == BMData.size() && BMPaint.format() == BMData.format())
    std::memcpy(BMPaint.bits(), BMData.constBits(), static_cast<size_t>(BMData.sizeInBytes()));
  else BMPaint = BMData.copy();
  return BMPaint;
}

void TPole::DrawOverlays() {
  if (BMData.isNull()) return;
  // Without an overlay the view image is the base image: shared, not copied.
  if (!SelectorShown() && !MarkerShown()) {
    BMPaint = BMData;
    return;
  }
  QPainter p(&OverlayImage());
  if (SelectorShown()) {
    DrawSelectorRect(p, QPoint(FView.Px(FSelector.x1), FView.Py(FSelector.y1)),
                     QPoint(FView.Px(FSelector.x2), FView.Py(FSelector.y2)));
  }
  DrawMarker(p);
}

void TPole::RefreshView() {
  DrawOverlays();
  update();
}

void TPole::AppendAndDraw(TCurve& c, float XX, float YY) {
  const int n = c.FNumber + 1;
  c.SetNumber(n);
  c.Point[n] = {XX, YY};
  if (BMData.isNull() || !FView.Valid()) return;
  // A view image that shares the base image's pixels is let go while the base image is drawn on
  // (so nothing is copied) and shares them again afterwards.
  const bool shared = BMPaint.constBits() == BMData.constBits();
  if (shared) BMPaint = QImage();
  QRect dirty;
  {
    QPainter p(&BMData);
    const QColor col = ToQColor(c.Color);
    QPen pen = FLinePen;
    pen.setWidth(FLastPenWidth);
    pen.setColor(col);
    p.setPen(pen);
    p.setBrush(QBrush(col, Qt::SolidPattern));
    if (c.Visible) {
      const int R = ClampRadius(c.Radius);
      const int margin = std::max(1, pen.width()) + 1;
      const TPixelMap m(FView);
      if (R > 0 && m.Inside(XX, YY)) {
        const TPixelRect box = DotRect({m.Px(XX), m.Py(YY)}, R);
        PaintEllipse(p, box);
        dirty |= QRect(box.x, box.y, box.w, box.h).adjusted(-margin, -margin, margin, margin);
      }
      TPixelLine l;
      if (c.solid && n > 1 && SegmentPixels(m, c.Point[n - 1], c.Point[n], l)) {
        PaintLine(p, l.x1, l.y1, l.x2, l.y2);
        dirty |= QRect(QPoint(l.x1, l.y1), QPoint(l.x2, l.y2)).normalized().adjusted(-margin, -margin, margin, margin);
      }
    }
  }
  const bool overlays = FMarker.Visible() || (FSelectorEnabled && FSelector.HasSelection());
  if (overlays || (!shared && BMPaint.size() != BMData.size())) {
    RefreshView();
    return;
  }
  if (shared) BMPaint = BMData;
  // No overlay to keep on top: a view image of its own gets only what changed.
  dirty &= BMData.rect();
  if (dirty.isEmpty()) return;
  if (!shared) {
    for (int y = dirty.top(); y <= dirty.bottom(); ++y)
      std::memcpy(BMPaint.scanLine(y) + dirty.left() * 4, BMData.constScanLine(y) + dirty.left() * 4,
                  static_cast<size_t>(dirty.width()) * 4);
  }
  update(dirty.translated(FNameWidth, 0));
}

void TPole::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int NW = FNameWidth;
  if (FNameAxisEnable) {
    const int Wc = width(), Hc = height();
    p.fillRect(rect(), FBrush);
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    PaintRect(p, 0, 0, Wc, Hc);
    p.setFont(FNameFont);
    p.setPen(FNumberFontColor);
    const QFontMetrics fm(FNameFont);
    const int w = fm.horizontalAdvance(FNameX), h = fm.height();
    p.drawText((Wc - w) / 2, Hc - h - 1 + fm.ascent(), FNameX);
    const int w2 = fm.horizontalAdvance(FNameY);
    p.save();
    p.translate(1, (Hc + w2) / 2);
    p.rotate(-90);
    p.drawText(0, fm.ascent(), FNameY);
    p.restore();
  } else if (BMPaint.isNull()) {
    p.fillRect(rect(), FBrush);
  }
  if (!BackGroundBM.isNull()) p.drawImage(NW, 0, BackGroundBM);
  else if (!BMPaint.isNull()) p.drawImage(NW, 0, BMPaint);
}

void TPole::resizeEvent(QResizeEvent*) { Paint(); }

}  // namespace ox::plot
