// The one clock of the process: every sleep, wait and time-out goes through it, so tests can
// scale time (ORDAVEX_TIME_SCALE=k runs k simulated milliseconds per real millisecond) without
// any constant of the product changing.
#pragma once

#include <functional>

namespace ox {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a monotonic scale since an arbitrary start.
  virtual double NowMs() = 0;
  virtual void SleepMs(double ms) = 0;
  // Real milliseconds that pass while `ms` pass on this clock (for OS waits with time-outs).
  virtual double ToRealMs(double ms) = 0;
};

class RealClock final : public Clock {
 public:
  double NowMs() override;
  void SleepMs(double ms) override;
  double ToRealMs(double ms) override { return ms; }
};

// Runs `factor` times faster than real time; a sleep of 0 still yields the processor.
class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(double factor);
  double NowMs() override;
  void SleepMs(double ms) override;
  double ToRealMs(double ms) override { return ms / factor_; }
  double factor() const { return factor_; }

 private:
  double factor_;
  double start_real_;
};

// The process clock: a RealClock, or a ScaledClock when ORDAVEX_TIME_SCALE is set.
Clock& clock();
// Replaces the process clock (tests); the caller keeps ownership. nullptr restores the default.
void SetClock(Clock* c);

// Event pump hook: the program installs its message processing here; waits call PumpEvents().
void SetEventPump(std::function<void()> pump);
void PumpEvents();

}  // namespace ox
