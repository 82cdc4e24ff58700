// Curve data of the plot: points, curves and the curve list shared by the plot and its manager.
// Plain C++, no window toolkit: the measurement code and the library-side tools use it as well.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ox::plot {

struct TMyPoint {
  float X = 0;
  float Y = 0;
  bool operator==(const TMyPoint&) const = default;
};

// The selector. A selection exists when x1 != x2 and y1 != y2.
struct TMyRect {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int32_t XStartpos = 0, YStartpos = 0;
  int32_t XEndPos = 0, YEndPos = 0;  // reserved, always 0
  bool HasSelection() const { return x1 != x2 && y1 != y2; }
  void Clear() { x1 = y1 = x2 = y2 = 0; }
};

// Colours are 0x00BBGGRR throughout (clipboard and curve file keep that layout).
using TColor = uint32_t;
// The colour value of red, green and blue levels 0..255.
constexpr TColor RgbColor(int r, int g, int b) {
  return static_cast<TColor>(r) | static_cast<TColor>(g) << 8 | static_cast<TColor>(b) << 16;
}
namespace color {
constexpr TColor kBlack = 0x000000, kWhite = 0xFFFFFF, kRed = 0x0000FF, kBlue = 0xFF0000,
                 kGreen = 0x008000, kGrey = 0x808080, kSilver = 0xC0C0C0, kYellow = 0x00FFFF;
}

// One curve. Point always has FNumber + 1 elements; element 0 is unused. The measurement code
// writes Point and calls SetNumber directly, so the fields are public.
class TCurve {
 public:
  TCurve() : Point(1) {}
  int32_t Number() const { return FNumber; }
  // Resizes to n points, keeping those that still fit; new points are (0, 0). n < 0 counts as 0.
  void SetNumber(int32_t n);

  int32_t FNumber = 0;
  std::vector<TMyPoint> Point;
  TColor Color = color::kBlack;
  std::u16string Name;
  bool solid = false;
  bool Visible = false;
  int32_t Radius = 0;
  int32_t width = 0;
};

using TCurvePtr = std::shared_ptr<TCurve>;
// Element 0 is the placeholder curve; the curves are 1..size()-1. Curves are shared between
// the plot and its manager, so a curve dropped from one list lives while the other holds it.
using TCurveBlock = std::vector<TCurvePtr>;

TCurvePtr MakePlaceholder();
// A curve as the plot's AddNewLine makes it: radius 2, blue, visible, not solid.
TCurvePtr MakeNewLine();

// Bubble sort with n full passes: stable, Key 1 ascending, -1 descending, 0 keeps the order.
void SortCurveByX(TCurve& c, int key);
void SortCurveByY(TCurve& c, int key);
// Appends the points of `from` after those of `to`.
void AppendPoints(TCurve& to, const TCurve& from);
void ShiftCurve(TCurve& c, double multiX, double shiftX, double multiY, double shiftY);

// Selector deletions on one curve. DeleteInside removes points with lo <= v <= hi in both
// coordinates; KeepStrictlyInside keeps only lo < v < hi. The order of the rest is kept.
void DeleteInside(TCurve& c, const TMyRect& r);
void KeepStrictlyInside(TCurve& c, const TMyRect& r);

// UTF-8 <-> UTF-16 for names in files and texts (invalid bytes become U+FFFD).
std::u16string FromUtf8(std::string_view s);
std::string ToUtf8(std::u16string_view s);

}  // namespace ox::plot

namespace ox::plot {
// List operations on a curve block (curves numbered 1..N). Out-of-range numbers do nothing.
bool DeleteLine(TCurveBlock& b, int number);
bool JoinCurves(TCurveBlock& b, int v1, int v2);
}  // namespace ox::plot
