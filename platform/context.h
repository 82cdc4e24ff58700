// What the link layer, the unit session, the library's device and the simulated bus are handed
// at construction instead of reading process globals: the clock, the bridge and the stop flag.
// Entry points (the program's main, the library's exports, tools, test fixtures) build one from
// the environment with ox::Runtime (platform/runtime.h); a test may also fill one in by hand.
#pragma once

#include <atomic>

#include "platform/clock.h"
#include "platform/d2xx.h"

namespace ox {

struct Context {
  Clock* clock = nullptr;  // never null in a built context
  d2xx::Bridge bridge;     // the facade over the chosen backend
  // Set by whoever owns the running operation (a window being closed): every wait on this
  // context ends at its next poll as if its bound had passed. Null: nothing stops a wait early.
  // Not owned; outlives every object given the context.
  const std::atomic<bool>* stop = nullptr;

  double NowMs() const { return clock->NowMs(); }
  void SleepMs(double ms) const { clock->SleepMs(ms); }
  bool Stopped() const { return stop && stop->load(std::memory_order_relaxed); }
};

}  // namespace ox
