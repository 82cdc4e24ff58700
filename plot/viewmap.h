// World-to-pixel mapping of the plot area, grid steps and grid line positions. No painting here.
#pragma once

#include <cstdint>
#include <vector>

namespace ox::plot {

// The visible window is Xmin .. 2*X0 - Xmin by Ymin .. 2*Y0 - Ymin on a W x H plot area whose
// top-left corner sits at control pixel (NW, 0).
struct TViewMap {
  double X0 = 0, Y0 = 0, Xmin = -10.5, Ymin = -10.5;
  int W = 0, H = 0, NW = 0;

  double XMax() const { return 2 * X0 - Xmin; }
  double YMax() const { return 2 * Y0 - Ymin; }
  // A window without width or height, or with a non-finite edge, maps nothing.
  bool Valid() const;
  // Plot-area pixel, round half to even; clamped to +-2^30 so far points never overflow. The
  // grid, the marker, the selector and the curves all map through these (see TPixelMap).
  int Px(double x) const;
  int Py(double y) const;
  // Unrounded pixel position (for clipping segments that end far outside).
  double PxF(double x) const;
  double PyF(double y) const;
  // Control pixel to world.
  double WorldX(double mx) const;
  double WorldY(double my) const;
  // Strictly inside: points on an edge are outside.
  bool Inside(double x, double y) const;
};

// Rounds to the nearest integer, halves to even, clamped to +-2^30 (NaN gives the low bound).
int RoundPixel(double v);

// The view map with its constant parts worked out once, for loops over many points. It holds the
// one world-to-pixel formula, px = round((x - Xmin) * kx), py = H - round((y - Ymin) * ky) with
// kx = W / (2 * (X0 - Xmin)), ky = H / (2 * (Y0 - Ymin)); TViewMap's Px and Py call it, so curves,
// grid, marker and selector all round alike.
struct TPixelMap {
  explicit TPixelMap(const TViewMap& m)
      : xlo(m.Xmin), xhi(m.XMax()), ylo(m.Ymin), yhi(m.YMax()), kx(m.W / (2 * (m.X0 - m.Xmin))),
        ky(m.H / (2 * (m.Y0 - m.Ymin))), W(m.W), H(m.H) {}
  // Unrounded pixels from the left edge and from the bottom edge.
  double Fx(double x) const { return (x - xlo) * kx; }
  double Fup(double y) const { return (y - ylo) * ky; }
  // Unrounded pixel row (from the top).
  double Fy(double y) const { return H - Fup(y); }
  int Px(double x) const { return RoundPixel(Fx(x)); }
  int Py(double y) const { return H - RoundPixel(Fup(y)); }
  bool Inside(double x, double y) const { return xlo < x && x < xhi && ylo < y && y < yhi; }

  double xlo, xhi, ylo, yhi;  // the visible window
  double kx, ky;              // pixels per world unit
  int W, H;
};

// Round half to even for |v| < 2^51 without a library call: adding 1.5 * 2^52 leaves no fraction
// bits, so the addition itself rounds in the default (nearest, ties to even) mode.
inline double RoundHalfEven(double v) {
  constexpr double kMagic = 6755399441055744.0;
  return (v + kMagic) - kMagic;
}

// A grid step near s of the form 1, 2 or 5 times a power of ten, as the double nearest that
// decimal (0.5 is 0.5, 0.1 the nearest double to 0.1). s <= 0 or non-finite gives 1.
double NiceStep(double s);

// Number of decimals a grid label needs for step s (t := s; while t < 1: r++, t *= 10).
int LabelDecimals(double s);

struct GridLine {
  double value;
  bool thick;  // the line through zero when zero is strictly inside the view
};

// Grid values of one direction: low edge a, high edge b, step s, in drawing order.
// Returns nothing when the step is not positive or would give more than maxLines lines.
std::vector<GridLine> GridLines(double a, double b, double s, int maxLines = 4000);

}  // namespace ox::plot
