/*
 * Real and scaled clocks: the real one reads the steady clock and sleeps the thread, while the
 * scaled one multiplies the real time since its construction by its factor and divides its sleeps
 * by it.
 */
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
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

}  // namespace

void Clock::WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double ms) {
  const double real = ms > 0 ? ToRealMs(ms) : 0;
  cv.wait_for(lock, std::chrono::duration<double, std::milli>(real));
}

double RealClock::NowMs() { return RealNowMs(); }
void RealClock::SleepMs(double ms) { RealSleepMs(ms); }

// A factor of zero or below becomes 1, so ToRealMs and SleepMs never divide by zero or a negative.
ScaledClock::ScaledClock(double factor) : factor_(factor > 0 ? factor : 1), start_real_(RealNowMs()) {}
double ScaledClock::NowMs() { return (RealNowMs() - start_real_) * factor_; }
void ScaledClock::SleepMs(double ms) { RealSleepMs(ms / factor_); }

std::unique_ptr<Clock> MakeClock(double time_scale) {
  if (time_scale > 0 && time_scale != 1) return std::make_unique<ScaledClock>(time_scale);
  return std::make_unique<RealClock>();
}

// Example: a clock running 10 times fast, ms 50, floor 20. Real is 5, which is below min(50, 20) =
// 20, so the result is 50 * 20 / 5 = 200 clock ms, which is 20 real ms.
double AtLeastRealMs(Clock& clock, double ms, double real_floor_ms) {
  const double floor = std::min(ms, real_floor_ms);
  const double real = clock.ToRealMs(ms);
  if (ms <= 0 || real <= 0 || real >= floor) return ms;
  return ms * (floor / real);
}

}  // namespace ox
