// The quantity under calibration and the sweep's set values: plain arithmetic shared by the
// measurement thread and its tests. No Qt here.
#pragma once

#include <cstdint>

namespace ox::calibration {

// The quantity a sweep calibrates; the numbers are those the calibration window stores.
enum class TMode : std::uint8_t { Current = 0, Voltage = 1, Heater = 2, Pressure = 3 };

// Set value of point k of a sweep from min_val towards max_val in `points` steps: the integer
// nearest to min_val + k * (max_val - min_val) / points, halves to the even neighbour, computed
// in extended precision. max_val itself is never reached. points <= 0 gives min_val's rounding.
float SweepValue(float min_val, float max_val, std::int32_t points, std::int32_t k);

}  // namespace ox::calibration
