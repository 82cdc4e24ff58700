#include "calibration/core/sweep.h"

#include <cfenv>
#include <cmath>

namespace ox::calibration {

float SweepValue(float min_val, float max_val, std::int32_t points, std::int32_t k) {
  long double v = min_val;
  if (points > 0) {
    v += (static_cast<long double>(max_val) - min_val) / points * k;
  }
  // nearbyintl follows the rounding mode, which is to-nearest-even unless someone changed it.
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const long double r = std::nearbyintl(v);
  std::fesetround(saved);
  return static_cast<float>(r);
}

}  // namespace ox::calibration
