#include "plot/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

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

// Rows of one pixel column that a run of segments inside it covers, as one span. The segments of
// a run are vertical lines, each without its end pixel, so together they cover every row between
// the run's extremes except, perhaps, the row of the last point: that one stays bare when no
// segment passes it, i.e. when it is an extreme row that no point before the run's closing block
// of points on that row reaches. A run whose points all share one row covers nothing.
struct ColumnRun {
  bool active = false;
  int x = 0, first = 0;  // the column and the index of the run's first point
  double ylo = 0, yhi = 0;

  void Widen(int px, int from, double pY, double Y) {
    if (active) {
      ylo = std::min(ylo, Y);
      yhi = std::max(yhi, Y);
    } else {
      active = true;
      x = px;
      first = from;
      ylo = std::min(pY, Y);
      yhi = std::max(pY, Y);
    }
  }

  // Ends the run at point `last`. `endCovered`: the caller draws a line next that starts on the
  // last point's pixel, which paints that row anyway.
  void Flush(const TPixelMap& m, const TMyPoint* pt, int last, bool endCovered, std::vector<TPixelLine>& out) {
    if (!active) return;
    active = false;
    const int top = m.Py(yhi), bottom = m.Py(ylo);
    if (top == bottom) return;
    const int end = m.Py(pt[last].Y);
    bool whole = endCovered || (top < end && end < bottom);
    if (!whole) {
      int i = last - 1;
      while (i >= first && m.Py(pt[i].Y) == end) --i;  // the closing block on the end row
      for (; i >= first && !whole; --i) whole = m.Py(pt[i].Y) == end;
    }
    if (whole) out.push_back({x, top, x, bottom + 1});
    else if (end == bottom) out.push_back({x, top, x, bottom});
    else out.push_back({x, bottom, x, top});
  }
};

// The segments as Segments gives them, with consecutive segments inside one pixel column joined
// into one span (see ColumnRun), so inside a column only the column and the Y extremes are
// tracked and the rounding is done once per span.
void MergedSegments(const TPixelMap& m, const TMyPoint* pt, int n, std::vector<TPixelLine>& out) {
  const double xlo = m.xlo, xhi = m.xhi, ylo = m.ylo, yhi = m.yhi;
  ColumnRun run;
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
      run.Widen(px, j - 1, pY, Y);
      // The following points of this column (inside the view) only widen the span.
      const int k = ScanColumn(pt, j + 1, n, scan, px, run.ylo, run.yhi);
      pY = pt[k - 1].Y;
      pIn = pSmall = true;
      ppx = px;
      j = k;
      continue;
    }
    if (!(in || pIn)) {
      run.Flush(m, pt, j - 1, false, out);
    } else if (!(small && pSmall)) {
      run.Flush(m, pt, j - 1, false, out);
      TPixelLine l;
      if (SegmentPixels(m, pt[j - 1], pt[j], l)) out.push_back(l);
    } else if (px == ppx) {
      run.Widen(px, j - 1, pY, Y);
    } else {
      run.Flush(m, pt, j - 1, true, out);
      out.push_back({ppx, m.Py(pY), px, m.Py(Y)});
    }
    pY = Y;
    pIn = in;
    pSmall = small;
    ppx = px;
    ++j;
  }
  run.Flush(m, pt, n, false, out);
}

// Calls put(x, y) for the pixels of LinePixels, in order.
template <typename Put>
void WalkLine(const TPixelLine& l, int W, int H, Put put) {
  const int64_t dx = int64_t{l.x2} - l.x1, dy = int64_t{l.y2} - l.y1;
  if ((dx == 0 && dy == 0) || W <= 0 || H <= 0) return;
  const bool xMajor = std::llabs(dx) >= std::llabs(dy);
  // Major axis M (one pixel a step), minor axis m.
  const int64_t M1 = xMajor ? l.x1 : l.y1, m1 = xMajor ? l.y1 : l.x1;
  const int64_t dM = xMajor ? dx : dy, dm = xMajor ? dy : dx;
  const int64_t aM = std::llabs(dM), am = std::llabs(dm);
  const int sM = dM > 0 ? 1 : -1, sm = dm > 0 ? 1 : (dm < 0 ? -1 : 0);
  const int64_t limM = xMajor ? W : H, limm = xMajor ? H : W;
  // Steps i = 0 .. aM - 1 (the end is step aM); keep those whose major coordinate is on the image.
  int64_t iLo = 0, iHi = aM - 1;
  if (sM > 0) {
    iLo = std::max<int64_t>(iLo, -M1);
    iHi = std::min<int64_t>(iHi, limM - 1 - M1);
  } else {
    iLo = std::max<int64_t>(iLo, M1 - (limM - 1));
    iHi = std::min<int64_t>(iHi, M1);
  }
  if (iLo > iHi) return;
  // Minor offset at step i: round(i * am / aM), a half rounded down = (2 i am + aM - 1) div 2 aM.
  const int64_t den = 2 * aM;
  const __int128 num = static_cast<__int128>(2 * am) * iLo + aM - 1;
  int64_t q = static_cast<int64_t>(num / den), rem = static_cast<int64_t>(num % den);
  for (int64_t i = iLo; i <= iHi; ++i) {
    const int64_t M = M1 + sM * i, mm = m1 + sm * q;
    if (mm >= 0 && mm < limm) {
      if (xMajor) put(static_cast<int>(M), static_cast<int>(mm));
      else put(static_cast<int>(mm), static_cast<int>(M));
    } else if (sm == 0 || (sm > 0) == (mm >= limm)) {
      break;  // past the image on the minor axis, and moving away
    }
    rem += 2 * am;
    if (rem >= den) {
      rem -= den;
      ++q;
    }
  }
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

void LinePixels(const TPixelLine& l, int W, int H, std::vector<TPixelPoint>& out) {
  WalkLine(l, W, H, [&out](int x, int y) { out.push_back({x, y}); });
}

void StampLines(const TPixelImage& img, const std::vector<TPixelLine>& lines, uint32_t value) {
  const int W = img.width, H = img.height;
  for (const TPixelLine& l : lines) {
    // Lines along an axis (grid lines, column spans) are runs of one row or column: the pixels
    // from the start up to, not including, the end, clipped to the image.
    if (l.y1 == l.y2 && l.x1 != l.x2) {
      if (l.y1 < 0 || l.y1 >= H) continue;
      const int64_t a = l.x1 < l.x2 ? l.x1 : int64_t{l.x2} + 1, b = l.x1 < l.x2 ? int64_t{l.x2} - 1 : l.x1;
      const int64_t lo = std::max<int64_t>(a, 0), hi = std::min<int64_t>(b, W - 1);
      if (lo <= hi) std::fill_n(img.bits + l.y1 * img.stride + lo, hi - lo + 1, value);
    } else if (l.x1 == l.x2 && l.y1 != l.y2) {
      if (l.x1 < 0 || l.x1 >= W) continue;
      const int64_t a = l.y1 < l.y2 ? l.y1 : int64_t{l.y2} + 1, b = l.y1 < l.y2 ? int64_t{l.y2} - 1 : l.y1;
      const int64_t lo = std::max<int64_t>(a, 0), hi = std::min<int64_t>(b, H - 1);
      uint32_t* q = img.bits + lo * img.stride + l.x1;
      for (int64_t y = lo; y <= hi; ++y, q += img.stride) *q = value;
    } else {
      WalkLine(l, W, H, [&](int x, int y) { img.bits[y * img.stride + x] = value; });
    }
  }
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
