// The curve rasteriser on any view and any points (pasted and loaded curves hold whatever a file
// held): no crash, no undefined arithmetic, coordinates the painter can take, and the merged
// column spans agree with the plain segments (same slanted lines in the same order, same pixels).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plot/raster.h"

namespace {

template <typename T>
T Take(const uint8_t*& p, size_t& left) {
  T v{};
  if (left >= sizeof v) {
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    left -= sizeof v;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ox::plot;
  const uint8_t* p = data;
  size_t left = size;
  TViewMap m;
  m.X0 = Take<float>(p, left);
  m.Xmin = Take<float>(p, left);
  m.Y0 = Take<float>(p, left);
  m.Ymin = Take<float>(p, left);
  m.W = 1 + Take<uint16_t>(p, left) % 1024;
  m.H = 1 + Take<uint16_t>(p, left) % 1024;
  const uint8_t flags = Take<uint8_t>(p, left);
  TCurve c;
  c.Visible = flags & 1;
  c.solid = true;
  c.Radius = 1 + (flags >> 1) % 8;
  c.SetNumber(static_cast<int32_t>(left / sizeof(TMyPoint)));
  for (int i = 1; i <= c.FNumber; ++i) c.Point[i] = {Take<float>(p, left), Take<float>(p, left)};

  TRasterOptions merged;
  merged.skipDrawnDots = merged.mergeColumns = true;
  const TCurveRaster a = RasterizeCurve(c, m), b = RasterizeCurve(c, m, merged);
  if (!m.Valid() && (!a.dots.empty() || !a.lines.empty() || !b.dots.empty() || !b.lines.empty())) std::abort();
  if (b.dots.size() > a.dots.size()) std::abort();

  const long bound = (1L << 20) + 1024 + std::max(m.W, m.H);
  auto ok = [bound](int v) { return v >= -bound && v <= bound; };
  for (const auto* r : {&a, &b})
    for (const TPixelLine& l : r->lines)
      if (!ok(l.x1) || !ok(l.y1) || !ok(l.x2) || !ok(l.y2)) std::abort();

  std::vector<TPixelLine> sa, sb;
  for (const TPixelLine& l : a.lines)
    if (l.x1 != l.x2) sa.push_back(l);
  for (const TPixelLine& l : b.lines)
    if (l.x1 != l.x2) sb.push_back(l);
  if (sa != sb) std::abort();
  // The spans paint exactly the pixels of the segments they replace.
  auto painted = [&m](const std::vector<TPixelLine>& ls) {
    std::vector<uint32_t> buf(static_cast<size_t>(m.W) * m.H, 0);
    StampLines({buf.data(), m.W, m.H, m.W}, ls, 1);
    return buf;
  };
  if (a.lines != b.lines && painted(a.lines) != painted(b.lines)) std::abort();
  return 0;
}
