#include "plot/raster.h"

#include <algorithm>
#include <cmath>

namespace ox::plot {

namespace {

// A segment end this many pixels or more from the plot area's corner is clipped before it is
// handed on; nearer ends are taken as they map.
constexpr double kBig = 1 << 20;
bool Near(double fx, double fy) { return std::fabs(fx) < kBig && std::fabs(fy) < kBig; }

bool Inside(const TPixelMap& m, const TMyPoint& q) { return m.Inside(q.X, q.Y); }

void Dots(const TPixelMap& m, const TMyPoint* pt, int n, bool skipDrawn, std::vector<TPixelPoint>& out) {
  int lx = -1, ly = -1;
  std::vector<uint8_t> seen;
  if (skipDrawn) seen.assign(static_cast<size_t>(m.W) * m.H, 0);
  for (int j = 1; j <= n; ++j) {
    if (!Inside(m, pt[j])) continue;
    const int px = m.Px(pt[j].X), py = m.Py(pt[j].Y);
    if (px == lx && py == ly) continue;
    lx = px;
    ly = py;
    if (skipDrawn && px >= 0 && px < m.W && py >= 0 && py < m.H) {
      uint8_t& s = seen[static_cast<size_t>(py) * m.W + px];
      if (s) continue;
      s = 1;
    }
    out.push_back({px, py});
  }
}

// Every segment with an end inside, one by one.
void Segments(const TPixelMap& m, const TMyPoint* pt, int n, std::vector<TPixelLine>& out) {
  for (int j = 2; j <= n; ++j) {
    if (!Inside(m, pt[j]) && !Inside(m, pt[j - 1])) continue;
    TPixelLine l;
    if (SegmentPixels(m, pt[j - 1], pt[j], l)) out.push_back(l);
  }
}

struct ColumnScan {
  double xlo, xhi, ylo, yhi, kx;  // as in TPixelMap
};

// From point j on, the points that lie inside the view in pixel column `col`: widens [lo, hi] by
// their Y and returns the first index that is not such a point. Kept out of line and free of calls
// so its loop runs in registers; it carries most of the work for dense series.
[[gnu::noinline]] int ScanColumn(const TMyPoint* pt, int j, int n, const ColumnScan& s, int col, double& lo,
                                 double& hi) {
  const double xlo = s.xlo, xhi = s.xhi, ylo = s.ylo, yhi = s.yhi, kx = s.kx;
  // World x range that surely rounds to this column (a margin of 1e-6 pixel keeps clear of the
  // rounding at the column's edges); points near an edge take the exact test.
  const double margin = 1e-6 / kx;
  const double a = std::max(xlo, xlo + (col - 0.5) / kx + margin);
  const double b = std::min(xhi, xlo + (col + 0.5) / kx - margin);
  double l = lo, h = hi;
  // Four points at a time without branches while all four surely belong to the column.
  for (; j + 3 <= n; j += 4) {
    bool ok = true;
    double l4 = l, h4 = h;
    for (int k = 0; k < 4; ++k) {
      const double X = pt[j + k].X, Y = pt[j + k].Y;
      ok &= (ylo < Y) & (Y < yhi) & (a < X) & (X < b);
      l4 = std::min(l4, Y);
      h4 = std::max(h4, Y);
    }
    if (!ok) break;
    l = l4;
    h = h4;
  }
  for (; j <= n; ++j) {
    const double X = pt[j].X, Y = pt[j].Y;
    if (!(ylo < Y && Y < yhi)) break;
    if (!(a < X && X < b)) {
      if (!(xlo < X && X < xhi)) break;
      if (static_cast<int>(RoundHalfEven((X - xlo) * kx)) != col) break;  // TPixelMap::Px
    }
    l = std::min(l, Y);
    h = std::max(h, Y);
  }
  lo = l;
  hi = h;
  return j;
}

// The segments as Segments gives them, with consecutive segments inside one pixel column joined
// into one span from the pixel of the run's highest Y to that of its lowest (the mapping is
// monotonic), so inside a column only the column and the Y extremes are tracked and the rounding
// is done once per span.
void MergedSegments(const TPixelMap& m, const TMyPoint* pt, int n, std::vector<TPixelLine>& out) {
  const double xlo = m.xlo, xhi = m.xhi, ylo = m.ylo, yhi = m.yhi;
  bool runActive = false;
  int runX = 0;
  double runYlo = 0, runYhi = 0;
  auto flush = [&] {
    if (runActive) out.push_back({runX, m.Py(runYhi), runX, m.Py(runYlo)});
    runActive = false;
  };
  auto widen = [&](int px, double pY, double Y) {
    if (runActive) {
      runYlo = std::min(runYlo, Y);
      runYhi = std::max(runYhi, Y);
    } else {
      runActive = true;
      runX = px;
      runYlo = std::min(pY, Y);
      runYhi = std::max(pY, Y);
    }
  };
  const ColumnScan scan{xlo, xhi, ylo, yhi, m.kx};
  double pY = pt[1].Y;
  bool pIn = Inside(m, pt[1]);
  // "small": the end is near enough for SegmentPixels to take it as it maps, so a line drawn
  // here from two small ends is the one SegmentPixels gives.
  const double pfx = m.Fx(pt[1].X);
  bool pSmall = Near(pfx, m.Fy(pY));
  int ppx = pSmall ? RoundPixel(pfx) : 0;
  for (int j = 2; j <= n;) {
    const double X = pt[j].X, Y = pt[j].Y;
    const double fx = m.Fx(X);
    const bool in = xlo < X && X < xhi && ylo < Y && Y < yhi;
    const bool small = Near(fx, m.Fy(Y));
    const int px = small ? RoundPixel(fx) : 0;
    if (in && pIn && px == ppx) {
      widen(px, pY, Y);
      // The following points of this column (inside the view) only widen the span.
      const int k = ScanColumn(pt, j + 1, n, scan, px, runYlo, runYhi);
      pY = pt[k - 1].Y;
      pIn = pSmall = true;
      ppx = px;
      j = k;
      continue;
    }
    if (!(in || pIn)) {
      flush();
    } else if (!(small && pSmall)) {
      flush();
      TPixelLine l;
      if (SegmentPixels(m, pt[j - 1], pt[j], l)) out.push_back(l);
    } else if (px == ppx) {
      widen(px, pY, Y);
    } else {
      flush();
      out.push_back({ppx, m.Py(pY), px, m.Py(Y)});
    }
    pY = Y;
    pIn = in;
    pSmall = small;
    ppx = px;
    ++j;
  }
  flush();
}

}  // namespace

int ClampRadius(int32_t r) { return std::min<int32_t>(r, 1 << 20); }

TPixelRect DotRect(TPixelPoint c, int R) { return {c.x - R, c.y - R, 2 * R, 2 * R}; }

bool SegmentPixels(const TPixelMap& m, TMyPoint a, TMyPoint b, TPixelLine& out) {
  const double x1 = m.Fx(a.X), y1 = m.Fy(a.Y), x2 = m.Fx(b.X), y2 = m.Fy(b.Y);
  if (Near(x1, y1) && Near(x2, y2)) {
    out = {m.Px(a.X), m.Py(a.Y), m.Px(b.X), m.Py(b.Y)};
    return true;
  }
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return false;
  // Liang-Barsky against [-B, W + B] x [-B, H + B].
  const double B = 1024, xmin = -B, xmax = m.W + B, ymin = -B, ymax = m.H + B;
  double t0 = 0, t1 = 1;
  const double dx = x2 - x1, dy = y2 - y1;
  const double pv[4] = {-dx, dx, -dy, dy};
  const double qv[4] = {x1 - xmin, xmax - x1, y1 - ymin, ymax - y1};
  for (int i = 0; i < 4; ++i) {
    if (pv[i] == 0) {
      if (qv[i] < 0) return false;
      continue;
    }
    const double t = qv[i] / pv[i];
    if (pv[i] < 0) t0 = std::max(t0, t);
    else t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  out = {static_cast<int>(std::nearbyint(x1 + t0 * dx)), static_cast<int>(std::nearbyint(y1 + t0 * dy)),
         static_cast<int>(std::nearbyint(x1 + t1 * dx)), static_cast<int>(std::nearbyint(y1 + t1 * dy))};
  return true;
}

TCurveRaster RasterizeCurve(const TCurve& c, const TViewMap& view, const TRasterOptions& opt) {
  TCurveRaster r;
  const int n = std::min<int>(c.FNumber, static_cast<int>(c.Point.size()) - 1);
  if (!view.Valid() || n <= 0) return r;
  const TPixelMap m(view);
  // A window too narrow for a double to scale (pixels per unit overflow) maps no point anywhere.
  if (!std::isfinite(m.kx) || !std::isfinite(m.ky)) return r;
  const TMyPoint* pt = c.Point.data();
  if (c.Visible && c.Radius > 0) {
    r.radius = ClampRadius(c.Radius);
    Dots(m, pt, n, opt.skipDrawnDots, r.dots);
  }
  if (c.solid) {
    if (opt.mergeColumns) MergedSegments(m, pt, n, r.lines);
    else Segments(m, pt, n, r.lines);
  }
  return r;
}

void StampDots(const TPixelImage& img, const std::vector<TPixelPoint>& stamp, const std::vector<TPixelPoint>& dots,
               uint32_t value) {
  for (const TPixelPoint& d : dots) {
    for (const TPixelPoint& o : stamp) {
      const int x = d.x + o.x, y = d.y + o.y;
      if (x >= 0 && y >= 0 && x < img.width && y < img.height) img.bits[y * img.stride + x] = value;
    }
  }
}

}  // namespace ox::plot
