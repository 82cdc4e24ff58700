#include "library/device.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/d2xx.h"
#include "platform/event.h"
#include "protocol/commands.h"
#include "protocol/records.h"

namespace ox::library {

namespace d = ox::d2xx;
namespace cmd = ox::protocol::cmd;

// One open bridge. Owned jointly by the device and its receive thread, so a thread that is still
// running when Close gives up keeps what it uses alive and closes the bridge itself.
struct Session {
  Session(const Context& ctx, d::FT_HANDLE h) : bridge(ctx.bridge), clock(*ctx.clock), handle(h) {}
  const d::Bridge bridge;
  Clock& clock;
  d::FT_HANDLE handle;
  Event received;  // the bridge's received-character notification
  Event stop;
  Event started;   // set by the thread once the bridge's stale bytes are purged
  Event ended;     // set by the thread as its last act
  std::mutex gate;  // held by the thread while it dispatches a read; guards the two flags below
  bool exited = false;
  bool abandoned = false;
  std::atomic<bool> done{false};  // the thread has finished with the bridge
};

Device::~Device() { Release(); }

bool Device::Release() {
  Close();
  ReapAbandoned(5 * kStopWaitMs);
  return !abandoned_;
}

void ReceiveLoop(std::shared_ptr<Session> s, Device* device) {
  s->bridge.Purge(s->handle, d::FT_PURGE_RX);
  s->started.Set();
  auto receiver = std::make_unique<protocol::FrameReceiver>();  // never reset while open
  std::uint8_t buffer[kReadChunk];
  for (;;) {
    if (Event::WaitAny(s->received, s->stop, s->clock, kReceiveWaitMs) == 1) break;
    std::uint32_t queued = 0;
    if (s->bridge.GetQueueStatus(s->handle, &queued) != d::FT_OK || queued == 0) continue;
    std::uint32_t got = 0;
    const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(queued, kReadChunk));
    if (s->bridge.Read(s->handle, buffer, want, &got) != d::FT_OK || got == 0) continue;
    got = std::min<std::uint32_t>(got, want);
    std::lock_guard gate(s->gate);
    if (s->abandoned) break;  // Close has moved on: this session's bytes go nowhere
    receiver->Feed(buffer, got, [device](const protocol::Frame& f) { device->Dispatch(f); });
  }
  bool close_here;
  {
    std::lock_guard gate(s->gate);
    s->exited = true;
    close_here = s->abandoned;
  }
  if (close_here) s->bridge.Close(s->handle);
  s->done.store(true, std::memory_order_release);
  s->ended.Set();
}

void Device::Dispatch(const protocol::Frame& f) {
  // A frame shorter than its record (a corrupted length byte) would hand out stale buffer bytes
  // as data, so it is dropped.
  switch (f.command) {
    case cmd::kMeasurement: {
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
    default:
      acknowledged_.store(true, std::memory_order_release);
  }
}

bool Device::Open() {
  if (IsOpen()) Close();
  // A bridge still held by a thread that outlived the last close cannot be opened again yet.
  ReapAbandoned(kStopWaitMs);

  const d::Bridge& b = ctx_.bridge;
  d::FT_HANDLE h = nullptr;
  if (b.Open(0, &h) != d::FT_OK) return false;
  if (b.SetBaudRate(h, 250000) != d::FT_OK ||
      b.SetDataCharacteristics(h, d::FT_BITS_8, d::FT_STOP_BITS_1, d::FT_PARITY_NONE) != d::FT_OK ||
      b.SetFlowControl(h, d::FT_FLOW_NONE, 0, 0) != d::FT_OK || b.SetTimeouts(h, 0, 0) != d::FT_OK) {
    b.Close(h);
    return false;
  }
  b.SetLatencyTimer(h, 5);

  std::shared_ptr<Session> s;
  try {
    s = std::make_shared<Session>(ctx_, h);
    b.SetEventNotification(h, d::FT_EVENT_RXCHAR, &s->received);
    thread_ = std::thread(ReceiveLoop, s, this);
  } catch (...) {
    // The bridge goes before the event it was told to signal.
    b.Close(h);
    return false;
  }
  // A command sent before the purge would have its reply purged with the stale bytes, so the
  // open ends only once the thread has purged (bounded: a thread that cannot even start within
  // the stop wait is not waited for).
  s->started.Wait(*ctx_.clock, kStopWaitMs);
  session_ = std::move(s);
  open_.store(true, std::memory_order_release);
  return true;
}

bool Device::Close() {
  if (!IsOpen()) return true;
  std::shared_ptr<Session> s = std::move(session_);
  s->stop.Set();
  s->ended.Wait(*ctx_.clock, kStopWaitMs);
  bool exited;
  {
    std::lock_guard gate(s->gate);
    exited = s->exited;
    if (!exited) s->abandoned = true;
  }
  if (exited) {
    thread_.join();
    // The bridge is closed before the events go, so it never signals a freed event.
    ctx_.bridge.Close(s->handle);
  } else {
    // The thread is stuck in the driver. It keeps its session alive, dispatches nothing more,
    // and closes the bridge itself when the driver lets it go; the next Open waits for that.
    thread_.detach();
    abandoned_ = std::move(s);
  }
  open_.store(false, std::memory_order_release);
  return true;
}

void Device::ReapAbandoned(double wait_ms) {
  if (!abandoned_) return;
  if (!abandoned_->done.load(std::memory_order_acquire)) abandoned_->ended.Wait(*ctx_.clock, wait_ms);
  if (abandoned_->done.load(std::memory_order_acquire)) abandoned_.reset();
}

bool Device::Send(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length) {
  std::uint8_t wire[protocol::kMaxWireFrame];
  const std::size_t n = protocol::EncodeFrame(command, payload, length, wire);
  std::uint32_t written = 0;  // not checked: the status alone decides
  return ctx_.bridge.Write(session_->handle, wire, static_cast<std::uint32_t>(n), &written) == d::FT_OK;
}

bool Device::Poll(const std::atomic<bool>& flag) {
  for (int sleeps = 0;; ++sleeps) {
    if (flag.load(std::memory_order_acquire)) return true;
    if (sleeps == kReplyPolls) return false;
    ctx_.SleepMs(kReplyPollMs);
  }
}

bool Device::GetEeConst(std::uint8_t* out) {
  if (!IsOpen()) return false;
  constants_arrived_.store(false, std::memory_order_release);
  if (!Send(cmd::kGetConst, nullptr, 0) || !Poll(constants_arrived_)) return false;
  std::lock_guard lock(lock_);
  std::memcpy(out, constants_, kConstSize);
  return true;
}

bool Device::PutEeConst(const std::uint8_t* in) {
  if (!IsOpen()) return false;
  return Send(cmd::kPutConst, in, kConstSize);
}

bool Device::SaveEeConst() {
  if (!IsOpen()) return false;
  acknowledged_.store(false, std::memory_order_release);
  return Send(cmd::kSave, protocol::kLibrarySavePayload, sizeof protocol::kLibrarySavePayload) &&
         Poll(acknowledged_);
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
  if (!IsOpen()) return false;
  return Send(cmd::kConfig, in, kConfigSize);
}

namespace {
// Page p of the table: pages 0-1 are the ADC column, pages 2-5 the temperature column.
std::size_t PageOffset(int page) { return (page < 2 ? page : page - 2) * kPageSize; }
}  // namespace

bool Device::PutEeTable(const std::uint8_t* adc, const std::uint8_t* temp) {
  if (!IsOpen()) return false;
  for (int page = 0; page < protocol::kTablePages; ++page) {
    std::uint8_t payload[1 + kPageSize];
    payload[0] = static_cast<std::uint8_t>(page);
    std::memcpy(payload + 1, (page < 2 ? adc : temp) + PageOffset(page), kPageSize);
    if (!Send(cmd::kPutPage, payload, sizeof payload)) return false;
    ctx_.SleepMs(kPagePauseMs);
  }
  return true;
}

bool Device::GetEeTable(std::uint8_t* adc, std::uint8_t* temp) {
  if (!IsOpen()) return false;
  for (int page = 0; page < protocol::kTablePages; ++page) {
    page_arrived_.store(false, std::memory_order_release);
    const auto number = static_cast<std::uint8_t>(page);
    if (!Send(cmd::kGetPage, &number, 1) || !Poll(page_arrived_)) return false;
    std::lock_guard lock(lock_);
    std::memcpy((page < 2 ? adc : temp) + PageOffset(page), page_, kPageSize);
  }
  return true;
}

bool Device::Short(std::uint8_t channel, std::uint8_t shorted) {
  if (!IsOpen()) return false;
  const std::uint8_t payload[2] = {channel, shorted};
  if (!Send(cmd::kShort, payload, 2)) return false;
  ctx_.SleepMs(kCommandPauseMs);
  return true;
}

bool Device::Mode(std::uint8_t channel, std::uint8_t mode) {
  if (!IsOpen()) return false;
  const std::uint8_t payload[2] = {channel, mode};
  if (!Send(cmd::kMode, payload, 2)) return false;
  ctx_.SleepMs(kCommandPauseMs);
  return true;
}

bool Device::Value(std::uint8_t output, float value) {
  if (!IsOpen()) return false;
  std::uint8_t payload[5];
  payload[0] = output;
  protocol::PutF32(payload + 1, value);
  if (!Send(cmd::kValue, payload, 5)) return false;
  ctx_.SleepMs(kCommandPauseMs);
  return true;
}

}  // namespace ox::library
