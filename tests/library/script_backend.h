// A bridge backend driven by the test: each read hands out at most one pushed chunk (so a test
// decides exactly how the unit's bytes are split across reads), writes are recorded and can
// answer with a reply, fail, or a read can hang inside the driver.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/d2xx.h"
#include "platform/event.h"

namespace ox::test {

class ScriptBackend final : public d2xx::Backend {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // The process's instance, registered and selected as "script" on first use.
  static ScriptBackend& Get() {
    static ScriptBackend* b = [] {
      auto* s = new ScriptBackend();
      instance_ = s;
      d2xx::RegisterBackend("script", [] () -> d2xx::Backend* { return instance_; });
      d2xx::SelectBackend("script");
      return s;
    }();
    return *b;
  }

  void Reset() {
    std::lock_guard l(m_);
    chunks_.clear();
    written_.clear();
    writes_ = 0;
    fail_writes_ = refuse_baud_ = hang_reads_ = slow_purge_ = false;
    reply_ = nullptr;
  }

  void Push(Bytes chunk) {
    std::lock_guard l(m_);
    chunks_.push_back(std::move(chunk));
    if (notify_) notify_->Set();
  }
  bool Drained() {
    std::lock_guard l(m_);
    return chunks_.empty();
  }
  // Called with each written frame; may Push a reply.
  void OnWrite(std::function<void(const Bytes&)> reply) {
    std::lock_guard l(m_);
    reply_ = std::move(reply);
  }
  void FailWrites(bool on) { std::lock_guard l(m_); fail_writes_ = on; }
  void RefuseBaud(bool on) { std::lock_guard l(m_); refuse_baud_ = on; }
  // A purge that takes a while (a busy machine starting the receive thread late).
  void SlowPurge(bool on) { std::lock_guard l(m_); slow_purge_ = on; }
  // While on, a read blocks inside the "driver" until turned off.
  void HangReads(bool on) {
    std::lock_guard l(m_);
    hang_reads_ = on;
    cv_.notify_all();
  }
  bool InRead() { std::lock_guard l(m_); return in_read_; }
  bool IsOpen() { std::lock_guard l(m_); return open_; }
  int Purges() { std::lock_guard l(m_); return purges_; }
  int Writes() { std::lock_guard l(m_); return writes_; }
  Bytes Written() { std::lock_guard l(m_); return written_; }

  const char* Name() const override { return "script"; }
  d2xx::FT_STATUS ListDevices(void*, void*, std::uint32_t) override { return d2xx::FT_NOT_SUPPORTED; }
  d2xx::FT_STATUS Open(int index, d2xx::FT_HANDLE* h) override {
    std::lock_guard l(m_);
    if (index != 0) return d2xx::FT_DEVICE_NOT_FOUND;
    if (open_) return d2xx::FT_DEVICE_NOT_OPENED;  // one owner at a time, like the real driver
    open_ = true;
    *h = this;
    return d2xx::FT_OK;
  }
  d2xx::FT_STATUS Close(d2xx::FT_HANDLE) override {
    std::lock_guard l(m_);
    open_ = false;
    notify_ = nullptr;
    return d2xx::FT_OK;
  }
  d2xx::FT_STATUS Read(d2xx::FT_HANDLE, void* buf, std::uint32_t n, std::uint32_t* got) override {
    std::unique_lock l(m_);
    in_read_ = true;
    cv_.wait(l, [&] { return !hang_reads_; });
    in_read_ = false;
    *got = 0;
    if (!open_) return d2xx::FT_INVALID_HANDLE;
    if (chunks_.empty()) return d2xx::FT_OK;
    Bytes& front = chunks_.front();
    const std::size_t k = std::min<std::size_t>(n, front.size());
    std::copy(front.begin(), front.begin() + k, static_cast<std::uint8_t*>(buf));
    front.erase(front.begin(), front.begin() + k);
    if (front.empty()) chunks_.pop_front();
    *got = static_cast<std::uint32_t>(k);
    return d2xx::FT_OK;
  }
  d2xx::FT_STATUS Write(d2xx::FT_HANDLE, const void* buf, std::uint32_t n, std::uint32_t* written) override {
    std::function<void(const Bytes&)> reply;
    Bytes frame(static_cast<const std::uint8_t*>(buf), static_cast<const std::uint8_t*>(buf) + n);
    {
      std::lock_guard l(m_);
      if (fail_writes_) return d2xx::FT_IO_ERROR;
      written_.insert(written_.end(), frame.begin(), frame.end());
      ++writes_;
      *written = n;
      reply = reply_;
    }
    if (reply) reply(frame);
    return d2xx::FT_OK;
  }
  d2xx::FT_STATUS Purge(d2xx::FT_HANDLE, std::uint32_t mask) override {
    bool slow;
    {
      std::lock_guard l(m_);
      slow = slow_purge_;
    }
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::lock_guard l(m_);
    if (mask & d2xx::FT_PURGE_RX) chunks_.clear();
    ++purges_;
    return d2xx::FT_OK;
  }
  d2xx::FT_STATUS GetQueueStatus(d2xx::FT_HANDLE, std::uint32_t* queued) override {
    std::lock_guard l(m_);
    // While reads hang, claim a byte so the receive thread walks into the hanging read.
    *queued = hang_reads_ ? 1 : chunks_.empty() ? 0 : static_cast<std::uint32_t>(chunks_.front().size());
    return d2xx::FT_OK;
  }
  d2xx::FT_STATUS SetBaudRate(d2xx::FT_HANDLE, std::uint32_t) override {
    std::lock_guard l(m_);
    return refuse_baud_ ? d2xx::FT_INVALID_BAUD_RATE : d2xx::FT_OK;
  }
  d2xx::FT_STATUS SetDataCharacteristics(d2xx::FT_HANDLE, std::uint8_t, std::uint8_t, std::uint8_t) override {
    return d2xx::FT_OK;
  }
  d2xx::FT_STATUS SetFlowControl(d2xx::FT_HANDLE, std::uint16_t, std::uint8_t, std::uint8_t) override {
    return d2xx::FT_OK;
  }
  d2xx::FT_STATUS SetTimeouts(d2xx::FT_HANDLE, std::uint32_t, std::uint32_t) override { return d2xx::FT_OK; }
  d2xx::FT_STATUS SetLatencyTimer(d2xx::FT_HANDLE, std::uint8_t) override { return d2xx::FT_OK; }
  d2xx::FT_STATUS SetEventNotification(d2xx::FT_HANDLE, std::uint32_t, Event* e) override {
    std::lock_guard l(m_);
    notify_ = e;
    return d2xx::FT_OK;
  }
  d2xx::FT_STATUS SetUSBParameters(d2xx::FT_HANDLE, std::uint32_t, std::uint32_t) override {
    return d2xx::FT_NOT_SUPPORTED;
  }
  d2xx::FT_STATUS SetDivisor(d2xx::FT_HANDLE, std::uint16_t) override { return d2xx::FT_NOT_SUPPORTED; }
  d2xx::FT_STATUS EE_Program(d2xx::FT_HANDLE, const d2xx::FT_PROGRAM_DATA*) override {
    return d2xx::FT_NOT_SUPPORTED;
  }
  d2xx::FT_STATUS CyclePort(d2xx::FT_HANDLE) override { return d2xx::FT_NOT_SUPPORTED; }

 private:
  ScriptBackend() = default;
  static inline ScriptBackend* instance_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Bytes> chunks_;
  Bytes written_;
  int writes_ = 0, purges_ = 0;
  bool open_ = false, fail_writes_ = false, refuse_baud_ = false, hang_reads_ = false, in_read_ = false;
  bool slow_purge_ = false;
  Event* notify_ = nullptr;
  std::function<void(const Bytes&)> reply_;
};

}  // namespace ox::test
