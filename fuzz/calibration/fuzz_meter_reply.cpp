// Any reply into the meter's number reading, with either decimal separator: no crash, and the
// result is a finite Single (a reading or the no-reading value), the same for both separators
// when the reply holds no comma.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "calibration/core/meter_text.h"

namespace cal = ox::calibration;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const float dot = cal::ReadMeterNumber(reply, '.');
  const float comma = cal::ReadMeterNumber(reply, ',');
  if (!std::isfinite(dot) || !std::isfinite(comma)) std::abort();
  if (reply.find(',') == reply.npos && dot != comma && !(std::isnan(dot) && std::isnan(comma)))
    std::abort();
  cal::MeterKindOf(reply);
  return 0;
}
