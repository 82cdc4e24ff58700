// A bridge backend driven by the test, for code above the facade (the link layer, the library's
// device). It lists the devices a test gives it, records every call but the polled ones (Read,
// GetQueueStatus) as text ("Open(1)", "SetBaudRate(250000)"), answers a call with the failure
// set for its name, and hands the unit's bytes out as pushed: each queue status reports the
// first chunk and each read takes from it alone, so a test decides exactly how bytes are split
// across reads. Writes are kept and may trigger a reply; a read can hang inside the "driver".
//
// The fields are for single-threaded tests; a test with a thread of its own (the library's
// receive thread) uses the methods, which lock.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/d2xx.h"
#include "platform/event.h"

namespace ox::test {

struct ScriptedDevice {
  std::string description;
  std::string serial;
};

class ScriptedBackend final : public d2xx::Backend {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using FT_STATUS = d2xx::FT_STATUS;
  using FT_HANDLE = d2xx::FT_HANDLE;

  std::vector<ScriptedDevice> devices;
  std::map<std::string, FT_STATUS> fail;  // call name -> status it answers
  std::deque<Bytes> rx;                    // what the unit has sent, chunk by chunk
  Bytes written;                           // what the host wrote, short writes cut
  std::vector<std::string> calls;
  Bytes after_purge;                       // what the unit sends right after a receive purge
  std::uint32_t short_write = 0;           // writes take this many bytes less than asked
  // What the unit sends back to each write, in order; an empty entry: no answer to that write.
  std::deque<Bytes> answers;

  // Everything back to a fresh backend with nothing open.
  void Reset() {
    std::lock_guard l(m_);
    devices.clear();
    fail.clear();
    rx.clear();
    written.clear();
    calls.clear();
    after_purge.clear();
    answers.clear();
    short_write = 0;
    open_ = hang_reads_ = slow_purge_ = in_read_ = false;
    notify_ = nullptr;
    reply_ = nullptr;
    cv_.notify_all();
  }

  // ---- for tests with threads ----
  void SetDevices(std::vector<ScriptedDevice> d) {
    std::lock_guard l(m_);
    devices = std::move(d);
  }
  // FT_OK clears the failure.
  void SetFailure(const std::string& call, FT_STATUS status) {
    std::lock_guard l(m_);
    if (status == d2xx::FT_OK) fail.erase(call);
    else fail[call] = status;
  }
  void Push(Bytes chunk) {
    std::lock_guard l(m_);
    rx.push_back(std::move(chunk));
    if (notify_) notify_->Set();
  }
  bool Drained() {
    std::lock_guard l(m_);
    return rx.empty();
  }
  // Called with each written frame (outside the lock); may Push a reply.
  void OnWrite(std::function<void(const Bytes&)> reply) {
    std::lock_guard l(m_);
    reply_ = std::move(reply);
  }
  // A purge that takes a while (a busy machine starting the receive thread late).
  void SlowPurge(bool on) {
    std::lock_guard l(m_);
    slow_purge_ = on;
  }
  // While on, a read blocks inside the "driver" until turned off.
  void HangReads(bool on) {
    std::lock_guard l(m_);
    hang_reads_ = on;
    cv_.notify_all();
  }
  bool InRead() {
    std::lock_guard l(m_);
    return in_read_;
  }
  bool IsOpen() {
    std::lock_guard l(m_);
    return open_;
  }
  int Count(const std::string& call) {
    std::lock_guard l(m_);
    return int(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
      return c.compare(0, call.size(), call) == 0 && (c.size() == call.size() || c[call.size()] == '(');
    }));
  }
  Bytes Written() {
    std::lock_guard l(m_);
    return written;
  }

  // ---- the backend ----
  const char* Name() const override { return "scripted"; }
  FT_STATUS CheckHandle(FT_HANDLE h) override {
    std::lock_guard l(m_);
    return h == this && open_ ? d2xx::FT_OK : d2xx::FT_INVALID_HANDLE;
  }
  FT_STATUS ListDevices(void* arg1, void* arg2, std::uint32_t flags) override {
    std::lock_guard l(m_);
    if (flags & d2xx::FT_LIST_NUMBER_ONLY) {
      calls.push_back("ListCount");
      if (auto s = Failure("ListCount")) return s;
      *static_cast<std::uint32_t*>(arg1) = std::uint32_t(devices.size());
      return d2xx::FT_OK;
    }
    const auto index = std::uint32_t(reinterpret_cast<std::uintptr_t>(arg1));
    const bool serial = (flags & d2xx::FT_OPEN_BY_SERIAL_NUMBER) != 0;
    calls.push_back(std::string(serial ? "ListSerial(" : "ListDescription(") + std::to_string(index) + ")");
    if (auto s = Failure(serial ? "ListSerial" : "ListDescription")) return s;
    if (index >= devices.size()) return d2xx::FT_DEVICE_NOT_FOUND;
    const std::string& text = serial ? devices[index].serial : devices[index].description;
    std::strncpy(static_cast<char*>(arg2), text.c_str(), d2xx::kListTextSize - 1);
    static_cast<char*>(arg2)[d2xx::kListTextSize - 1] = 0;
    return d2xx::FT_OK;
  }
  FT_STATUS Open(int index, FT_HANDLE* handle) override {
    std::lock_guard l(m_);
    calls.push_back("Open(" + std::to_string(index) + ")");
    if (auto s = Failure("Open")) return s;
    if (std::size_t(index) >= devices.size()) return d2xx::FT_DEVICE_NOT_FOUND;
    if (open_) return d2xx::FT_DEVICE_NOT_OPENED;  // one owner at a time, like the real driver
    open_ = true;
    *handle = this;
    return d2xx::FT_OK;
  }
  FT_STATUS Close(FT_HANDLE) override {
    std::lock_guard l(m_);
    open_ = false;
    notify_ = nullptr;
    return Note("Close");
  }
  FT_STATUS Read(FT_HANDLE, void* buffer, std::uint32_t n, std::uint32_t* got) override {
    std::unique_lock l(m_);
    in_read_ = true;
    cv_.wait(l, [&] { return !hang_reads_; });
    in_read_ = false;
    if (!open_) return d2xx::FT_INVALID_HANDLE;
    if (rx.empty()) return d2xx::FT_OK;
    Bytes& front = rx.front();
    const std::size_t k = std::min<std::size_t>(n, front.size());
    std::copy(front.begin(), front.begin() + std::ptrdiff_t(k), static_cast<std::uint8_t*>(buffer));
    front.erase(front.begin(), front.begin() + std::ptrdiff_t(k));
    if (front.empty()) rx.pop_front();
    *got = std::uint32_t(k);
    return d2xx::FT_OK;
  }
  FT_STATUS Write(FT_HANDLE, const void* buffer, std::uint32_t n, std::uint32_t* done) override {
    std::function<void(const Bytes&)> reply;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    {
      std::lock_guard l(m_);
      calls.push_back("Write");
      if (auto s = Failure("Write")) return s;
      *done = n > short_write ? n - short_write : 0;
      written.insert(written.end(), p, p + *done);
      if (!answers.empty()) {
        if (!answers.front().empty()) rx.push_back(answers.front());
        answers.pop_front();
      }
      reply = reply_;
    }
    if (reply) reply(Bytes(p, p + n));
    return d2xx::FT_OK;
  }
  FT_STATUS Purge(FT_HANDLE, std::uint32_t mask) override {
    bool slow;
    {
      std::lock_guard l(m_);
      slow = slow_purge_;
    }
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::lock_guard l(m_);
    if (mask & d2xx::FT_PURGE_RX) {
      rx.clear();
      if (!after_purge.empty()) rx.push_back(after_purge);
    }
    return Note("Purge(" + std::to_string(mask) + ")");
  }
  FT_STATUS GetQueueStatus(FT_HANDLE, std::uint32_t* queued) override {
    std::lock_guard l(m_);
    // While reads hang, claim a byte so a receive thread walks into the hanging read.
    *queued = hang_reads_ ? 1 : rx.empty() ? 0 : std::uint32_t(rx.front().size());
    return Failure("GetQueueStatus");
  }
  FT_STATUS SetBaudRate(FT_HANDLE, std::uint32_t baud) override {
    return Locked("SetBaudRate(" + std::to_string(baud) + ")");
  }
  FT_STATUS SetDataCharacteristics(FT_HANDLE, std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) override {
    return Locked("SetDataCharacteristics(" + std::to_string(bits) + "," + std::to_string(stop) + "," +
                  std::to_string(parity) + ")");
  }
  FT_STATUS SetFlowControl(FT_HANDLE, std::uint16_t flow, std::uint8_t, std::uint8_t) override {
    return Locked("SetFlowControl(" + std::to_string(flow) + ")");
  }
  FT_STATUS SetTimeouts(FT_HANDLE, std::uint32_t r, std::uint32_t w) override {
    return Locked("SetTimeouts(" + std::to_string(r) + "," + std::to_string(w) + ")");
  }
  FT_STATUS SetLatencyTimer(FT_HANDLE, std::uint8_t ms) override {
    return Locked("SetLatencyTimer(" + std::to_string(ms) + ")");
  }
  FT_STATUS SetEventNotification(FT_HANDLE, std::uint32_t mask, Event* e) override {
    std::lock_guard l(m_);
    notify_ = (mask & d2xx::FT_EVENT_RXCHAR) ? e : nullptr;
    return Note("SetEventNotification(" + std::to_string(mask) + ")");
  }
  FT_STATUS SetUSBParameters(FT_HANDLE, std::uint32_t in, std::uint32_t out) override {
    return Locked("SetUSBParameters(" + std::to_string(in) + "," + std::to_string(out) + ")");
  }
  FT_STATUS SetDivisor(FT_HANDLE, std::uint16_t d) override { return Locked("SetDivisor(" + std::to_string(d) + ")"); }
  FT_STATUS EE_Program(FT_HANDLE, const d2xx::FT_PROGRAM_DATA*) override { return Locked("EE_Program"); }
  FT_STATUS CyclePort(FT_HANDLE) override { return Locked("CyclePort"); }

 private:
  // Under m_.
  FT_STATUS Failure(const std::string& name) const {
    auto it = fail.find(name);
    return it == fail.end() ? d2xx::FT_OK : it->second;
  }
  // Records a call and answers the failure set for its name (the part before "("). Under m_.
  FT_STATUS Note(const std::string& call) {
    calls.push_back(call);
    return Failure(call.substr(0, call.find('(')));
  }
  FT_STATUS Locked(const std::string& call) {
    std::lock_guard l(m_);
    return Note(call);
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false, hang_reads_ = false, in_read_ = false, slow_purge_ = false;
  Event* notify_ = nullptr;
  std::function<void(const Bytes&)> reply_;
};

}  // namespace ox::test
