// What the link layer, the unit session, the library's device and the simulated bus are handed
// at construction instead of reading process globals: the clock, the bridge and the event pump.
// Entry points (the program's main, the library's exports, tools, test fixtures) build one from
// the environment with ox::Runtime (platform/runtime.h); a test may also fill one in by hand.
#pragma once

#include <functional>

#include "platform/clock.h"
#include "platform/d2xx.h"

namespace ox {

struct Context {
  Clock* clock = nullptr;          // never null in a built context
  d2xx::Bridge bridge;             // the facade over the chosen backend
  std::function<void()> pump;      // the window's event processing; empty: waits only sleep

  double NowMs() const { return clock->NowMs(); }
  void SleepMs(double ms) const { clock->SleepMs(ms); }
  void Pump() const {
    if (pump) pump();
  }
};

}  // namespace ox
