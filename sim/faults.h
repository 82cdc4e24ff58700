// What a scenario's transfer faults do to the bytes between a device and the host: every Nth
// byte the device sends is lost (drop_every), and the device leaves the bus once a number of
// bytes has crossed, both directions counted (unplug_after_bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ox::sim {

class Faults {
 public:
  Faults() = default;
  Faults(std::uint64_t unplug_after_bytes, int drop_every)
      : unplug_after_(unplug_after_bytes), drop_every_(drop_every) {}

  // The device's n bytes as far as they reach the host. *leaving is set when the unplug limit
  // falls among them: the bytes past it are cut and the device goes once the rest have landed.
  std::vector<std::uint8_t> FromDevice(const std::uint8_t* data, std::size_t n, bool* leaving);
  // How many of the host's n bytes reach the device; *leaving as above (it goes at once).
  std::uint32_t FromHost(std::uint32_t n, bool* leaving);
  // A device plugged back by hand stays: the unplug fault has had its turn.
  void DisarmUnplug() { unplug_after_ = 0; }
  // The device came back by itself (return_after_ms): the unplug fault has had its turn, and the
  // dropped-byte count starts again with the fresh connection.
  void Returned() {
    DisarmUnplug();
    crossed_ = sent_ = 0;
  }

 private:
  // Bytes that may still cross before the device leaves (only when unplug_after_ is set).
  std::uint64_t Room() const { return unplug_after_ - (crossed_ < unplug_after_ ? crossed_ : unplug_after_); }

  std::uint64_t unplug_after_ = 0;  // 0: never
  std::uint64_t crossed_ = 0;
  int drop_every_ = 0;              // 0: nothing dropped
  std::uint64_t sent_ = 0;          // bytes the device has sent, dropped ones included
};

}  // namespace ox::sim
