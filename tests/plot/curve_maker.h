// Builds a curve from a list of points for the plot model tests (points numbered from 1).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "plot/curve.h"

namespace ox::plot::test {

inline TCurvePtr Curve(std::vector<TMyPoint> pts, std::u16string name = u"c") {
  auto c = MakeNewLine();
  c->Name = std::move(name);
  c->SetNumber(static_cast<int>(pts.size()));
  for (size_t i = 0; i < pts.size(); ++i) c->Point[i + 1] = pts[i];
  return c;
}

}  // namespace ox::plot::test
