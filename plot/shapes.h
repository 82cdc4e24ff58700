// Rectangles, ellipses and lines as the plot's pictures lay them out: a box (left, top, right,
// bottom) covers the pixels left .. right - 1 by top .. bottom - 1, outline included, and a line
// leaves out its end pixel. Qt's own calls draw one pixel more each way, so the plot, the curve
// manager's list and the colour chooser all draw their shapes through these.
#pragma once

#include <QPainter>
#include <optional>
#include <vector>

#include "plot/raster.h"

namespace ox::plot {

// Outlined with the pen, filled with the brush. The corners may come in any order. Without a pen
// the fill is one pixel smaller each way (the outline's pixels stay bare).
void PaintRect(QPainter& p, int l, int t, int r, int b);
// The ellipse inside that box.
void PaintEllipse(QPainter& p, int l, int t, int r, int b);
void PaintEllipse(QPainter& p, const TPixelRect& box);

// True for a solid pen one pixel wide: its lines are painted pixel by pixel (LinePixels). Other
// pens are stroked by Qt: a thin patterned one with flat ends (no end pixel), a wide one with the
// ends its pen asks for.
bool IsThinSolidPen(const QPen& pen);
void PaintLine(QPainter& p, int x1, int y1, int x2, int y2);

// The painter's image, when writing its pen's colour straight into the pixels gives what the
// painter would: a plain 32-bit image, no transform, no clipping, an opaque solid pen, ordinary
// composition. Lines are then written directly (StampLines), which is much cheaper.
std::optional<TPixelImage> DirectTarget(QPainter& p);
void PaintLines(QPainter& p, const std::vector<TPixelLine>& lines);

}  // namespace ox::plot
