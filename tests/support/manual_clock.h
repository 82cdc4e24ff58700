// A clock that moves only when its owner sleeps or waits on it: a sleep, or a wait with a bound
// (Clock::WaitFor, as the simulated bus's reads do), lets its whole time pass at once. A test
// that drives everything from one thread is then exact and repeatable: a read with a 100 ms
// time-out takes exactly 100 ms, and a unit streaming every 20 ms sends exactly 20 frames in
// 400 ms. OS waits (events, the bus worker's pacing) still take ToRealMs real milliseconds.
#pragma once

#include <mutex>

#include "platform/clock.h"

namespace ox::test {

class ManualClock final : public Clock {
 public:
  double NowMs() override {
    std::lock_guard l(m_);
    return now_;
  }
  void SleepMs(double ms) override { Advance(ms); }
  double ToRealMs(double ms) override { return ms; }
  void WaitFor(std::condition_variable&, std::unique_lock<std::mutex>&, double ms) override { Advance(ms); }

  void Advance(double ms) {
    std::lock_guard l(m_);
    if (ms > 0) now_ += ms;
  }

 private:
  std::mutex m_;
  double now_ = 0;
};

}  // namespace ox::test
