// The curve rasteriser: one curve and a view map in, the dots and line pieces to paint out, in
// plot-area pixels, by the curve rules. No toolkit here; the widget paints the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plot/curve.h"
#include "plot/viewmap.h"

namespace ox::plot {

struct TPixelPoint {
  int x = 0, y = 0;
  bool operator==(const TPixelPoint&) const = default;
};

// Left, top, width, height: a box covering the pixels x .. x + w - 1 and y .. y + h - 1 (the box
// handed to the ellipse call, outline included).
struct TPixelRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const TPixelRect&) const = default;
};

// A line from (x1, y1) to (x2, y2) that does not paint its end pixel, so a chain of lines paints
// each joint once (LinePixels gives its pixels). A column span has x1 == x2.
struct TPixelLine {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool operator==(const TPixelLine&) const = default;
};

// Dot radii are capped here, so a stray radius never asks for a giant ellipse.
int ClampRadius(int32_t r);
// The dot of radius R around c: the box (x - R, y - R) to (x + R, y + R), right and bottom
// exclusive, so a dot is 2R pixels across.
TPixelRect DotRect(TPixelPoint c, int R);

struct TRasterOptions {
  // A curve has one colour, so a dot on a pixel that already holds one adds nothing.
  bool skipDrawnDots = false;
  // Consecutive segments inside one pixel column become one span that covers exactly the pixels
  // those segments cover (LinePixels). Only for a solid pen one pixel wide.
  bool mergeColumns = false;
};

struct TCurveRaster {
  int radius = 0;                 // of every dot
  std::vector<TPixelPoint> dots;  // centres, in drawing order
  std::vector<TPixelLine> lines;  // in drawing order, after the dots
};

// Dots for the inside points of a visible curve with a positive radius (a point on the pixel
// of the dot before it gives none); segments of a solid curve that have at least one end inside.
// An invalid view, or one too narrow to scale, gives nothing.
TCurveRaster RasterizeCurve(const TCurve& c, const TViewMap& m, const TRasterOptions& opt = {});

// The segment a-b in pixels. Ends far outside are clipped first, keeping the direction, so the
// numbers stay small for the toolkit. False when nothing of it can show.
bool SegmentPixels(const TPixelMap& m, TMyPoint a, TMyPoint b, TPixelLine& out);

// A 32-bit image in memory; stride is the distance between rows in pixels.
struct TPixelImage {
  uint32_t* bits = nullptr;
  int width = 0, height = 0;
  std::ptrdiff_t stride = 0;
};

// Writes `value` at each pixel of `stamp` (offsets from the centre) around every dot, where that
// pixel lies in the image.
void StampDots(const TPixelImage& img, const std::vector<TPixelPoint>& stamp,
               const std::vector<TPixelPoint>& dots, uint32_t value);

// The pixels of a one-pixel line that lie in [0, W) x [0, H), from its start towards its end, the
// end pixel left out (a line of zero length paints nothing). The line steps one pixel at a time
// along its longer axis; the other coordinate is the nearest pixel, a half rounded towards the start.
void LinePixels(const TPixelLine& l, int W, int H, std::vector<TPixelPoint>& out);

// Writes `value` at the pixels LinePixels gives for each line.
void StampLines(const TPixelImage& img, const std::vector<TPixelLine>& lines, uint32_t value);

}  // namespace ox::plot
