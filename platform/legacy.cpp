// The process-wide clock, event pump and bridge backend of the code that does not take a Context
// yet (declared in platform/clock.h and platform/d2xx.h, "Transitional"). This file goes once
// nothing calls them; it is the only place outside an entry point that reads the environment.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/d2xx.h"
#include "platform/environment.h"
#include "platform/registry.h"

namespace ox {
namespace {

Clock& DefaultClock() {
  static Clock* c = MakeClock(ReadEnvironment().time_scale).release();  // never destroyed
  return *c;
}

std::atomic<Clock*> g_clock{nullptr};

Clock& Current() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : DefaultClock();
}

// Follows whichever clock SetClock names; a new clock continues from where the previous one
// left off, so time never jumps for those who keep reading across a swap (the process's bus).
class FollowingClock final : public Clock {
 public:
  double NowMs() override {
    std::lock_guard l(m_);
    Clock* c = &Current();
    const double t = c->NowMs();
    if (c != last_) {
      last_ = c;
      offset_ = value_ - t;
    }
    value_ = std::max(value_, t + offset_);
    return value_;
  }
  void SleepMs(double ms) override { Current().SleepMs(ms); }
  double ToRealMs(double ms) override { return Current().ToRealMs(ms); }
  void WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double ms) override {
    Current().WaitFor(cv, lock, ms);
  }

 private:
  std::mutex m_;
  Clock* last_ = nullptr;
  double offset_ = 0, value_ = 0;
};

std::function<void()>& Pump() {
  static std::function<void()> pump;
  return pump;
}

}  // namespace

Clock& clock() {
  static FollowingClock* c = new FollowingClock();  // never destroyed: late callers are safe
  return *c;
}

void SetClock(Clock* c) { g_clock.store(c, std::memory_order_release); }

void SetEventPump(std::function<void()> pump) { Pump() = std::move(pump); }
void PumpEvents() {
  if (Pump()) Pump()();
}

namespace d2xx {
namespace {

struct Process {
  std::mutex mutex;
  std::map<std::string, Backend* (*)()> instances;
  std::string requested;  // set by SelectBackend before first use
  bool chosen = false;
  std::string chosen_name;
  Backend* backend = nullptr;  // never destroyed, so late calls from static destructors are safe
};

Process& process() {
  static Process p;
  return p;
}

}  // namespace

void RegisterBackend(const char* name, Backend* (*instance)()) {
  auto& p = process();
  std::lock_guard lock(p.mutex);
  p.instances[name] = instance;
}

bool SelectBackend(const std::string& name) {
  auto& p = process();
  std::lock_guard lock(p.mutex);
  if (p.chosen) return p.chosen_name == name;
  if (!p.instances.count(name) && !HasBackend(name)) return false;
  p.requested = name;
  return true;
}

Backend* ActiveBackend() {
  static std::atomic<Backend*> fast{nullptr};
  if (Backend* b = fast.load(std::memory_order_acquire)) return b;
  auto& p = process();
  std::lock_guard lock(p.mutex);
  if (!p.chosen) {
    p.chosen = true;
    const Environment env = ReadEnvironment();
    p.chosen_name = p.requested.empty() ? env.backend : p.requested;
    if (auto it = p.instances.find(p.chosen_name); it != p.instances.end()) {
      p.backend = it->second();
    } else {
      p.backend = MakeBackend(p.chosen_name, ox::clock(), env).release();
    }
    if (!p.backend) {
      std::fprintf(stderr, "ordavex: bridge backend \"%s\" is not available in this build\n",
                   p.chosen_name.c_str());
    }
    fast.store(p.backend, std::memory_order_release);
  }
  return p.backend;
}

#define OX_PROCESS(call) return Bridge(ActiveBackend()).call

FT_STATUS FT_ListDevices(void* arg1, void* arg2, std::uint32_t flags) { OX_PROCESS(ListDevices(arg1, arg2, flags)); }
FT_STATUS FT_Open(int index, FT_HANDLE* handle) { OX_PROCESS(Open(index, handle)); }
FT_STATUS FT_Close(FT_HANDLE h) { OX_PROCESS(Close(h)); }
FT_STATUS FT_Read(FT_HANDLE h, void* buf, std::uint32_t n, std::uint32_t* got) { OX_PROCESS(Read(h, buf, n, got)); }
FT_STATUS FT_Write(FT_HANDLE h, const void* buf, std::uint32_t n, std::uint32_t* written) {
  OX_PROCESS(Write(h, buf, n, written));
}
FT_STATUS FT_Purge(FT_HANDLE h, std::uint32_t mask) { OX_PROCESS(Purge(h, mask)); }
FT_STATUS FT_GetQueueStatus(FT_HANDLE h, std::uint32_t* queued) { OX_PROCESS(GetQueueStatus(h, queued)); }
FT_STATUS FT_SetBaudRate(FT_HANDLE h, std::uint32_t baud) { OX_PROCESS(SetBaudRate(h, baud)); }
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE h, std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) {
  OX_PROCESS(SetDataCharacteristics(h, bits, stop, parity));
}
FT_STATUS FT_SetFlowControl(FT_HANDLE h, std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) {
  OX_PROCESS(SetFlowControl(h, flow, xon, xoff));
}
FT_STATUS FT_SetTimeouts(FT_HANDLE h, std::uint32_t r, std::uint32_t w) { OX_PROCESS(SetTimeouts(h, r, w)); }
FT_STATUS FT_SetLatencyTimer(FT_HANDLE h, std::uint8_t ms) { OX_PROCESS(SetLatencyTimer(h, ms)); }
FT_STATUS FT_SetEventNotification(FT_HANDLE h, std::uint32_t mask, ox::Event* e) {
  OX_PROCESS(SetEventNotification(h, mask, e));
}
FT_STATUS FT_SetUSBParameters(FT_HANDLE h, std::uint32_t in, std::uint32_t out) {
  OX_PROCESS(SetUSBParameters(h, in, out));
}
FT_STATUS FT_SetDivisor(FT_HANDLE h, std::uint16_t d) { OX_PROCESS(SetDivisor(h, d)); }
FT_STATUS FT_EE_Program(FT_HANDLE h, const FT_PROGRAM_DATA* data) { OX_PROCESS(EE_Program(h, data)); }
FT_STATUS FT_CyclePort(FT_HANDLE h) { OX_PROCESS(CyclePort(h)); }

#undef OX_PROCESS

}  // namespace d2xx
}  // namespace ox
