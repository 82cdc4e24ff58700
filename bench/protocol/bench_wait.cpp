// CPU time of the program's reply wait on a silent simulated unit: one 5 s wait (the link's
// bound) on the real clock, the waiting thread's CPU time against the wall time it took. A wait
// that polls flat out costs one core (ratio 1); the goal is at most 5 % of one core.
#include <time.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "bench/goals.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "protocol/link.h"
#include "sim/bus.h"
#include "sim/sim.h"

namespace {

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

}  // namespace

int main() {
  ox::RealClock clock;
  ox::sim::Bus bus{clock};
  std::string error;
  if (!ox::sim::LoadScenarioText(bus, "[device]\nsilent = 1\n", &error)) {
    std::fprintf(stderr, "bench_wait: %s\n", error.c_str());
    return 1;
  }
  const std::atomic<bool> stop{false};  // as the wizard's worker waits: with a stop flag looked at
  const ox::Context ctx{&clock, ox::d2xx::Bridge(&bus), &stop};
  ox::protocol::UnitLink link(ctx);
  if (!link.GetFTDevice()) {
    std::fprintf(stderr, "bench_wait: the simulated unit did not open\n");
    return 1;
  }
  const double wall0 = clock.NowMs(), cpu0 = ThreadCpuMs();
  const bool replied = link.ReplyWait(false);
  const double wall = clock.NowMs() - wall0, cpu = ThreadCpuMs() - cpu0;
  std::printf("reply wait: %s after %.0f ms wall, %.1f ms CPU\n", replied ? "reply" : "no reply", wall, cpu);
  ox::bench::GoalRow("Reply wait on a silent unit, CPU per wall time", ox::bench::Ms(cpu), ox::bench::Ms(wall),
                     wall > 0 ? cpu / wall : 0, 0.05);
  return replied ? 1 : 0;
}
