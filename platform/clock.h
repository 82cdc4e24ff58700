// The clock interface: every sleep, wait and time-out goes through a Clock that the caller is
// handed (see platform/context.h), so tests can scale time (ORDAVEX_TIME_SCALE=k runs k clock
// milliseconds per real millisecond) or step it by hand, without any constant of the product
// changing.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace ox {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a monotonic scale since an arbitrary start.
  virtual double NowMs() = 0;
  virtual void SleepMs(double ms) = 0;
  // Real milliseconds that pass while `ms` pass on this clock (for OS waits with time-outs).
  virtual double ToRealMs(double ms) = 0;
  // Waits on cv (lock held by the caller) until notified or `ms` have passed on this clock; may
  // return early, as every condition wait may. The default waits ToRealMs(ms) real milliseconds.
  virtual void WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double ms);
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

// A RealClock for a time scale of 1, else a ScaledClock (Environment::time_scale).
std::unique_ptr<Clock> MakeClock(double time_scale);

// The clock milliseconds to wait for something that takes real time whatever the scale (a
// thread leaving a driver call, a bridge handle being let go): `ms`, lengthened on a fast clock
// so that the wait lasts at least min(ms, real_floor_ms) real milliseconds. On the real clock,
// or with a floor above `ms`, it is `ms` itself.
double AtLeastRealMs(Clock& clock, double ms, double real_floor_ms);

}  // namespace ox
