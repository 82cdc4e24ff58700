#include "library/device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <span>

#include <pthread.h>

#include "platform/d2xx.h"
#include "platform/event.h"
#include "protocol/commands.h"
#include "protocol/port.h"
#include "protocol/records.h"
#include "protocol/sendsafe.h"

namespace ox::library {

namespace d = ox::d2xx;
namespace cmd = ox::protocol::cmd;

// One open bridge: the unit port (handle and received-character event) and the receive thread's
// events. Owned jointly by the device and its receive thread, so a thread that is still running
// when Close gives up keeps what it uses alive and closes the port itself. The thread reads
// through the port while commands write through it (port.h allows one reader and one writer).
struct Connection {
  explicit Connection(const Context& ctx) : port(ctx) {}
  protocol::UnitPort port;
  Event stop;
  Event started;   // set by the thread once the bridge's stale bytes are purged
  Event ended;     // set by the thread as its last act
  std::mutex gate;  // held by the thread while it dispatches a read; guards the two flags below
  bool exited = false;
  bool abandoned = false;
  std::atomic<bool> done{false};  // the thread has finished with the bridge
};

namespace {

// The open a command on this thread began in (Device::Begin). Per thread, so a command that
// outlives a close and reopen in another thread is told apart from one begun afterwards.
thread_local std::uint64_t t_generation = 0;

}  // namespace

Device::Device(const Context& context) : ctx_(context), unit_(context, channel_, kSessionProfile) {}

Device::~Device() { Release(); }

bool Device::Release() {
  Close();
  ReapAbandoned(5 * kStopWaitMs);
  return !abandoned_;
}

// The floor grows with the wait: the last chance Release gives a thread (five stop waits) gets
// five floors, since a thread left running when the library is unloaded runs in unmapped code.
double Device::ThreadWaitMs(double ms) const {
  return AtLeastRealMs(*ctx_.clock, ms, kStopWaitFloorRealMs * ms / kStopWaitMs);
}

void ReceiveLoop(std::shared_ptr<Connection> s, Device* device) {
  // Named so thread lists (top -H, a debugger, the receive benchmark) can tell it apart.
  pthread_setname_np(pthread_self(), "ox-receive");
  s->port.Purge(d::FT_PURGE_RX);
  s->started.Set();
  auto receiver = std::make_unique<protocol::FrameReceiver>();  // never reset while open
  std::uint8_t buffer[kReadChunk];
  for (;;) {
    if (s->port.WaitForBytesOr(s->stop, kReceiveWaitMs) == 1) break;
    const Result<std::size_t> got = s->port.ReadQueued(buffer);
    if (!got && device->lost_) {
      // Only the handle API listens for this; it reopens the unit from its own thread.
      std::lock_guard gate(s->gate);
      if (!s->abandoned) device->lost_();
      break;
    }
    if (!got || *got == 0) continue;
    std::lock_guard gate(s->gate);
    if (s->abandoned) break;  // Close has moved on: this connection's bytes go nowhere
    receiver->Feed(buffer, *got, [device](const protocol::Frame& f) { device->Dispatch(f); });
  }
  bool close_here;
  {
    std::lock_guard gate(s->gate);
    s->exited = true;
    close_here = s->abandoned;
  }
  if (close_here) s->port.Close();
  s->done.store(true, std::memory_order_release);
  s->ended.Set();
}

void Device::Dispatch(const protocol::Frame& f) {
  // A frame shorter than its record (a corrupted length byte) would hand out stale buffer bytes
  // as data, so it is dropped.
  switch (f.command) {
    case cmd::kMeasurement: {
      if (sink_) {
        sink_(f.length < kMeasSize ? nullptr : f.payload);
        return;
      }
      if (f.length < kMeasSize) return;
      std::lock_guard lock(lock_);
      if (count_ < kQueueRecords) std::memcpy(queue_[count_++], f.payload, kMeasSize);
      return;
    }
    case cmd::kGetConst: {
      if (f.length < kConstSize) return;
      {
        std::lock_guard lock(lock_);
        std::memcpy(constants_, f.payload, kConstSize);
      }
      constants_arrived_.store(true, std::memory_order_release);
      return;
    }
    case cmd::kGetPage: {
      if (f.length < kPageSize) return;
      {
        std::lock_guard lock(lock_);
        std::memcpy(page_, f.payload, kPageSize);
      }
      page_arrived_.store(true, std::memory_order_release);
      return;
    }
    case cmd::kGetOptions: {
      if (f.length < 1) return;
      {
        std::lock_guard lock(lock_);
        options_[0] = f.payload[0];
      }
      options_arrived_.store(true, std::memory_order_release);
      return;
    }
    case cmd::kGetLimits: {
      if (f.length < sizeof limits_) return;
      {
        std::lock_guard lock(lock_);
        std::memcpy(limits_, f.payload, sizeof limits_);
      }
      limits_arrived_.store(true, std::memory_order_release);
      return;
    }
    case cmd::kVersion: {
      {
        // A short text is kept as it came, zero-padded.
        std::lock_guard lock(lock_);
        std::memset(version_, 0, sizeof version_);
        std::memcpy(version_, f.payload, std::min<std::size_t>(f.length, sizeof version_));
      }
      version_arrived_.store(true, std::memory_order_release);
      return;
    }
    default:
      acknowledged_.store(true, std::memory_order_release);
  }
}

bool Device::Open() { return OpenAt(-1); }

bool Device::OpenAt(int index) {
  std::lock_guard serial(open_close_);
  if (IsOpen()) CloseLocked();
  // A bridge still held by a thread that outlived the last close cannot be opened again yet.
  ReapAbandoned(kStopWaitMs);

  // Another bridge (a USB-serial cable, a second instrument) may be listed before the unit.
  const int at = index >= 0 ? index : std::max(0, protocol::FirstUnit(ctx_.bridge));
  std::shared_ptr<Connection> s;
  try {
    s = std::make_shared<Connection>(ctx_);
    // The port arms the received-character event itself (a backend without one is polled).
    if (!s->port.Open(at, protocol::kLibraryProfile)) return false;
    thread_ = std::thread(ReceiveLoop, s, this);
  } catch (...) {
    // The port closes the bridge before its event goes.
    return false;
  }
  // A command sent before the purge would have its reply purged with the stale bytes, so the
  // open ends only once the thread has purged (bounded: a thread that cannot even start within
  // the stop wait is not waited for).
  s->started.Wait(*ctx_.clock, ThreadWaitMs(kStopWaitMs));
  {
    std::lock_guard link(link_);
    conn_ = std::move(s);
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
  // Owed replies belong to the open they were asked in; this one starts by purging the line.
  for (auto& owed : owed_until_) owed.store(-1);
  open_.store(true, std::memory_order_release);
  return true;
}

bool Device::Close() {
  std::lock_guard serial(open_close_);
  return CloseLocked();
}

bool Device::CloseLocked() {
  if (!IsOpen()) return true;
  std::shared_ptr<Connection> s;
  {
    // Waits for a write in progress; the commands in flight see the new generation and stop.
    std::lock_guard link(link_);
    s = std::move(conn_);
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
  s->stop.Set();
  s->ended.Wait(*ctx_.clock, ThreadWaitMs(kStopWaitMs));
  bool exited;
  {
    std::lock_guard gate(s->gate);
    exited = s->exited;
    if (!exited) s->abandoned = true;
  }
  if (exited) {
    thread_.join();
    // Closed here, by the owner, before the connection (and the port's event) may go.
    s->port.Close();
  } else {
    // The thread is stuck in the driver. It keeps its connection alive, dispatches nothing more,
    // and closes the bridge itself when the driver lets it go; the next Open waits for that.
    thread_.detach();
    abandoned_ = std::move(s);
  }
  open_.store(false, std::memory_order_release);
  return true;
}

void Device::ReapAbandoned(double wait_ms) {
  if (!abandoned_) return;
  if (!abandoned_->done.load(std::memory_order_acquire)) abandoned_->ended.Wait(*ctx_.clock, ThreadWaitMs(wait_ms));
  if (abandoned_->done.load(std::memory_order_acquire)) abandoned_.reset();
}

bool Device::Begin() {
  std::lock_guard link(link_);
  if (!conn_) return false;
  t_generation = generation_.load(std::memory_order_acquire);
  return true;
}

bool Device::Current() const {
  return IsOpen() && generation_.load(std::memory_order_acquire) == t_generation;
}

bool Device::Send(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length) {
  // The caller's bytes stay as they are; a frame that would end in 0xC0 goes with one number
  // moved (the unit would drop it otherwise), and one that cannot be mended is not sent.
  std::uint8_t copy[256];
  if (length > 0) std::memcpy(copy, payload, length);
  if (!protocol::MakeSendable(command, copy, length).Sendable()) return false;
  std::lock_guard link(link_);
  if (!conn_ || generation_.load(std::memory_order_acquire) != t_generation) return false;
  // The count written is not checked: the status alone decides.
  return conn_->port.SendFrame(command, copy, length).ok();
}

int Device::OwedSlot(std::uint8_t reply) {
  switch (reply) {
    case cmd::kGetConst: return 0;
    case cmd::kGetPage: return 1;
    case cmd::kAck: return 2;
    case cmd::kGetOptions: return 3;
    case cmd::kGetLimits: return 4;
    case cmd::kVersion: return 5;
    default: return -1;
  }
}

std::atomic<bool>* Device::Arrival(std::uint8_t reply) {
  switch (reply) {
    case cmd::kGetConst: return &constants_arrived_;
    case cmd::kGetPage: return &page_arrived_;
    case cmd::kAck: return &acknowledged_;
    case cmd::kGetOptions: return &options_arrived_;
    case cmd::kGetLimits: return &limits_arrived_;
    case cmd::kVersion: return &version_arrived_;
    default: return nullptr;
  }
}

void Device::Channel::Expect(std::uint8_t reply) {
  std::atomic<bool>* flag = d_.Arrival(reply);
  if (!flag) return;
  std::atomic<double>& owed = d_.owed_until_[OwedSlot(reply)];
  const double until = owed.load();
  if (until >= 0) {
    while (!flag->load(std::memory_order_acquire) && d_.ctx_.NowMs() < until && d_.Current()) {
      d_.ctx_.SleepMs(kReplyPollMs);
    }
    owed.store(-1);
  }
  flag->store(false, std::memory_order_release);
}

bool Device::Channel::Send(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length) {
  return d_.Send(command, payload, length);
}

bool Device::Channel::WaitReply(std::uint8_t reply, double bound_ms, std::span<std::uint8_t> out) {
  const std::atomic<bool>* flag = d_.Arrival(reply);
  if (!flag) return false;
  const long polls = std::lround(bound_ms / kReplyPollMs);
  for (long sleeps = 0; !flag->load(std::memory_order_acquire); ++sleeps) {
    if (!d_.Current()) return false;  // closed meanwhile: nothing more is coming on this open
    if (sleeps >= polls) {
      d_.owed_until_[OwedSlot(reply)].store(d_.ctx_.NowMs() + bound_ms);
      return false;
    }
    d_.ctx_.SleepMs(kReplyPollMs);
  }
  // The unit answers in order: a reply to this request means no earlier one is still coming.
  for (auto& owed : d_.owed_until_) owed.store(-1);
  if (!d_.Current()) return false;
  if (out.empty()) return true;
  std::span<const std::uint8_t> from;
  switch (reply) {
    case cmd::kGetConst: from = d_.constants_; break;
    case cmd::kGetPage: from = d_.page_; break;
    case cmd::kGetOptions: from = d_.options_; break;
    case cmd::kGetLimits: from = d_.limits_; break;
    case cmd::kVersion: from = d_.version_; break;
    default: return true;  // the acknowledgement carries nothing
  }
  std::lock_guard lock(d_.lock_);
  std::memcpy(out.data(), from.data(), std::min(out.size(), from.size()));
  return true;
}

bool Device::WithSession(const std::function<bool(protocol::UnitSession&)>& body) {
  if (!Begin()) return false;
  return Finish(body(unit_));
}

bool Device::AskVersion(std::string* text) {
  if (!Begin()) return false;
  channel_.Expect(cmd::kVersion);
  if (!Send(cmd::kVersion, nullptr, 0)) return false;
  std::uint8_t reply[protocol::kVersionTextLength] = {};
  if (!channel_.WaitReply(cmd::kVersion, kVersionWaitMs, reply)) return false;
  if (!Finish(true)) return false;
  *text = protocol::VersionFromPayload(reply, sizeof reply);
  return true;
}

bool Device::GetEeConst(std::uint8_t* out) {
  if (!Begin()) return false;
  return Finish(unit_.ReadConstants(std::span(out, kConstSize)) == protocol::Outcome::kReplied);
}

bool Device::PutEeConst(const std::uint8_t* in) {
  if (!Begin()) return false;
  return Finish(unit_.WriteConstants(in));  // the caller's bytes stay as they are
}

bool Device::SaveEeConst() {
  if (!Begin()) return false;
  return Finish(unit_.Save() == protocol::Outcome::kReplied);
}

std::int32_t Device::GetData(std::uint8_t* out, bool reversed) {
  if (!IsOpen()) return 0;
  std::lock_guard lock(lock_);
  const std::int32_t n = count_;
  count_ = 0;
  if (reversed) {
    for (std::int32_t i = 0; i < n; ++i) protocol::ReverseMeasBytes(queue_[i], out + i * kMeasSize);
  } else if (n > 0) {
    std::memcpy(out, queue_, n * kMeasSize);
  }
  return n;
}

std::int32_t Device::QueuedRecords() {
  std::lock_guard lock(lock_);
  return count_;
}

bool Device::PutData(const std::uint8_t* in) {
  if (!Begin()) return false;
  return Finish(Send(cmd::kConfig, in, kConfigSize));
}

namespace {
// Where page p of the table lies in the caller's two columns: pages 0-1 the ADC column,
// pages 2-5 the temperature column.
template <class Byte>
Byte* PageIn(int page, Byte* adc, Byte* temp) {
  return page < 2 ? adc + page * kPageSize : temp + (page - 2) * kPageSize;
}
}  // namespace

bool Device::PutEeTable(const std::uint8_t* adc, const std::uint8_t* temp) {
  if (!Begin()) return false;
  return Finish(unit_.WriteTable([adc, temp](int page, std::uint8_t* bytes) {
    std::memcpy(bytes, PageIn(page, adc, temp), kPageSize);
    return true;
  }));
}

bool Device::GetEeTable(std::uint8_t* adc, std::uint8_t* temp) {
  if (!Begin()) return false;
  return Finish(unit_.ReadTable([adc, temp](int page, const std::uint8_t* bytes) {
    std::memcpy(PageIn(page, adc, temp), bytes, kPageSize);
  }));
}

bool Device::Short(std::uint8_t channel, std::uint8_t shorted) {
  if (!Begin()) return false;
  const std::uint8_t payload[2] = {channel, shorted};
  if (!Send(cmd::kShort, payload, 2)) return false;
  ctx_.SleepMs(kCommandPauseMs);
  return Finish(true);
}

bool Device::Mode(std::uint8_t channel, std::uint8_t mode) {
  if (!Begin()) return false;
  const std::uint8_t payload[2] = {channel, mode};
  if (!Send(cmd::kMode, payload, 2)) return false;
  ctx_.SleepMs(kCommandPauseMs);
  return Finish(true);
}

bool Device::Value(std::uint8_t output, float value) {
  if (!Begin()) return false;
  std::uint8_t payload[5];
  payload[0] = output;
  protocol::PutF32(payload + 1, value);
  if (!Send(cmd::kValue, payload, 5)) return false;
  ctx_.SleepMs(kCommandPauseMs);
  return Finish(true);
}

}  // namespace ox::library
