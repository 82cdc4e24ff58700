#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace ox {
namespace {

double RealNowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void RealSleepMs(double ms) {
  if (ms <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

Clock& DefaultClock() {
  static Clock* c = [] () -> Clock* {
    const char* s = std::getenv("ORDAVEX_TIME_SCALE");
    if (s) {
      const double f = std::atof(s);
      if (f > 0 && f != 1) return new ScaledClock(f);
    }
    return new RealClock();
  }();
  return *c;
}

std::atomic<Clock*> g_clock{nullptr};
std::function<void()>& Pump() {
  static std::function<void()> pump;
  return pump;
}

}  // namespace

double RealClock::NowMs() { return RealNowMs(); }
void RealClock::SleepMs(double ms) { RealSleepMs(ms); }

ScaledClock::ScaledClock(double factor) : factor_(factor > 0 ? factor : 1), start_real_(RealNowMs()) {}
double ScaledClock::NowMs() { return (RealNowMs() - start_real_) * factor_; }
void ScaledClock::SleepMs(double ms) { RealSleepMs(ms / factor_); }

Clock& clock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : DefaultClock();
}

void SetClock(Clock* c) { g_clock.store(c, std::memory_order_release); }

void SetEventPump(std::function<void()> pump) { Pump() = std::move(pump); }
void PumpEvents() {
  if (Pump()) Pump()();
}

}  // namespace ox
