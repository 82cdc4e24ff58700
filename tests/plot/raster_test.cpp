// The curve rasteriser without any window: dots, segments, clipping, column spans, stamping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "plot/raster.h"
#include "plot/viewmap.h"

#include "curve_maker.h"

using namespace ox::plot;
using ox::plot::test::Curve;

namespace ox::plot {
// Readable failure messages.
void PrintTo(const TPixelPoint& p, std::ostream* os) { *os << "(" << p.x << "," << p.y << ")"; }
void PrintTo(const TPixelLine& l, std::ostream* os) {
  *os << "(" << l.x1 << "," << l.y1 << ")-(" << l.x2 << "," << l.y2 << ")";
}
}  // namespace ox::plot

namespace {

// The graph window's view: -10.5 .. 10.5 both ways on 906 x 576 pixels.
TViewMap GraphView() {
  TViewMap m;
  m.W = 906;
  m.H = 576;
  return m;
}

// 210 x 210 pixels over -10.5 .. 10.5: ten pixels a unit, pixel 105 is 0.
TViewMap TenPerUnit() {
  TViewMap m;
  m.W = m.H = 210;
  return m;
}

TCurvePtr Styled(std::vector<TMyPoint> pts, bool visible, bool solid, int radius = 2) {
  auto c = Curve(std::move(pts));
  c->Visible = visible;
  c->solid = solid;
  c->Radius = radius;
  return c;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The pixels the lines paint on a W x H image, as a mask.
std::vector<uint32_t> Painted(const std::vector<TPixelLine>& lines, int W, int H) {
  std::vector<uint32_t> buf(static_cast<size_t>(W) * H, 0);
  StampLines({buf.data(), W, H, W}, lines, 1);
  return buf;
}

}  // namespace

TEST(Raster, DotsSitAtTheMappedPixel) {
  const TViewMap m = GraphView();
  // Dots and marker map alike, also where an exact half pixel falls: x = -5.25 lies at 226.5.
  const std::vector<TMyPoint> pts{{-5.25f, 1.5f}, {8.75f, -2.25f}, {0.01f, 0.02f}, {-10.49f, 10.49f}, {3.33f, -7.77f}};
  for (const TMyPoint& p : pts) {
    const TCurveRaster r = RasterizeCurve(*Styled({p}, true, false), m);
    ASSERT_EQ(r.dots.size(), 1u) << p.X;
    EXPECT_EQ(r.dots[0], (TPixelPoint{m.Px(p.X), m.Py(p.Y)})) << p.X << " " << p.Y;
  }
  EXPECT_EQ(m.Px(-5.25), 227);
  // Two-decimal readings across the whole view: every dot where the view map puts it.
  for (int i = -1049; i <= 1049; i += 7) {
    const TMyPoint p{i / 100.0f, -i / 100.0f};
    const TCurveRaster r = RasterizeCurve(*Styled({p}, true, false), m);
    ASSERT_EQ(r.dots.size(), 1u);
    EXPECT_EQ(r.dots[0], (TPixelPoint{m.Px(p.X), m.Py(p.Y)})) << p.X;
  }
}

TEST(Raster, DotRules) {
  const TViewMap m = TenPerUnit();
  const struct {
    const char* what;
    std::vector<TMyPoint> pts;
    bool visible;
    int radius;
    bool skipDrawn;
    std::vector<TPixelPoint> want;
  } cases[] = {
      {"edges are outside", {{-10.5f, 0}, {0, 10.5f}, {10.5f, 0}, {0, -10.5f}, {1, 1}}, true, 2, false, {{115, 95}}},
      {"invisible curve", {{1, 1}}, false, 2, false, {}},
      {"radius 0", {{1, 1}}, true, 0, false, {}},
      {"negative radius", {{1, 1}}, true, -3, false, {}},
      {"a repeat of the last pixel", {{1, 1}, {1.01f, 1.01f}, {2, 2}, {1, 1}}, true, 2, false, {{115, 95}, {125, 85}, {115, 95}}},
      {"a pixel drawn before", {{1, 1}, {2, 2}, {1.01f, 1}, {3, 3}}, true, 2, true, {{115, 95}, {125, 85}, {135, 75}}},
      {"NaN and infinite points", {{kNaN, 1}, {1, kNaN}, {INFINITY, 1}, {2, 2}}, true, 2, false, {{125, 85}}},
  };
  for (const auto& c : cases) {
    TRasterOptions opt;
    opt.skipDrawnDots = c.skipDrawn;
    const TCurveRaster r = RasterizeCurve(*Styled(c.pts, c.visible, false, c.radius), m, opt);
    EXPECT_EQ(r.dots, c.want) << c.what;
    EXPECT_TRUE(r.lines.empty()) << c.what;
  }
  // A huge radius is capped; the dot's box runs from centre - R to centre + R.
  EXPECT_EQ(RasterizeCurve(*Styled({{1, 1}}, true, false, 1 << 30), m).radius, 1 << 20);
  EXPECT_EQ(DotRect({115, 95}, 3), (TPixelRect{112, 92, 6, 6}));
}

TEST(Raster, NothingForEmptyOrBrokenInput) {
  const TViewMap m = TenPerUnit();
  TViewMap flat = m;
  flat.X0 = flat.Xmin;
  TViewMap noArea = m;
  noArea.H = 0;
  TViewMap sliver = m;  // valid, but so narrow that pixels per unit overflow
  sliver.X0 = 0;
  sliver.Xmin = -1e-310;
  auto empty = Styled({}, true, true);
  auto nan = Styled({{kNaN, kNaN}, {kNaN, 1}, {1, kNaN}}, true, true);
  auto miscounted = Styled({{1, 1}, {2, 2}}, true, true);
  miscounted->FNumber = -1;  // the measurement code writes the fields directly
  auto plain = Styled({{1, 1}, {2, 2}}, true, true);
  auto onZero = Styled({{0, 1}, {0, 2}}, true, true);
  const struct {
    const char* what;
    const TCurve& c;
    const TViewMap& m;
  } cases[] = {{"no points", *empty, m},
               {"only NaN", *nan, m},
               {"negative count", *miscounted, m},
               {"degenerate view", *plain, flat},
               {"no plot area", *plain, noArea},
               {"too narrow to scale", *onZero, sliver}};
  for (const auto& c : cases) {
    for (bool merge : {false, true}) {
      TRasterOptions opt;
      opt.skipDrawnDots = opt.mergeColumns = merge;
      const TCurveRaster r = RasterizeCurve(c.c, c.m, opt);
      EXPECT_TRUE(r.dots.empty()) << c.what;
      EXPECT_TRUE(r.lines.empty()) << c.what;
    }
  }
  // More points counted than stored: only the stored ones are read.
  auto over = Styled({{1, 1}, {2, 2}}, true, true);
  over->FNumber = 50;
  const TCurveRaster r = RasterizeCurve(*over, m);
  EXPECT_EQ(r.dots.size(), 2u);
  EXPECT_EQ(r.lines, (std::vector<TPixelLine>{{115, 95, 125, 85}}));
}

TEST(Raster, SegmentsAndClippingAtTheFrame) {
  const TViewMap m = TenPerUnit();
  const TPixelMap pm(m);
  // Segments need one end inside; outside-outside is left out even where it crosses the view.
  const TCurveRaster r =
      RasterizeCurve(*Styled({{-20, 0}, {20, 1}, {1, 1}, {2, 3}, {30, 3}, {30, -30}}, false, true), m);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0], (TPixelLine{305, 95, 115, 95}));  // in from the right: ends are near, kept as mapped
  EXPECT_EQ(r.lines[1], (TPixelLine{115, 95, 125, 75}));
  EXPECT_EQ(r.lines[2], (TPixelLine{125, 75, 405, 75}));

  // An end far away is cut back to the box 1024 pixels around the plot area, on the same line.
  const struct {
    TMyPoint far;
    TPixelLine want;
  } cases[] = {
      {{1e30f, 0}, {105, 105, 210 + 1024, 105}},
      {{0, -1e30f}, {105, 105, 105, 210 + 1024}},
      {{-1e30f, 1e30f}, {105, 105, -1024, -1024}},
      {{1e7f, 1e7f}, {105, 105, 210 + 1024, -1024}},
  };
  for (const auto& c : cases) {
    TPixelLine l;
    ASSERT_TRUE(SegmentPixels(pm, {0, 0}, c.far, l)) << c.far.X;
    EXPECT_EQ(l, c.want) << c.far.X << " " << c.far.Y;
  }
  // Both ends far on one side: nothing can show. An end that is not a number: nothing.
  TPixelLine l;
  EXPECT_FALSE(SegmentPixels(pm, {1e30f, 0}, {1e30f, 5}, l));
  EXPECT_FALSE(SegmentPixels(pm, {1e30f, -1e30f}, {1e30f, 1e30f}, l));
  EXPECT_FALSE(SegmentPixels(pm, {0, 0}, {kNaN, 0}, l));
  EXPECT_FALSE(SegmentPixels(pm, {0, 0}, {INFINITY, INFINITY}, l));
}

TEST(Raster, ColumnRunsBecomeOneSpan) {
  const TViewMap m = TenPerUnit();
  // In from the left, a vertical run inside column 115 (x within 0.96 .. 1.04), out to the right.
  const std::vector<TMyPoint> pts{{-3, 0},    {1, 2},        {1.02f, -4}, {0.97f, 5.5f},
                                  {1.03f, 1}, {0.99f, -4.5f}, {1, 3},     {4, 3}};
  TRasterOptions merged;
  merged.mergeColumns = true;
  const TCurveRaster r = RasterizeCurve(*Styled(pts, false, true), m, merged);
  EXPECT_EQ(r.lines, (std::vector<TPixelLine>{
                         {75, 105, 115, 85},   // the segment into the column
                         {115, 50, 115, 151},  // the run: rows of Y 5.5 down to Y -4.5, both painted
                         {115, 75, 145, 75},   // the segment out of it
                     }));
  // Without merging, every segment stays; the pixels are the same.
  const auto plain = RasterizeCurve(*Styled(pts, false, true), m).lines;
  EXPECT_EQ(plain.size(), pts.size() - 1);
  EXPECT_EQ(Painted(r.lines, 210, 210), Painted(plain, 210, 210));

  // How a run ends: its segments leave out their end pixels, so the last point's row stays bare
  // only when no segment passes it. Column 115, rows 105 (Y 0), 95 (Y 1), 85 (Y 2).
  const struct {
    const char* what;
    std::vector<TMyPoint> pts;
    std::vector<TPixelLine> want;
  } ends[] = {
      {"ends on a new extreme: its row stays bare", {{1, 0}, {1, 1}, {1, 2}}, {{115, 105, 115, 85}}},
      {"turns back: every row", {{1, 0}, {1, 2}, {1, 1}}, {{115, 85, 115, 106}}},
      {"ends on a row passed before", {{1, 2}, {1, 0}, {1, 1}, {1, 0}}, {{115, 85, 115, 106}}},
      {"ends on a block of points in one new row", {{1, 2}, {1, 0}, {1, 0.01f}, {1, 0}}, {{115, 85, 115, 105}}},
      {"all in one pixel: nothing", {{1, 0}, {1, 0.01f}, {1, 0}}, {}},
      {"followed by a line from its end pixel", {{1, 0}, {1, 2}, {3, 2}}, {{115, 85, 115, 106}, {115, 85, 135, 85}}},
  };
  for (const auto& c : ends) {
    const auto got = RasterizeCurve(*Styled(c.pts, false, true), m, merged).lines;
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(Painted(got, 210, 210), Painted(RasterizeCurve(*Styled(c.pts, false, true), m).lines, 210, 210))
        << c.what;
  }

  // A dense series and a wild point: far fewer lines, painting exactly the same pixels.
  std::vector<TMyPoint> dense;
  uint32_t s = 1;
  for (int i = 0; i < 5000; ++i) {
    s = s * 1664525u + 1013904223u;
    dense.push_back({float(-12 + 24.0 * i / 5000), float(6 * std::sin(i / 300.0) + ((s >> 8) % 1000) / 400.0 - 1.25)});
  }
  dense[2500] = {1e30f, -1e30f};
  const auto each = RasterizeCurve(*Styled(dense, false, true), m).lines;
  const auto joined = RasterizeCurve(*Styled(dense, false, true), m, merged).lines;
  EXPECT_LT(joined.size(), each.size() / 4);
  EXPECT_EQ(Painted(joined, 210, 210), Painted(each, 210, 210));
}

TEST(Raster, LinesLeaveOutTheirEndPixel) {
  using P = std::vector<TPixelPoint>;
  const struct {
    const char* what;
    TPixelLine l;
    P want;
  } cases[] = {
      {"right", {1, 1, 4, 1}, {{1, 1}, {2, 1}, {3, 1}}},
      {"left", {4, 1, 1, 1}, {{4, 1}, {3, 1}, {2, 1}}},
      {"down", {2, 0, 2, 3}, {{2, 0}, {2, 1}, {2, 2}}},
      {"up", {2, 3, 2, 0}, {{2, 3}, {2, 2}, {2, 1}}},
      {"diagonal", {5, 5, 2, 2}, {{5, 5}, {4, 4}, {3, 3}}},
      {"shallow: halves round towards the start", {0, 0, 4, 1}, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
      {"shallow, backwards", {4, 1, 0, 0}, {{4, 1}, {3, 1}, {2, 1}, {1, 0}}},
      {"steep", {1, 0, 2, 3}, {{1, 0}, {1, 1}, {2, 2}}},
      {"zero length", {3, 3, 3, 3}, {}},
      {"clipped to the image", {-3, 2, 9, 2}, {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}},
      {"far ends", {-(1 << 30), 3, 1 << 30, 3}, {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}}},
      {"crossing a corner", {-2, 8, 8, -2}, {{0, 6}, {1, 5}, {2, 4}, {3, 3}, {4, 2}, {5, 1}}},
      {"off the image", {-5, -1, 9, -1}, {}},
  };
  for (const auto& c : cases) {
    P got;
    LinePixels(c.l, 6, 7, got);
    EXPECT_EQ(got, c.want) << c.what;
    // Stamping writes those pixels and no others (lines along an axis take a shortcut).
    std::vector<uint32_t> want(6 * 7, 0);
    for (const TPixelPoint& q : c.want) want[q.y * 6 + q.x] = 1;
    EXPECT_EQ(Painted({c.l}, 6, 7), want) << c.what;
  }
  // A chain of lines paints each joint once: the closed triangle has exactly its 3 + 3 + 3 pixels.
  const std::vector<TPixelLine> chain{{0, 0, 3, 0}, {3, 0, 3, 3}, {3, 3, 0, 0}};
  const auto buf = Painted(chain, 6, 7);
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 1u), 9);
}

TEST(Raster, StampsWhereTheDotsAre) {
  std::vector<uint32_t> buf(6 * 5, 0);
  const TPixelImage img{buf.data(), 5, 5, 6};  // rows 6 pixels apart, the sixth unused
  const std::vector<TPixelPoint> cross{{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  StampDots(img, cross, {{2, 2}, {0, 4}, {-5, -5}}, 7);
  const char* want[] = {"..... ", "..#.. ", ".###. ", "#.#.. ", "##... "};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(buf[y * 6 + x], want[y][x] == '#' ? 7u : 0u) << x << "," << y;
}
