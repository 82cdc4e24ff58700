// Eight simulated units streaming back to back at 250000 baud in one process, each through its
// own handle and read by its own thread: every numbered sample must be delivered, and the
// library's CPU time per unit (its receive threads, from the scheduler's statistics) is set
// against the same figure with one unit alone.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/goals.h"
#include "library/unit_handle.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "sim/bus.h"
#include "sim/sim.h"

namespace {

using ox::library::Sample;
using ox::library::UnitHandle;

constexpr auto kRun = std::chrono::seconds(3);

// CPU ms of every thread of this process with the given name.
double CpuOfThreadsMs(const std::string& name) {
  double ms = 0;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::ifstream(e.path() / "comm") >> comm;
    if (comm != name) continue;
    double ns = 0;
    std::ifstream(e.path() / "schedstat") >> ns;
    ms += ns / 1e6;
  }
  return ms;
}

struct Run {
  double cpu_ms_per_unit = 0;
  std::uint64_t numbered = 0, delivered = 0, lost = 0;
};

Run Stream(int units) {
  ox::RealClock clock;
  ox::sim::Bus bus{clock};
  const ox::Context ctx{&clock, ox::d2xx::Bridge(&bus), {}};
  std::string text = "[bus]\nlatency_ms = 0\n";
  for (int i = 0; i < units; ++i) text += "[device]\nkind = unit\nframe_period_ms = 0\n";
  std::string error;
  if (!ox::sim::LoadScenarioText(bus, text, &error)) {
    std::fprintf(stderr, "scenario: %s\n", error.c_str());
    std::exit(1);
  }
  const auto list = ox::library::ListBridges(ctx.bridge);
  std::vector<std::unique_ptr<UnitHandle>> h;
  for (int i = 0; i < units; ++i) {
    h.push_back(std::make_unique<UnitHandle>(ctx, (*list)[i].serial));
    if (!h.back()->Open(i)) {
      std::fprintf(stderr, "unit %d did not open\n", i);
      std::exit(1);
    }
  }
  const double cpu_before = CpuOfThreadsMs("ox-receive");
  std::vector<std::uint64_t> delivered(units), next(units);
  std::atomic<bool> in_order{true};
  std::vector<std::thread> readers;
  const auto until = std::chrono::steady_clock::now() + kRun;
  for (int i = 0; i < units; ++i) {
    readers.emplace_back([&, i] {
      std::vector<Sample> buf(1024);
      while (std::chrono::steady_clock::now() < until) {
        const int n = h[i]->Read(buf.data(), int(buf.size()), 50);
        for (int k = 0; k < n; ++k) {
          if (buf[k].seq != next[i]) in_order = false;
          next[i] = buf[k].seq + 1;
        }
        delivered[i] += std::uint64_t(n);
      }
    });
  }
  for (auto& t : readers) t.join();
  const double cpu = CpuOfThreadsMs("ox-receive") - cpu_before;
  Run r;
  for (int i = 0; i < units; ++i) {
    h[i]->Close();
    // What is still queued counts as delivered: the reader stopped, not the library.
    std::vector<Sample> rest(ox::library::kSampleQueue);
    delivered[i] += std::uint64_t(h[i]->Read(rest.data(), int(rest.size()), 0));
    r.lost += h[i]->Lost();
    r.delivered += delivered[i];
  }
  r.numbered = r.delivered + r.lost;
  if (!in_order) std::fprintf(stderr, "samples out of order\n");
  r.cpu_ms_per_unit = cpu / units;
  return r;
}

}  // namespace

int main() {
  const Run one = Stream(1);
  const Run eight = Stream(8);
  std::printf("1 unit: %llu samples, %.1f ms CPU; 8 units: %llu samples (%llu lost), %.1f ms CPU per unit\n",
              (unsigned long long)one.delivered, one.cpu_ms_per_unit, (unsigned long long)eight.delivered,
              (unsigned long long)eight.lost, eight.cpu_ms_per_unit);
  ox::bench::GoalRow("8 units: library CPU per unit vs 1 unit", ox::bench::Ms(eight.cpu_ms_per_unit),
                     ox::bench::Ms(one.cpu_ms_per_unit), one.cpu_ms_per_unit > 0 ? eight.cpu_ms_per_unit / one.cpu_ms_per_unit : 0,
                     1.2);
  ox::bench::GoalRow("8 units: samples delivered of those numbered", std::to_string(eight.delivered),
                     std::to_string(eight.numbered),
                     eight.numbered ? double(eight.delivered) / double(eight.numbered) : 0, 1.0, true);
  return 0;
}
