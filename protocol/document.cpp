#include "protocol/document.h"

#include <bit>
#include <cmath>

namespace ox::protocol {

TEEConstThread ConstantsToSend(const TEEConstThread& constants) {
  std::array<float, 24> a = ConstToArray(constants);
  for (float& v : a)
    if (std::isnan(v)) v = 0;
  TEEConstThread out = ConstFromArray(a);
  out.R_slope = std::bit_cast<float>(kRSlopeBits);
  out.R_int = std::bit_cast<float>(kRIntBits);
  return out;
}

}  // namespace ox::protocol
