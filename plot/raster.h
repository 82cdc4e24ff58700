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

// Left, top, width, height: the bounding box handed to the ellipse call.
struct TPixelRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const TPixelRect&) const = default;
};

// A line from (x1, y1) to (x2, y2) (the toolkit's line: its end pixel is not drawn). A column
// span has x1 == x2 and runs from the row of the highest Y down to that of the lowest.
struct TPixelLine {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool operator==(const TPixelLine&) const = default;
};

// Dot radii are capped here, so a stray radius never asks for a giant ellipse.
int ClampRadius(int32_t r);
// The dot of radius R around c: (x - R, y - R) to (x + R, y + R).
TPixelRect DotRect(TPixelPoint c, int R);

struct TRasterOptions {
  // A curve has one colour, so a dot on a pixel that already holds one adds nothing.
  bool skipDrawnDots = false;
  // Consecutive segments inside one pixel column become one span. Only for a solid pen one
  // pixel wide, where the span covers exactly the pixels of the segments it replaces.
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

}  // namespace ox::plot
