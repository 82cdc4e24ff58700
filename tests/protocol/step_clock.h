// A scripted clock for tests of waits: time moves only when someone sleeps, and a sleep of 0 (a
// polling loop's yield) moves it by one tick, so every bounded wait ends after an exact number of
// scripted milliseconds, whatever the machine's speed.
#pragma once

#include "platform/clock.h"

namespace oxtest {

class StepClock final : public ox::Clock {
 public:
  explicit StepClock(double tick_ms = 1) : tick_(tick_ms) {}
  double NowMs() override { return now_; }
  void SleepMs(double ms) override { now_ += ms > 0 ? ms : tick_; }
  double ToRealMs(double) override { return 0; }

 private:
  double tick_;
  double now_ = 0;
};

}  // namespace oxtest
