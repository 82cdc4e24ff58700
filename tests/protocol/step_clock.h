// A scripted clock for tests of waits: time moves only when someone sleeps, and a sleep of 0 (a
// polling loop's yield) moves it by one tick, so every bounded wait ends after an exact number of
// scripted milliseconds, whatever the machine's speed. `after_sleep` runs what a test schedules
// while a wait sleeps (another thread setting a stop flag, a unit starting to talk).
#pragma once

#include <functional>

#include "platform/clock.h"

namespace oxtest {

class StepClock final : public ox::Clock {
 public:
  explicit StepClock(double tick_ms = 1) : tick_(tick_ms) {}
  double NowMs() override { return now_; }
  void SleepMs(double ms) override {
    now_ += ms > 0 ? ms : tick_;
    if (after_sleep) after_sleep();
  }
  double ToRealMs(double) override { return 0; }

  std::function<void()> after_sleep;

 private:
  double tick_;
  double now_ = 0;
};

}  // namespace oxtest
