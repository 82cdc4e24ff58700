/*
 * Applies a scenario's faults to each transfer: the device's bytes lose every drop_every-th one by
 * the running sent_ count, and both directions then count into crossed_. The transfer that reaches
 * the unplug limit is cut to the remaining room and sets *leaving.
 */
#include "sim/faults.h"

namespace ox::sim {

std::vector<std::uint8_t> Faults::FromDevice(const std::uint8_t* data, std::size_t n, bool* leaving) {
  *leaving = false;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    ++sent_;
    if (drop_every_ > 0 && sent_ % std::uint64_t(drop_every_) == 0) continue;
    bytes.push_back(data[i]);
  }
  if (unplug_after_ > 0) {
    const std::uint64_t room = Room();
    // Equality counts as well: with a limit of 10 and 7 already crossed, 3 surviving bytes fill
    // the room exactly and the device leaves after them.
    if (bytes.size() >= room) {
      bytes.resize(std::size_t(room));
      *leaving = true;
    }
    crossed_ += bytes.size();
  }
  return bytes;
}

std::uint32_t Faults::FromHost(std::uint32_t n, bool* leaving) {
  *leaving = false;
  if (unplug_after_ == 0) return n;
  std::uint32_t accepted = n;
  const std::uint64_t room = Room();
  if (n >= room) {
    accepted = std::uint32_t(room);
    *leaving = true;
  }
  crossed_ += accepted;
  return accepted;
}

}  // namespace ox::sim
