// The facade calls on the virtual bus, and inspection by scenario index. Arguments arrive
// checked by the Bridge (platform/d2xx.h); what is left here is the bus's own: handles, the
// chip's baud range, one handle per device.
#include "sim/bus.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/event.h"

namespace ox::sim {

using namespace ox::d2xx;

namespace {
// A wait that ends before anything is due still lets a little time pass, so a stepped clock
// always moves on.
constexpr double kMinWaitMs = 0.001;
}  // namespace

std::shared_ptr<Bus::Connection> Bus::Find(FT_HANDLE h) {
  // The handle's value is the map key handed out by Open.
  auto it = handles_.find(reinterpret_cast<std::uintptr_t>(h));
  return it == handles_.end() ? nullptr : it->second;
}

std::shared_ptr<Bus::Connection> Bus::Live(FT_HANDLE h, FT_STATUS* status) {
  auto c = Find(h);
  if (!c) {
    *status = FT_INVALID_HANDLE;
    return nullptr;
  }
  // The bus is brought up to now before the dead check, so an unplug that is due by now is already
  // seen by this call.
  AdvanceLocked(NowLocked());
  if (c->dead) {
    *status = FT_IO_ERROR;
    return nullptr;
  }
  *status = FT_OK;
  return c;
}

FT_STATUS Bus::CheckHandle(FT_HANDLE h) {
  std::unique_lock lock(mu_);
  FT_STATUS st;
  Live(h, &st);
  return st;
}

// Both forms count only present slots, and the index form uses that same order, as Open does.
FT_STATUS Bus::ListDevices(void* arg1, void* arg2, std::uint32_t flags) {
  std::unique_lock lock(mu_);
  AdvanceLocked(NowLocked());
  std::vector<Slot*> present;
  for (auto& s : slots_) {
    if (s->present) present.push_back(s.get());
  }
  if (flags & FT_LIST_NUMBER_ONLY) {
    *static_cast<std::uint32_t*>(arg1) = std::uint32_t(present.size());
    return FT_OK;
  }
  const auto index = reinterpret_cast<std::uintptr_t>(arg1);
  if (index >= present.size()) return FT_DEVICE_NOT_FOUND;
  const Device& d = *present[index]->device;
  const std::string& text = (flags & FT_OPEN_BY_SERIAL_NUMBER) ? d.Serial() : d.Description();
  // Text is cut to kListTextSize − 1 bytes and always NUL-terminated.
  const std::size_t n = std::min(text.size(), kListTextSize - 1);
  std::memcpy(arg2, text.data(), n);
  static_cast<char*>(arg2)[n] = 0;
  return FT_OK;
}

FT_STATUS Bus::Open(int index, FT_HANDLE* handle) {
  std::unique_lock lock(mu_);
  AdvanceLocked(NowLocked());
  int i = 0;
  for (auto& s : slots_) {
    if (!s->present) continue;
    // `index` counts present slots only, skipping absent ones.
    if (i++ != index) continue;
    if (s->conn) return FT_DEVICE_NOT_OPENED;  // one handle per device, as the driver does
    auto c = std::make_shared<Connection>();
    c->slot = s;
    s->conn = c;
    const std::uintptr_t id = next_handle_++;
    handles_[id] = c;
    *handle = reinterpret_cast<FT_HANDLE>(id);
    StartWorkerLocked();
    changed_.notify_all();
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
  // The slot is released only if it still points to this connection. Marking the connection dead
  // makes any remaining shared copy report an I/O error; the worker stops once no handles are
  // left.
  if (c->slot->conn == c) c->slot->conn = nullptr;
  c->dead = true;
  c->event = nullptr;
  changed_.notify_all();
  if (handles_.empty()) StopWorker(lock);
  return FT_OK;
}

FT_STATUS Bus::Read(FT_HANDLE h, void* buffer, std::uint32_t n, std::uint32_t* got) {
  std::unique_lock lock(mu_);
  FT_STATUS st;
  auto c = Live(h, &st);
  if (!c) return st;
  // `read_timeout` is in ms, as SetTimeouts stores it.
  const double deadline = NowLocked() + c->read_timeout;
  for (;;) {
    const double now = NowLocked();
    AdvanceLocked(now);
    if (c->dead) return FT_IO_ERROR;
    // The loop ends once n bytes are queued or the deadline passes. On timeout the call still
    // returns FT_OK with fewer bytes in `got`, and with a timeout of 0 it returns at once with
    // whatever is queued.
    if (c->rx.size() >= n || now >= deadline) break;
    const double next = std::min(deadline, NextDueLocked());
    // The wait lasts until the deadline or the next bus event, whichever is sooner, and never less
    // than kMinWaitMs.
    clock_.WaitFor(changed_, lock, std::max(next - now, kMinWaitMs));
  }
  const std::size_t k = std::min<std::size_t>(n, c->rx.size());
  std::copy_n(c->rx.begin(), k, static_cast<std::uint8_t*>(buffer));
  c->rx.erase(c->rx.begin(), c->rx.begin() + std::ptrdiff_t(k));
  *got = std::uint32_t(k);
  return FT_OK;
}

FT_STATUS Bus::Write(FT_HANDLE h, const void* buffer, std::uint32_t n, std::uint32_t* written) {
  std::unique_lock lock(mu_);
  FT_STATUS st;
  auto c = Live(h, &st);
  if (!c) return st;
  Slot& slot = *c->slot;
  const double now = NowLocked();
  const auto* data = static_cast<const std::uint8_t*>(buffer);
  bool leaving = false;
  // FromHost decides how many bytes get through and whether this write unplugs the device.
  const std::uint32_t accepted = slot.faults.FromHost(n, &leaving);
  trace_.Write(now, slot.device->Serial(), '>', data, accepted);
  // The host's bytes reach the device after their line time; at another baud rate it hears noise.
  if (accepted && LineMatches(*c)) {
    const double byte_ms = ByteMs(*c, c->baud);
    if (line_timing_) {
      // One byte after another, each when its stop bits are through, after what is still going.
      const double start = std::max(now, c->tx_free);
      // For example, with 3 bytes, a byte time of 0.1 ms and an idle line, the bytes arrive at
      // now+0.1, now+0.2 and now+0.3, and tx_free becomes now+0.3.
      for (std::uint32_t i = 0; i < accepted; ++i) slot.device->Receive(start + (i + 1) * byte_ms, data + i, 1);
      c->tx_free = start + accepted * byte_ms;
    } else {
      slot.device->Receive(now + accepted * byte_ms, data, accepted);
    }
  }
  *written = accepted;
  // The accepted bytes have already been handed to the device and reported in `written` when the
  // unplug happens.
  if (leaving) {
    UnplugLocked(slot, now);
    return FT_IO_ERROR;
  }
  changed_.notify_all();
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
    // Pending entries whose line_end is still in the future survive the purge.
    std::erase_if(c->pending, [now](const Pending& p) { return p.line_end <= now; });
  }
  return FT_OK;
}

FT_STATUS Bus::GetQueueStatus(FT_HANDLE h, std::uint32_t* queued) {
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
  if (baud < 183 || baud > 3000000) return FT_INVALID_BAUD_RATE;  // what an FT232R can make
  c->baud = baud;
  return FT_OK;
}

FT_STATUS Bus::SetDataCharacteristics(FT_HANDLE h, std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) {
  std::unique_lock lock(mu_);
  FT_STATUS st;
  auto c = Live(h, &st);
  if (!c) return st;
  c->bits = bits;
  c->stop = stop;
  c->parity = parity;
  return FT_OK;
}

FT_STATUS Bus::SetFlowControl(FT_HANDLE h, std::uint16_t, std::uint8_t, std::uint8_t) {
  return CheckHandle(h);  // the devices have no handshake lines; any setting is accepted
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

FT_STATUS Bus::SetUSBParameters(FT_HANDLE h, std::uint32_t, std::uint32_t) {
  return CheckHandle(h);  // transfer sizes change nothing a host can see here
}

FT_STATUS Bus::SetDivisor(FT_HANDLE h, std::uint16_t divisor) {
  std::unique_lock lock(mu_);
  FT_STATUS st;
  auto c = Live(h, &st);
  if (!c) return st;
  if (divisor == 0) return FT_INVALID_BAUD_RATE;
  // For example, a divisor of 26 gives 3000000 / 26 = 115384 baud.
  c->baud = 3000000u / divisor;
  return FT_OK;
}

FT_STATUS Bus::EE_Program(FT_HANDLE h, const FT_PROGRAM_DATA* data) {
  std::unique_lock lock(mu_);
  FT_STATUS st;
  auto c = Live(h, &st);
  if (!c) return st;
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
  // Without a pending EE_Program, the device comes back with its current strings.
  if (slot.next_serial.empty()) {
    slot.next_serial = slot.device->Serial();
    slot.next_description = slot.device->Description();
  }
  LeaveLocked(slot);
  // The device comes back after kReenumerateMs only if the slot allows it; otherwise it stays
  // away.
  slot.return_at = slot.returns_after_cycle ? NowLocked() + kReenumerateMs : kNever;
  slot.power_cycle = false;
  changed_.notify_all();
  return FT_OK;
}

bool Bus::WithDevice(int index, const std::function<void(Device&)>& f) {
  std::unique_lock lock(mu_);
  AdvanceLocked(NowLocked());
  // Unlike Open, this index covers every slot, including absent ones.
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
    // Re-presenting a slot cancels any scheduled return and disarms a pending unplug fault.
    slot.faults.DisarmUnplug();
  } else if (slot.present) {
    UnplugLocked(slot, NowLocked());
  }
  changed_.notify_all();
  return true;
}

int Bus::DeviceCount() {
  std::unique_lock lock(mu_);
  return int(slots_.size());
}

}  // namespace ox::sim
