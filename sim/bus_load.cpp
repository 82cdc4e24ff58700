// A scenario's devices onto the bus: each entry becomes a device of its kind (sim/kind.h) with
// its faults and its flash (shared by name), and the wire trace starts afresh.
#include <map>

#include "platform/clock.h"
#include "sim/bus.h"
#include "sim/flash.h"
#include "sim/kind.h"

namespace ox::sim {

Bus::Bus(Clock& clock, const Scenario& initial, std::string trace_file)
    : clock_(clock), trace_file_(std::move(trace_file)) {
  std::unique_lock lock(mu_);
  LoadLocked(initial);
}

void Bus::Load(const Scenario& s) {
  std::unique_lock lock(mu_);
  LoadLocked(s);
}

void Bus::LoadLocked(const Scenario& s) {
  const double now = NowLocked();
  for (auto& slot : slots_) {
    if (slot->conn) slot->conn->dead = true;
  }
  slots_.clear();
  // One flash per name: the devices that name it are wired to the same chip.
  std::map<std::string, std::shared_ptr<Flash>> flashes;
  for (const auto& entry : s.devices) {
    DeviceSetup d = entry;
    if (!d.flash_name.empty()) {
      auto& f = flashes[d.flash_name];
      if (!f) f = std::make_shared<Flash>();
      d.flash = f;
    }
    auto slot = std::make_shared<Slot>();
    slot->device = d.kind->make(d);
    slot->faults = Faults(d.unplug_after_bytes, d.drop_every);
    slot->returns_after_cycle = d.returns_after_cycle;
    slot->return_after_ms = d.return_after_ms;
    slot->device->PowerOn(now);
    slots_.push_back(std::move(slot));
  }
  latency_ms_ = s.latency_ms;
  line_timing_ = s.line_timing;
  trace_.Open(trace_file_.empty() ? s.trace : trace_file_, now);
  changed_.notify_all();
}

}  // namespace ox::sim
