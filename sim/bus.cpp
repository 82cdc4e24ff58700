#include "sim/bus.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/event.h"
#include "sim/unit.h"

namespace ox::sim {

using namespace ox::d2xx;

namespace {

std::unique_ptr<Device> MakeDevice(const DeviceSetup& d) {
  if (d.kind == "unit") return std::make_unique<Unit>(d.serial, d.description, d.unit);
  return std::make_unique<Device>(d.kind, d.serial, d.description);  // a bridge with nothing behind it
}

}  // namespace

// Stops the worker when the process ends with handles still open, before the objects it
// might signal are gone.
struct BusStopper {
  ~BusStopper() {
    Bus& bus = Bus::Instance();
    std::unique_lock lock(bus.mu_);
    bus.StopWorker(lock);
  }
};

Bus& Bus::Instance() {
  static Bus* bus = new Bus();
  static BusStopper stopper;
  return *bus;
}

// ---------------------------------------------------------------------------------------------
// Scenario

void Bus::Load(const Scenario& s) {
  std::unique_lock lock(mu_);
  LoadLocked(s);
}

void Bus::LoadLocked(const Scenario& s) {
  loaded_ = true;
  const double now = NowLocked();
  for (auto& slot : slots_) {
    if (slot->conn) slot->conn->dead = true;
  }
  slots_.clear();
  for (const auto& d : s.devices) {
    auto slot = std::make_shared<Slot>();
    slot->device = MakeDevice(d);
    slot->unplug_after = d.unplug_after_bytes;
    slot->drop_every = d.drop_every;
    slot->device->PowerOn(now);
    slots_.push_back(std::move(slot));
  }
  latency_ms_ = s.latency_ms;
  trace_origin_ = now;
  if (trace_) std::fclose(trace_);
  trace_ = nullptr;
  std::string trace = s.trace;
  if (const char* env = std::getenv("ORDAVEX_SIM_TRACE"); env && *env) trace = env;
  if (!trace.empty()) {
    trace_ = std::fopen(trace.c_str(), "a");
    if (!trace_) std::fprintf(stderr, "ordavex sim: cannot open trace file %s\n", trace.c_str());
  }
  data_cv_.notify_all();
  wake_cv_.notify_all();
}

void Bus::EnsureLoadedLocked() {
  if (loaded_) return;
  Scenario s = DefaultScenario();
  if (const char* path = std::getenv("ORDAVEX_SIM_CONFIG"); path && *path) {
    std::string text, error;
    if (std::FILE* f = std::fopen(path, "rb")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
      if (!ParseScenario(text, &s, &error)) {
        std::fprintf(stderr, "ordavex sim: %s: %s; the bus stays empty\n", path, error.c_str());
        s = Scenario{};
      }
    } else {
      std::fprintf(stderr, "ordavex sim: cannot read %s; the bus stays empty\n", path);
      s = Scenario{};
    }
  }
  LoadLocked(s);
}

// ---------------------------------------------------------------------------------------------
// Time and delivery

double Bus::NowLocked() {
  Clock* c = &ox::clock();
  const double t = c->NowMs();
  if (c != last_clock_) {
    last_clock_ = c;  // a new clock: continue from where the old one left off
  } else if (t > last_clock_ms_) {
    now_ += t - last_clock_ms_;
  }
  last_clock_ms_ = t;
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
    std::vector<std::uint8_t> bytes;
    bytes.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      ++slot_.sent;
      if (slot_.drop_every > 0 && slot_.sent % std::uint64_t(slot_.drop_every) == 0) continue;
      bytes.push_back(data[i]);
    }
    if (slot_.unplug_after > 0) {
      const std::uint64_t room = slot_.unplug_after - std::min(slot_.crossed, slot_.unplug_after);
      if (bytes.size() >= room) {
        bytes.resize(std::size_t(room));
        slot_.unplug_at = end + bus_.latency_ms_;
      }
      slot_.crossed += bytes.size();
    }
    if (!bus_.LineMatches(*c)) {
      // Another baud rate or format: the host's UART sees noise.
      for (auto& b : bytes) b = std::uint8_t((b * 0x9D) ^ 0x5A);
    }
    if (!bytes.empty()) c->pending.push_back({end, end + bus_.latency_ms_, std::move(bytes)});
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
    Trace(p.due, slot.device->Serial(), '<', p.bytes.data(), p.bytes.size());
    const std::size_t room = kHostQueueMax - std::min(kHostQueueMax, c.rx.size());
    c.rx.insert(c.rx.end(), p.bytes.begin(), p.bytes.begin() + std::ptrdiff_t(std::min(room, p.bytes.size())));
    if (c.event && (c.event_mask & FT_EVENT_RXCHAR)) c.event->Set();
    data_cv_.notify_all();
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
  data_cv_.notify_all();
}

void Bus::AdvanceSlotLocked(Slot& slot, double now) {
  if (slot.return_at <= now) {
    slot.return_at = kNever;
    slot.present = true;
    slot.device->SetIdentity(slot.next_serial, slot.next_description);
  }
  if (!slot.present) return;
  SlotWire wire(*this, slot);
  slot.device->Advance(now, wire);
  if (slot.conn) Deliver(slot, *slot.conn, now);
  if (slot.unplug_at <= now) LeaveLocked(slot);
}

void Bus::AdvanceLocked(double now) {
  EnsureLoadedLocked();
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

void Bus::Trace(double t, const std::string& serial, char dir, const std::uint8_t* data, std::size_t n) {
  if (!trace_ || n == 0) return;
  std::string line;
  line.reserve(serial.size() + 3 * n + 24);
  char head[48];
  std::snprintf(head, sizeof head, "%.3f ", t - trace_origin_);
  line += head;
  line += serial;
  line += ' ';
  line += dir;
  static const char hex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < n; ++i) {
    line += ' ';
    line += hex[data[i] >> 4];
    line += hex[data[i] & 15];
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), trace_);
  std::fflush(trace_);
}

// ---------------------------------------------------------------------------------------------
// Worker

void Bus::StartWorkerLocked() {
  if (worker_.joinable()) return;
  worker_ = std::thread([this, g = worker_generation_] { WorkerLoop(g); });
}

void Bus::StopWorker(std::unique_lock<std::mutex>& lock) {
  if (!worker_.joinable()) return;
  ++worker_generation_;
  std::thread t = std::move(worker_);
  wake_cv_.notify_all();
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
    // Real time to sleep; bounded so that a swapped clock is noticed soon.
    double real = next == kNever ? 200 : ox::clock().ToRealMs(next - now);
    real = std::clamp(real, 0.0, 200.0);
    wake_cv_.wait_for(lock, std::chrono::duration<double, std::milli>(real));
  }
}

// ---------------------------------------------------------------------------------------------
// Facade calls

std::shared_ptr<Bus::Connection> Bus::Find(FT_HANDLE h) {
  auto it = handles_.find(reinterpret_cast<std::uintptr_t>(h));
  return it == handles_.end() ? nullptr : it->second;
}

std::shared_ptr<Bus::Connection> Bus::Live(FT_HANDLE h, FT_STATUS* status) {
  auto c = Find(h);
  if (!c) {
    *status = FT_INVALID_HANDLE;
    return nullptr;
  }
  AdvanceLocked(NowLocked());
  if (c->dead) {
    *status = FT_IO_ERROR;
    return nullptr;
  }
  *status = FT_OK;
  return c;
}

FT_STATUS Bus::ListDevices(void* arg1, void* arg2, std::uint32_t flags) {
  std::unique_lock lock(mu_);
  AdvanceLocked(NowLocked());
  std::vector<Slot*> present;
  for (auto& s : slots_) {
    if (s->present) present.push_back(s.get());
  }
  if (flags == FT_LIST_NUMBER_ONLY) {
    if (!arg1) return FT_INVALID_PARAMETER;
    *static_cast<std::uint32_t*>(arg1) = std::uint32_t(present.size());
    return FT_OK;
  }
  const std::uint32_t what = flags & ~FT_LIST_BY_INDEX;
  if (!(flags & FT_LIST_BY_INDEX) || (what != FT_OPEN_BY_SERIAL_NUMBER && what != FT_OPEN_BY_DESCRIPTION) || !arg2)
    return FT_INVALID_PARAMETER;
  const auto index = reinterpret_cast<std::uintptr_t>(arg1);
  if (index >= present.size()) return FT_DEVICE_NOT_FOUND;
  const std::string& text = what == FT_OPEN_BY_SERIAL_NUMBER ? present[index]->device->Serial()
                                                             : present[index]->device->Description();
  const std::size_t n = std::min(text.size(), kListTextSize - 1);
  std::memcpy(arg2, text.data(), n);
  static_cast<char*>(arg2)[n] = 0;
  return FT_OK;
}

FT_STATUS Bus::Open(int index, FT_HANDLE* handle) {
  if (!handle) return FT_INVALID_PARAMETER;
  std::unique_lock lock(mu_);
  AdvanceLocked(NowLocked());
  int i = 0;
  for (auto& s : slots_) {
    if (!s->present) continue;
    if (i++ != index) continue;
    if (s->conn) return FT_DEVICE_NOT_OPENED;  // one handle per device, as the driver does
    auto c = std::make_shared<Connection>();
    c->slot = s;
    s->conn = c;
    const std::uintptr_t id = next_handle_++;
    handles_[id] = c;
    *handle = reinterpret_cast<FT_HANDLE>(id);
    StartWorkerLocked();
    wake_cv_.notify_all();
    return FT_OK;
  }
  return FT_DEVICE_NOT_FOUND;
}

FT_STATUS Bus::Close(FT_HANDLE h) {
  std::unique_lock lock(mu_);
  auto it = handles_.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == handles_.end()) return FT_INVALID_HANDLE;
  auto c = it->second;
  handles_.erase(it);
  if (c->slot->conn == c) c->slot->conn = nullptr;
  c->dead = true;
  c->event = nullptr;
  data_cv_.notify_all();
  if (handles_.empty()) StopWorker(lock);
  return FT_OK;
}

FT_STATUS Bus::Read(FT_HANDLE h, void* buffer, std::uint32_t n, std::uint32_t* got) {
  if (!got || (!buffer && n)) return FT_INVALID_PARAMETER;
  *got = 0;
  std::unique_lock lock(mu_);
  FT_STATUS st;
  auto c = Live(h, &st);
  if (!c) return st;
  const double deadline = NowLocked() + c->read_timeout;
  for (;;) {
    const double now = NowLocked();
    AdvanceLocked(now);
    if (c->dead) return FT_IO_ERROR;
    if (c->rx.size() >= n || now >= deadline) break;
    const double next = std::min(deadline, NextDueLocked());
    const double real = std::clamp(ox::clock().ToRealMs(next - now), 0.0, 200.0);
    data_cv_.wait_for(lock, std::chrono::duration<double, std::milli>(real));
  }
  const std::size_t k = std::min<std::size_t>(n, c->rx.size());
  std::copy_n(c->rx.begin(), k, static_cast<std::uint8_t*>(buffer));
  c->rx.erase(c->rx.begin(), c->rx.begin() + std::ptrdiff_t(k));
  *got = std::uint32_t(k);
  return FT_OK;
}

FT_STATUS Bus::Write(FT_HANDLE h, const void* buffer, std::uint32_t n, std::uint32_t* written) {
  if (!written || (!buffer && n)) return FT_INVALID_PARAMETER;
  *written = 0;
  std::unique_lock lock(mu_);
  FT_STATUS st;
  auto c = Live(h, &st);
  if (!c) return st;
  Slot& slot = *c->slot;
  const double now = NowLocked();
  const auto* data = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t accepted = n;
  bool leaving = false;
  if (slot.unplug_after > 0) {
    const std::uint64_t room = slot.unplug_after - std::min(slot.crossed, slot.unplug_after);
    if (n >= room) {
      accepted = std::uint32_t(room);
      leaving = true;
    }
    slot.crossed += accepted;
  }
  Trace(now, slot.device->Serial(), '>', data, accepted);
  // The host's bytes reach the device after their line time; at another baud rate it hears noise.
  if (accepted && LineMatches(*c)) {
    slot.device->Receive(now + accepted * ByteMs(*c, c->baud), data, accepted);
  }
  *written = accepted;
  if (leaving) {
    LeaveLocked(slot);
    return FT_IO_ERROR;
  }
  wake_cv_.notify_all();
  return FT_OK;
}

FT_STATUS Bus::Purge(FT_HANDLE h, std::uint32_t mask) {
  std::unique_lock lock(mu_);
  FT_STATUS st;
  auto c = Live(h, &st);
  if (!c) return st;
  if (mask & FT_PURGE_RX) {
    c->rx.clear();
    // Bytes the bridge already holds go too; bytes still on the wire arrive later.
    const double now = NowLocked();
    std::erase_if(c->pending, [now](const Pending& p) { return p.line_end <= now; });
  }
  return FT_OK;
}

FT_STATUS Bus::GetQueueStatus(FT_HANDLE h, std::uint32_t* queued) {
  if (!queued) return FT_INVALID_PARAMETER;
  std::unique_lock lock(mu_);
  FT_STATUS st;
  auto c = Live(h, &st);
  if (!c) return st;
  *queued = std::uint32_t(c->rx.size());
  return FT_OK;
}

FT_STATUS Bus::SetBaudRate(FT_HANDLE h, std::uint32_t baud) {
  std::unique_lock lock(mu_);
  FT_STATUS st;
  auto c = Live(h, &st);
  if (!c) return st;
  if (baud < 183 || baud > 3000000) return FT_INVALID_BAUD_RATE;
  c->baud = baud;
  return FT_OK;
}

FT_STATUS Bus::SetDataCharacteristics(FT_HANDLE h, std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) {
  std::unique_lock lock(mu_);
  FT_STATUS st;
  auto c = Live(h, &st);
  if (!c) return st;
  if ((bits != 7 && bits != 8) || (stop != FT_STOP_BITS_1 && stop != FT_STOP_BITS_2) || parity > 4)
    return FT_INVALID_PARAMETER;
  c->bits = bits;
  c->stop = stop;
  c->parity = parity;
  return FT_OK;
}

FT_STATUS Bus::SetTimeouts(FT_HANDLE h, std::uint32_t read_ms, std::uint32_t write_ms) {
  std::unique_lock lock(mu_);
  FT_STATUS st;
  auto c = Live(h, &st);
  if (!c) return st;
  c->read_timeout = read_ms;
  c->write_timeout = write_ms;
  return FT_OK;
}

FT_STATUS Bus::SetLatencyTimer(FT_HANDLE h, std::uint8_t ms) {
  std::unique_lock lock(mu_);
  FT_STATUS st;
  auto c = Live(h, &st);
  if (!c) return st;
  if (ms == 0) return FT_INVALID_PARAMETER;
  c->latency = ms;
  return FT_OK;
}

FT_STATUS Bus::SetEventNotification(FT_HANDLE h, std::uint32_t mask, ox::Event* event) {
  std::unique_lock lock(mu_);
  FT_STATUS st;
  auto c = Live(h, &st);
  if (!c) return st;
  c->event_mask = mask;
  c->event = event;
  return FT_OK;
}

FT_STATUS Bus::SetDivisor(FT_HANDLE h, std::uint16_t divisor) {
  std::unique_lock lock(mu_);
  FT_STATUS st;
  auto c = Live(h, &st);
  if (!c) return st;
  if (divisor == 0) return FT_INVALID_BAUD_RATE;
  c->baud = 3000000u / divisor;
  return FT_OK;
}

FT_STATUS Bus::EE_Program(FT_HANDLE h, const FT_PROGRAM_DATA* data) {
  std::unique_lock lock(mu_);
  FT_STATUS st;
  auto c = Live(h, &st);
  if (!c) return st;
  if (!data || !data->SerialNumber || !data->Description) return FT_INVALID_PARAMETER;
  if (std::strlen(data->SerialNumber) >= kListTextSize || std::strlen(data->Description) >= kListTextSize)
    return FT_INVALID_PARAMETER;
  // The new strings take effect when the device enumerates again.
  c->slot->next_serial = data->SerialNumber;
  c->slot->next_description = data->Description;
  return FT_OK;
}

FT_STATUS Bus::CyclePort(FT_HANDLE h) {
  std::unique_lock lock(mu_);
  FT_STATUS st;
  auto c = Live(h, &st);
  if (!c) return st;
  Slot& slot = *c->slot;
  if (slot.next_serial.empty()) {
    slot.next_serial = slot.device->Serial();
    slot.next_description = slot.device->Description();
  }
  LeaveLocked(slot);
  slot.return_at = NowLocked() + kReenumerateMs;
  wake_cv_.notify_all();
  return FT_OK;
}

FT_STATUS Bus::Check(FT_HANDLE h) {
  std::unique_lock lock(mu_);
  FT_STATUS st;
  Live(h, &st);
  return st;
}

// ---------------------------------------------------------------------------------------------
// Inspection

bool Bus::WithDevice(int index, const std::function<void(Device&)>& f) {
  std::unique_lock lock(mu_);
  AdvanceLocked(NowLocked());
  if (index < 0 || std::size_t(index) >= slots_.size()) return false;
  f(*slots_[std::size_t(index)]->device);
  return true;
}

bool Bus::SetPresent(int index, bool present) {
  std::unique_lock lock(mu_);
  AdvanceLocked(NowLocked());
  if (index < 0 || std::size_t(index) >= slots_.size()) return false;
  Slot& slot = *slots_[std::size_t(index)];
  if (present) {
    slot.present = true;
    slot.return_at = kNever;
    slot.unplug_after = 0;  // an unplug fault has had its turn
  } else {
    LeaveLocked(slot);
  }
  return true;
}

int Bus::DeviceCount() {
  std::unique_lock lock(mu_);
  EnsureLoadedLocked();
  return int(slots_.size());
}

}  // namespace ox::sim
