#include "calibration/core/sweep.h"

#include <gtest/gtest.h>

namespace ox::calibration {
namespace {

TEST(SweepValue, DefaultSweepRoundsHalvesToEvenAndNeverSendsTheEnd) {
  // 65535 / 200 = 327.675 per point.
  const struct { int k; float want; } cases[] = {
      {0, 0}, {1, 328}, {2, 655}, {3, 983}, {199, 65207},
  };
  for (const auto& c : cases) EXPECT_EQ(SweepValue(0, 65535, 200, c.k), c.want) << "k=" << c.k;
  // Heater: 8095 / 200 = 40.475 per point.
  EXPECT_EQ(SweepValue(0, 8095, 200, 1), 40);
  EXPECT_EQ(SweepValue(0, 8095, 200, 2), 81);
  EXPECT_EQ(SweepValue(0, 8095, 200, 3), 121);
  // Exact halves go to the even neighbour: 0.5 -> 0, 1.5 -> 2, 2.5 -> 2.
  EXPECT_EQ(SweepValue(0, 5, 10, 1), 0);
  EXPECT_EQ(SweepValue(0, 5, 10, 3), 2);
  EXPECT_EQ(SweepValue(0, 5, 10, 5), 2);
}

}  // namespace
}  // namespace ox::calibration
