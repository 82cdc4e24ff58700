#include "plot/viewmap.h"

#include <cmath>

namespace ox::plot {

namespace {
constexpr double kPixelLimit = 1073741824.0;  // 2^30
}

int RoundPixel(double v) {
  if (!(v > -kPixelLimit)) return static_cast<int>(-kPixelLimit);
  if (v > kPixelLimit) return static_cast<int>(kPixelLimit);
  return static_cast<int>(RoundHalfEven(v));
}

bool TViewMap::Valid() const {
  return std::isfinite(X0) && std::isfinite(Xmin) && std::isfinite(Y0) && std::isfinite(Ymin) &&
         X0 != Xmin && Y0 != Ymin && std::isfinite(XMax()) && std::isfinite(YMax()) && W > 0 && H > 0;
}

double TViewMap::PxF(double x) const { return TPixelMap(*this).Fx(x); }
double TViewMap::PyF(double y) const { return TPixelMap(*this).Fy(y); }
int TViewMap::Px(double x) const { return TPixelMap(*this).Px(x); }
int TViewMap::Py(double y) const { return TPixelMap(*this).Py(y); }

double TViewMap::WorldX(double mx) const { return Xmin + (mx - NW) / W * 2 * (X0 - Xmin); }
double TViewMap::WorldY(double my) const { return Ymin + (H - my) / H * 2 * (Y0 - Ymin); }

bool TViewMap::Inside(double x, double y) const { return TPixelMap(*this).Inside(x, y); }

namespace {

// 10^n for 0 <= n <= 22: every one is a double exactly.
double ExactDecade(int n) {
  double p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

}  // namespace

double NiceStep(double s) {
  if (!(s > 0) || !std::isfinite(s)) return 1;
  int k = static_cast<int>(std::trunc(std::log(s) / std::log(10.0)));
  if (s < 1) k -= 1;
  // The power of ten must be exact (or the nearest double for negative k): e^(k ln 10) in double
  // gives 0.49999999999999989 for 0.5, and the labels then get a decimal too many.
  const int a = k < 0 ? -k : k;
  if (a > 22) {
    const long double p = std::pow(10.0L, static_cast<long double>(k));
    const long double m = s / p;
    const long double f = m < 2 ? 1 : (m < 5 ? 2 : 5);
    return static_cast<double>(f * p);
  }
  const double decade = ExactDecade(a);
  const double m = k < 0 ? s * decade : s / decade;
  const double f = m < 2 ? 1 : (m < 5 ? 2 : 5);
  return k < 0 ? f / decade : f * decade;
}

int LabelDecimals(double s) {
  int r = 0;
  if (!(s > 0)) return 0;
  for (double t = s; t < 1 && r < 400; t *= 10) ++r;
  return r;
}

std::vector<GridLine> GridLines(double a, double b, double s, int maxLines) {
  std::vector<GridLine> out;
  if (!(s > 0) || !std::isfinite(s) || !std::isfinite(a) || !std::isfinite(b)) return out;
  if ((b - a) / s > maxLines) return out;
  // The loops advance by repeated addition as the picture always did; the count bound also ends
  // a loop whose step vanishes against large values.
  const int bound = maxLines + 2;
  if (a * b >= 0) {
    double v = std::trunc(a / s) * s;
    for (int i = 0; v < b && i < bound; ++i, v += s) out.push_back({v, false});
  } else {
    out.push_back({0.0, true});
    double v = s;
    for (int i = 0; v < b && i < bound; ++i, v += s) out.push_back({v, false});
    v = -s;
    for (int i = 0; v > a && i < bound; ++i, v -= s) out.push_back({v, false});
  }
  return out;
}

}  // namespace ox::plot
