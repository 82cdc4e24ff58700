// The bus's time: bytes take their line time and the bridge's latency, devices are brought up
// to now, and a worker keeps delivering while a handle is open.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/clock.h"
#include "platform/event.h"
#include "sim/bus.h"

namespace ox::sim {

using namespace ox::d2xx;

double Bus::NowLocked() {
  now_ = std::max(now_, clock_.NowMs());
  return now_;
}

double Bus::ByteMs(const Connection& c, std::uint32_t baud) const {
  const int bits = 1 + c.bits + (c.parity ? 1 : 0) + (c.stop == FT_STOP_BITS_2 ? 2 : 1);
  return bits * 1000.0 / double(baud ? baud : 1);
}

bool Bus::LineMatches(const Connection& c) const {
  const double want = c.slot->device->Baud();
  return std::abs(double(c.baud) - want) <= want * 0.03 && c.bits == 8 && c.parity == 0;
}

// What a device's transmissions become: line time, faults, latency, the host's queue.
class Bus::SlotWire final : public Wire {
 public:
  SlotWire(Bus& bus, Slot& slot) : bus_(bus), slot_(slot) {}
  bool Listening() const override { return slot_.conn && !slot_.conn->dead; }
  double Send(double start, const std::uint8_t* data, std::size_t n) override {
    Connection* c = slot_.conn.get();
    const double byte_ms = c ? bus_.ByteMs(*c, slot_.device->Baud()) : 0.04;
    const double end = start + double(n) * byte_ms;
    if (!Listening() || !slot_.present || slot_.unplug_at != kNever) return end;
    bool leaving = false;
    std::vector<std::uint8_t> bytes = slot_.faults.FromDevice(data, n, &leaving);
    if (leaving) slot_.unplug_at = end + bus_.latency_ms_;
    if (!bus_.LineMatches(*c)) {
      // Another baud rate or format: the host's UART sees noise.
      for (auto& b : bytes) b = std::uint8_t((b * 0x9D) ^ 0x5A);
    }
    // With line timing the bridge holds short replies for its latency timer, as the host set it.
    const double latency = bus_.line_timing_ ? double(c->latency) : bus_.latency_ms_;
    if (!bytes.empty()) c->pending.push_back({end, end + latency, std::move(bytes)});
    return end;
  }

 private:
  Bus& bus_;
  Slot& slot_;
};

void Bus::Deliver(Slot& slot, Connection& c, double now) {
  while (!c.pending.empty() && c.pending.front().due <= now) {
    Pending p = std::move(c.pending.front());
    c.pending.pop_front();
    trace_.Write(p.due, slot.device->Serial(), '<', p.bytes.data(), p.bytes.size());
    const std::size_t room = kHostQueueMax - std::min(kHostQueueMax, c.rx.size());
    c.rx.insert(c.rx.end(), p.bytes.begin(), p.bytes.begin() + std::ptrdiff_t(std::min(room, p.bytes.size())));
    if (c.event && (c.event_mask & FT_EVENT_RXCHAR)) c.event->Set();
    changed_.notify_all();
  }
}

void Bus::LeaveLocked(Slot& slot) {
  slot.present = false;
  slot.unplug_at = kNever;
  if (slot.conn) {
    slot.conn->dead = true;
    slot.conn->pending.clear();
    slot.conn = nullptr;
  }
  changed_.notify_all();
}

void Bus::UnplugLocked(Slot& slot, double at) {
  LeaveLocked(slot);
  slot.return_at = slot.return_after_ms > 0 ? at + slot.return_after_ms : kNever;
  slot.power_cycle = true;
}

void Bus::AdvanceSlotLocked(Slot& slot, double now) {
  if (slot.return_at <= now) {
    const double at = slot.return_at;
    slot.return_at = kNever;
    slot.present = true;
    // A bridge reads its EEPROM whenever it enumerates: strings programmed before it left apply.
    if (!slot.next_serial.empty()) slot.device->SetIdentity(slot.next_serial, slot.next_description);
    if (slot.power_cycle) {
      // Plugged back in: the unit powered up with the bridge and has started by the time the
      // host can list it; the unplug fault has had its turn.
      slot.device->PowerOn(at);
      slot.faults.Returned();
    }
  }
  if (!slot.present) return;
  SlotWire wire(*this, slot);
  slot.device->Advance(now, wire);
  if (slot.conn) Deliver(slot, *slot.conn, now);
  if (slot.unplug_at <= now) UnplugLocked(slot, slot.unplug_at);
}

void Bus::AdvanceLocked(double now) {
  for (auto& slot : slots_) AdvanceSlotLocked(*slot, now);
}

double Bus::NextDueLocked() {
  double next = kNever;
  for (auto& slot : slots_) {
    next = std::min({next, slot->return_at, slot->unplug_at});
    if (!slot->present || !slot->conn) continue;
    next = std::min(next, slot->device->NextDue());
    if (!slot->conn->pending.empty()) next = std::min(next, slot->conn->pending.front().due);
  }
  return next;
}

Bus::~Bus() {
  std::unique_lock lock(mu_);
  StopWorker(lock);
}

void Bus::StartWorkerLocked() {
  if (worker_.joinable()) return;
  worker_ = std::thread([this, g = worker_generation_] { WorkerLoop(g); });
}

void Bus::StopWorker(std::unique_lock<std::mutex>& lock) {
  if (!worker_.joinable()) return;
  ++worker_generation_;
  std::thread t = std::move(worker_);
  changed_.notify_all();
  lock.unlock();
  t.join();
  lock.lock();
}

void Bus::WorkerLoop(std::uint64_t generation) {
  std::unique_lock lock(mu_);
  while (generation == worker_generation_) {
    const double now = NowLocked();
    AdvanceLocked(now);
    const double next = NextDueLocked();
    // The worker paces itself in real time and never lets a clock's time pass on its own (a
    // stepped clock moves only for its owner). Bounded both ways: it looks again at least
    // every 200 ms, and never spins.
    double real = next == kNever ? 200 : clock_.ToRealMs(next - now);
    real = std::clamp(real, 0.02, 200.0);
    changed_.wait_for(lock, std::chrono::duration<double, std::milli>(real));
  }
}

}  // namespace ox::sim
