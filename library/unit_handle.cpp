/*
 * Lists the bridges on the bus, renders them as JSON, picks one by selector, and runs one unit
 * behind a UnitHandle. The Device's measurement sink numbers and timestamps each frame into a
 * fixed ring under queue_lock_, and Read drains that ring. Its link-lost callback marks the handle
 * away and wakes the watcher thread. The watcher closes the device, looks for the same serial
 * every kRescanMs, reopens it and replays the last modes, shorts and values. Commands and that
 * replay take turns on command_, and commands run only while the state is open.
 */
#include "library/unit_handle.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/d2xx.h"
#include "library/verified.h"
#include "protocol/port.h"

namespace ox::library {

namespace d = ox::d2xx;

// Counts first, then asks each index for its serial and description; either query failing leaves
// that text empty, and an empty description leaves `unit` false. `path` is not filled here, so it
// stays empty.
Result<std::vector<BridgeEntry>> ListBridges(const d::Bridge& bridge) {
  std::uint32_t count = 0;
  const d::FT_STATUS s = bridge.ListDevices(&count, nullptr, d::FT_LIST_NUMBER_ONLY);
  if (s != d::FT_OK) return Fail(protocol::FTErrorText("GetFTDeviceCount", s), int(s));
  std::vector<BridgeEntry> list;
  for (std::uint32_t i = 0; i < count; ++i) {
    BridgeEntry e;
    e.index = int(i);
    char serial[d::kListTextSize] = {};
    // strnlen bounds the copy to the buffer even when the text fills it without a terminator.
    if (bridge.ListDevices(d::ListIndexArg(i), serial, d::FT_LIST_BY_INDEX | d::FT_OPEN_BY_SERIAL_NUMBER) == d::FT_OK) {
      e.serial.assign(serial, strnlen(serial, sizeof serial));
    }
    if (Result<std::string> text = protocol::ListDescription(bridge, i)) e.description = *text;
    e.unit = e.description.find(protocol::kUnitMarker) != std::string::npos;
    list.push_back(std::move(e));
  }
  return list;
}

void AppendJsonString(std::string& out, const std::string& s) {
  out += '"';
  for (const unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(c));
      out += esc;
    } else {
      out += char(c);
    }
  }
  out += '"';
}

namespace {
// Joins the serials of unit entries only, for the several-units message.
std::string SerialList(const std::vector<BridgeEntry>& list) {
  std::string names;
  for (const BridgeEntry& e : list) {
    if (!e.unit) continue;
    if (!names.empty()) names += ", ";
    names += e.serial;
  }
  return names;
}
}  // namespace

std::string ListJson(const std::vector<BridgeEntry>& list) {
  std::string out = "[";
  for (const BridgeEntry& e : list) {
    // Anything beyond the opening bracket means an entry is already written, so every entry but
    // the first gets a leading comma.
    if (out.size() > 1) out += ',';
    out += "{\"index\":" + std::to_string(e.index) + ",\"serial\":";
    AppendJsonString(out, e.serial);
    out += ",\"description\":";
    AppendJsonString(out, e.description);
    out += ",\"path\":";
    AppendJsonString(out, e.path);
    out += e.unit ? ",\"unit\":true}" : ",\"unit\":false}";
  }
  return out + "]";
}

// The forms are tried in a fixed order (empty, '#', "usb:", serial), so a serial beginning with
// '#' or "usb:" is read as one of the earlier forms.
Result<int> Resolve(const std::vector<BridgeEntry>& list, const char* selector) {
  const std::string sel = selector ? selector : "";
  // A position or a port names a bridge, not a unit: one without the marker is refused, so
  // nothing is sent to a device that is not ours (the unit operations' rule).
  auto unit_at = [&](const BridgeEntry& e) -> Result<int> {
    if (!e.unit) return Fail("Bridge " + sel + " (" + e.serial + ") is not a unit.");
    return e.index;
  };
  if (sel.empty()) {
    // `found` keeps the first unit's index while `units` counts them all: units at list positions
    // 1 and 3 give units 2, and the call fails naming both serials.
    int found = -1, units = 0;
    for (const BridgeEntry& e : list) {
      if (e.unit && units++ == 0) found = e.index;
    }
    if (units == 0) return Fail("No unit is on the bus (" + std::to_string(list.size()) + " bridges listed).");
    if (units > 1) return Fail("Several units are on the bus (" + SerialList(list) + "); choose one by serial number.");
    return found;
  }
  if (sel[0] == '#') {
    // Digits only, as the command line reads it: strtol would also take "# 1" and "#+1".
    const std::string digits = sel.substr(1);
    // At most 9 digits keeps the value below 10^9, so stol cannot overflow, and digits alone mean
    // n is never negative.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
      return Fail("Selector \"" + sel + "\" is not #N with N a bridge index.");
    const long n = std::stol(digits);
    if (n >= long(list.size())) {
      return Fail("There is no bridge #" + std::to_string(n) + " (" + std::to_string(list.size()) + " bridges listed).");
    }
    // n is used as a list position, which matches `index` because ListBridges sets each entry's
    // index to its position.
    return unit_at(list[std::size_t(n)]);
  }
  // A prefix test; the match below is on the whole path string, and entries with an empty path
  // never match.
  if (sel.rfind("usb:", 0) == 0) {
    for (const BridgeEntry& e : list) {
      if (!e.path.empty() && e.path == sel) return unit_at(e);
    }
    bool any_path = false;
    for (const BridgeEntry& e : list) any_path = any_path || !e.path.empty();
    if (!any_path) return Fail("This bridge backend does not report USB port paths, so \"" + sel + "\" cannot be found.");
    return Fail("No bridge is on USB port path \"" + sel + "\".");
  }
  // Only units are matched, and the first entry with that serial wins.
  for (const BridgeEntry& e : list) {
    if (e.unit && e.serial == sel) return e.index;
  }
  return Fail("No unit with serial number \"" + sel + "\" found.");
}

// A capacity of 0 becomes 1, so the modulo in OnRecord and Read never divides by zero. The
// callbacks capture `this`, which is why the handle cannot be copied.
UnitHandle::UnitHandle(const Context& context, std::string serial, std::size_t capacity)
    : ctx_(context), serial_(std::move(serial)), device_(context), queue_(capacity > 0 ? capacity : 1) {
  device_.SetMeasurementSink([this](const std::uint8_t* record) { OnRecord(record); });
  device_.SetLinkLost([this] { OnLost(); });
}

UnitHandle::~UnitHandle() { Close(); }

// A running watcher or a set stopping_ refuses the call, so a handle that was closed can never be
// opened again. If the thread cannot be started, the device is closed and the state goes back to
// closed.
bool UnitHandle::Open(int index) {
  if (watcher_.joinable() || stopping_.load()) return false;
  if (!device_.OpenAt(index)) return false;
  state_.store(kOpen, std::memory_order_release);
  try {
    watcher_ = std::thread([this] { Watch(); });
  } catch (...) {
    device_.Close();
    state_.store(kClosed);
    return false;
  }
  return true;
}

// stopping_ is set under watch_lock_ so the watcher cannot test its predicate, miss this notify
// and then sleep. The device is closed before the join so that a Reopen or command in progress
// ends quickly. Reopen sees stopping_ under command_ and gives up, so the watcher loops back and
// returns.
void UnitHandle::Close() {
  {
    std::lock_guard l(watch_lock_);
    stopping_.store(true, std::memory_order_release);
  }
  watch_cv_.notify_all();
  device_.Close();  // a command or a restore running now stops at its next send or poll
  if (watcher_.joinable()) watcher_.join();
  device_.Close();  // in case the watcher reopened just before it saw the close
  state_.store(kClosed, std::memory_order_release);
  {
    std::lock_guard l(queue_lock_);
    // closed_ is set under queue_lock_, so a Read that is about to wait sees it or is woken by the
    // notify below.
    closed_ = true;
  }
  queue_cv_.notify_all();
}

std::uint64_t UnitHandle::Lost() const {
  std::lock_guard l(queue_lock_);
  return lost_count_;
}

// The timestamp is taken before the lock, so time spent waiting for a reader does not shift it.
void UnitHandle::OnRecord(const std::uint8_t* record) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  {
    std::lock_guard l(queue_lock_);
    const std::uint64_t seq = next_seq_++;
    // A broken frame or one that finds the queue full keeps its number: the gap shows the loss.
    if (!record || count_ == queue_.size()) {
      ++lost_count_;
      return;
    }
    // Writes behind the oldest sample: head 3, count 2 and size 4 give slot 1.
    Sample& s = queue_[(head_ + count_) % queue_.size()];
    s.seq = seq;
    s.host_time_ns = now;
    std::memcpy(s.record, record, kMeasSize);
    // Zeroing the pad keeps every byte of a sample defined for the caller.
    s.pad[0] = s.pad[1] = 0;
    ++count_;
  }
  queue_cv_.notify_one();
}

// Only open becomes away; a handle already closed stays closed. lost_ is set under watch_lock_ for
// the same reason as stopping_ in Close.
void UnitHandle::OnLost() {
  {
    std::lock_guard l(watch_lock_);
    lost_.store(true, std::memory_order_release);
    int open = kOpen;
    state_.compare_exchange_strong(open, kAway);
  }
  watch_cv_.notify_all();
  {
    // Taking and releasing the lock means a reader that has just found the state open is already
    // waiting when the notify below goes out, so the notify is not lost.
    std::lock_guard l(queue_lock_);  // a read waiting now sees the state
  }
  queue_cv_.notify_all();
}

// A timeout of zero or less still checks the predicate once and returns at once. Queued samples
// are handed out even when the handle is closed or away.
std::int32_t UnitHandle::Read(Sample* out, std::int32_t max, double timeout_ms) {
  if (!out || max <= 0) return 0;
  std::unique_lock l(queue_lock_);
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::microseconds(std::int64_t(timeout_ms > 0 ? timeout_ms * 1000 : 0));
  queue_cv_.wait_until(l, until, [&] { return count_ > 0 || closed_ || State() != kOpen; });
  const std::size_t n = std::min(count_, std::size_t(max));
  // With head 39998, size 40000 and n 5, slots 39998, 39999, 0, 1 and 2 are copied, and head
  // becomes 3.
  for (std::size_t i = 0; i < n; ++i) out[i] = queue_[(head_ + i) % queue_.size()];
  head_ = (head_ + n) % queue_.size();
  count_ -= n;
  return std::int32_t(n);
}

void UnitHandle::Watch() {
  for (;;) {
    {
      std::unique_lock l(watch_lock_);
      // Bounded, though a loss or a close also wakes it.
      watch_cv_.wait_for(l, std::chrono::milliseconds(200), [&] { return lost_.load() || stopping_.load(); });
    }
    if (stopping_.load()) return;
    if (!lost_.load()) continue;
    device_.Close();  // the receive thread has ended; commands in flight stop now
    while (!stopping_.load() && !Reopen()) ctx_.SleepMs(kRescanMs);
  }
}

// The bridges are scanned without command_; commands are refused while the unit is away anyway. If
// several entries carry the serial, the last one wins.
bool UnitHandle::Reopen() {
  const Result<std::vector<BridgeEntry>> list = ListBridges(ctx_.bridge);
  if (!list) return false;
  int index = -1;
  for (const BridgeEntry& e : *list) {
    if (e.serial == serial_) index = e.index;
  }
  if (index < 0) return false;
  std::lock_guard turn(command_);
  // Returning true here ends the watcher's retry loop so that Close can join it.
  if (stopping_.load()) return true;
  // lost_ is cleared before the open, so a loss that the new connection reports during the replay
  // stays set and the state stays away.
  lost_.store(false);
  if (!device_.OpenAt(index)) return false;
  firmware_.reset();  // it may have come back with other firmware
  // The unit came back power-cycled: what this handle last set is sent again, modes before the
  // values they give a meaning to.
  if (restore_.load()) {
    for (std::uint8_t ch = 0; ch < 2; ++ch) {
      if (mode_[ch]) device_.Mode(ch, *mode_[ch]);
      if (short_[ch]) device_.Short(ch, *short_[ch]);
    }
    for (std::uint8_t out = 0; out < 3; ++out) {
      if (value_[out]) device_.Value(out, *value_[out]);
    }
  }
  reconnects_.fetch_add(1, std::memory_order_acq_rel);
  int away = kAway;
  // Only away becomes open. If the link dropped again during the replay, the watcher's next wait
  // sees lost_ and scans again.
  if (!lost_.load()) state_.compare_exchange_strong(away, kOpen);
  return true;
}

template <class F>
bool UnitHandle::Command(F&& f) {
  // The first check refuses at once instead of waiting behind a replay; the second catches a
  // change that happened while waiting for the lock.
  if (State() != kOpen) return false;
  std::lock_guard turn(command_);
  if (State() != kOpen) return false;
  return f();
}

bool UnitHandle::GetConstants(std::uint8_t* out) {
  return Command([&] { return device_.GetEeConst(out); });
}
bool UnitHandle::PutConstants(const std::uint8_t* in) {
  return Command([&] { return device_.PutEeConst(in); });
}
bool UnitHandle::Save() {
  return Command([&] { return device_.SaveEeConst(); });
}
bool UnitHandle::PutConfig(const std::uint8_t* in) {
  return Command([&] { return device_.PutData(in); });
}
bool UnitHandle::GetTable(std::uint8_t* adc, std::uint8_t* temp) {
  return Command([&] { return device_.GetEeTable(adc, temp); });
}
bool UnitHandle::PutTable(const std::uint8_t* adc, const std::uint8_t* temp) {
  return Command([&] { return device_.PutEeTable(adc, temp); });
}
bool UnitHandle::SetMode(std::uint8_t channel, std::uint8_t mode) {
  return Command([&] {
    const bool ok = device_.Mode(channel, mode);
    // Only the low bit of the channel picks which of the two remembered slots is updated.
    if (ok) mode_[channel & 1] = mode;
    return ok;
  });
}
bool UnitHandle::SetShort(std::uint8_t channel, std::uint8_t shorted) {
  return Command([&] {
    const bool ok = device_.Short(channel, shorted);
    if (ok) short_[channel & 1] = shorted;
    return ok;
  });
}
bool UnitHandle::SetValue(std::uint8_t output, float value) {
  return Command([&] {
    const bool ok = device_.Value(output, value);
    // Outputs 3 and above are sent but not remembered, so they are not replayed.
    if (ok && output < 3) value_[output] = value;
    return ok;
  });
}

template <class T, class F>
Result<T> UnitHandle::SessionCommand(F&& body) {
  // `out` stays empty when Command refused or the session never ran the body. If the body failed,
  // its own reason is passed on. If the body succeeded but the command still reports false, the
  // generic message follows.
  std::optional<Result<T>> out;
  const bool ok = Command([&] {
    return device_.WithSession([&](protocol::UnitSession& s) {
      out = body(s);
      return out->ok();
    });
  });
  if (ok) return std::move(*out);
  if (out && !out->ok()) return Fail(out->reason());
  // Not begun (closed or away), or closed, reopened or unplugged while it ran.
  return Fail("The unit was closed or left the bus while the command ran.");
}

Result<double> UnitHandle::GetKey(const protocol::KeyInfo& key) {
  return SessionCommand<double>([&](protocol::UnitSession& s) { return ReadKey(s, key); });
}

Result<double> UnitHandle::SetKey(const protocol::KeyInfo& key, double value, double* held) {
  return SessionCommand<double>([&](protocol::UnitSession& s) { return WriteKey(s, key, value, held); });
}

Result<> UnitHandle::SetTable(const std::uint8_t* adc, const std::uint8_t* temp, std::uint8_t* held_adc,
                              std::uint8_t* held_temp) {
  return SessionCommand<void>(
      [&](protocol::UnitSession& s) { return WriteTable(s, adc, temp, held_adc, held_temp); });
}

// A kept version is returned even while the unit is away, because the fast path ignores the state.
std::optional<std::string> UnitHandle::Firmware() {
  {
    std::lock_guard turn(command_);
    if (firmware_) return firmware_;
  }
  std::optional<std::string> text;
  Command([&] {
    std::string answer;
    // firmware_ is tested again because another caller may have asked since the first check. The
    // lambda always returns true, and a failed ask leaves firmware_ empty so that the next call
    // asks again.
    if (!firmware_ && device_.AskVersion(&answer)) firmware_ = answer;
    text = firmware_;
    return true;
  });
  return text;
}

}  // namespace ox::library
