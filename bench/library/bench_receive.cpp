// The receive path at 250000 baud with measurement frames back to back (simulated unit,
// latency 0): records kept against what the unit sent and the line-rate maximum, the receive
// thread's CPU time per second of traffic against a bare reader that only empties the bridge,
// and the delay from a frame's last byte to its record being visible to a drain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "library/device.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/d2xx.h"
#include "platform/event.h"
#include "protocol/frame.h"
#include "sim/bus.h"
#include "sim/sim.h"

namespace {

namespace d = ox::d2xx;
using ox::library::Device;

// The simulated bus on the real clock, and the context the library's device and the bare
// reader work on.
struct Setup {
  ox::RealClock clock;
  ox::sim::Bus bus{clock};
  ox::Context ctx{&clock, d::Bridge(&bus), {}};
};
Setup& S() {
  static Setup s;
  return s;
}

constexpr double kSeconds = 2.0;          // traffic per measurement
constexpr double kBytesPerSecond = 25000;  // 250000 baud, 10 bits a byte
constexpr double kDelayGoalMs = 2;

// The trace lives in a private folder of its own (mkdtemp, mode 0700): a predictable name in the
// shared temporary folder could be a link planted by someone else. Removed at exit.
struct TraceDir {
  TraceDir() {
    path = (std::filesystem::temp_directory_path() / "bench_library_XXXXXX").string();
    if (!mkdtemp(path.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
  }
  ~TraceDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
} const g_trace_dir;
std::string TracePath() { return g_trace_dir.path + "/trace"; }

// Loads a line-rate unit; returns the process-clock time of the bus's trace origin.
double LoadLineRate(bool trace) {
  std::filesystem::remove(TracePath());
  std::string text = "[bus]\nlatency_ms = 0\n";
  if (trace) text += "trace = " + TracePath() + "\n";
  text += "[device]\nkind = unit\nframe_period_ms = 0\n";
  const double before = S().ctx.NowMs();
  std::string error;
  if (!ox::sim::LoadScenarioText(S().bus, text, &error)) {
    std::fprintf(stderr, "scenario: %s\n", error.c_str());
    std::exit(1);
  }
  return (before + S().ctx.NowMs()) / 2;
}

std::set<int> Tasks() {
  std::set<int> out;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) out.insert(std::stoi(e.path().filename()));
  return out;
}

// CPU time of one thread of this process, in ms (scheduler statistics, nanosecond resolution).
double ThreadCpuMs(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e6;
}

int NewTask(const std::set<int>& before) {
  for (int t : Tasks())
    if (!before.count(t)) return t;
  return -1;
}

struct Frames {
  std::vector<double> end_ms;        // trace time of each measurement frame's last byte
  std::vector<std::string> payload;  // its record, decoded
  double bytes = 0;
};

// The unit's transfers from the trace: each one is one frame, stamped when its last byte is due.
Frames ReadTrace() {
  Frames f;
  std::ifstream in(TracePath());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string time, serial, dir, hex;
    if (!(w >> time >> serial >> dir) || dir != "<") continue;
    ox::protocol::FrameReceiver rx;
    int n = 0;
    while (w >> hex) {
      ++n;
      if (!rx.Feed(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)))) continue;
      const ox::protocol::Frame fr = rx.Current();
      if (fr.command != 0x4D || fr.length < ox::library::kMeasSize) continue;
      f.end_ms.push_back(std::stod(time));
      f.payload.emplace_back(reinterpret_cast<const char*>(fr.payload), ox::library::kMeasSize);
    }
    f.bytes += n;
  }
  return f;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

double g_bare_cpu_ms_per_s = 0;
std::vector<std::pair<std::string, double>> g_summary;  // printed after the runs

// Baseline: the least a receive thread can do, waiting as the library waits and reading the
// bridge empty without decoding anything.
void BM_BareReader(benchmark::State& state) {
  for (auto _ : state) {
    LoadLineRate(false);
    const d::Bridge& ft = S().ctx.bridge;
    d::FT_HANDLE h = nullptr;
    if (ft.Open(0, &h) != d::FT_OK) {
      state.SkipWithError("no simulated unit");
      return;
    }
    ft.SetBaudRate(h, 250000);
    ft.SetDataCharacteristics(h, d::FT_BITS_8, d::FT_STOP_BITS_1, d::FT_PARITY_NONE);
    ox::Event rx, stop;
    ft.SetEventNotification(h, d::FT_EVENT_RXCHAR, &rx);
    std::atomic<double> bytes{0};
    const auto before = Tasks();
    std::thread reader([&] {
      std::uint8_t buf[1024];
      while (ox::Event::WaitAny(rx, stop, S().clock, 1) != 1) {
        std::uint32_t q = 0, got = 0;
        if (ft.GetQueueStatus(h, &q) != d::FT_OK || q == 0) continue;
        ft.Read(h, buf, std::min<std::uint32_t>(q, sizeof buf), &got);
        bytes = bytes + got;
      }
    });
    const int tid = NewTask(before);
    const double cpu0 = ThreadCpuMs(tid);
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    const double cpu = ThreadCpuMs(tid) - cpu0;
    stop.Set();
    reader.join();
    ft.Close(h);
    g_bare_cpu_ms_per_s = cpu / kSeconds;
    state.counters["bytes_per_s"] = bytes / kSeconds;
    state.counters["cpu_ms_per_s"] = g_bare_cpu_ms_per_s;
  }
}
BENCHMARK(BM_BareReader)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library as a measurement program drives it: drained every 20 ms.
void BM_ReceiveAtLineRate(benchmark::State& state) {
  for (auto _ : state) {
    LoadLineRate(true);
    Device dev(S().ctx);
    const auto before = Tasks();
    if (!dev.Open()) {
      state.SkipWithError("open failed");
      return;
    }
    const int tid = NewTask(before);
    std::vector<std::uint8_t> buf(ox::library::kQueueRecords * ox::library::kMeasSize);
    const double cpu0 = ThreadCpuMs(tid);
    const auto start = std::chrono::steady_clock::now();
    double records = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(kSeconds)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      records += dev.GetData(buf.data(), false);
    }
    const double cpu = ThreadCpuMs(tid) - cpu0;
    dev.Close();
    records += dev.GetData(buf.data(), false);
    const Frames f = ReadTrace();
    const double sent = double(f.end_ms.size());
    const double frame_bytes = sent > 0 ? f.bytes / sent : 1;
    const double seconds = sent > 0 ? (f.end_ms.back() - f.end_ms.front()) / 1000 : kSeconds;
    state.counters["records_per_s"] = records / seconds;
    state.counters["line_max_per_s"] = kBytesPerSecond / frame_bytes;
    state.counters["kept_of_sent"] = sent > 0 ? records / sent : 0;
    state.counters["rate_vs_line_max"] = (records / seconds) / (kBytesPerSecond / frame_bytes);
    state.counters["cpu_pct_core"] = cpu / kSeconds / 10;  // ms per s -> % of one core
    state.counters["cpu_vs_bare"] = g_bare_cpu_ms_per_s > 0 ? cpu / kSeconds / g_bare_cpu_ms_per_s : 0;
    g_summary.push_back({"records kept / records the unit sent", state.counters["kept_of_sent"]});
    g_summary.push_back({"records per second / line-rate maximum", state.counters["rate_vs_line_max"]});
    g_summary.push_back({"receive thread CPU, % of one core (goal < 2)", state.counters["cpu_pct_core"]});
    g_summary.push_back({"receive thread CPU / bare reader's", state.counters["cpu_vs_bare"]});
  }
}
BENCHMARK(BM_ReceiveAtLineRate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A drain that looks every 50 us, so the figure is the receive path's delay, not the drain's.
void BM_FrameToDrain(benchmark::State& state) {
  for (auto _ : state) {
    const double origin = LoadLineRate(true);
    Device dev(S().ctx);
    if (!dev.Open()) {
      state.SkipWithError("open failed");
      return;
    }
    std::vector<std::uint8_t> buf(ox::library::kQueueRecords * ox::library::kMeasSize);
    std::vector<double> seen_ms;  // trace time at which each record became visible
    std::vector<std::string> seen;
    const double end = S().ctx.NowMs() + kSeconds * 1000;
    while (S().ctx.NowMs() < end) {
      const int n = dev.GetData(buf.data(), false);
      const double now = S().ctx.NowMs() - origin;
      for (int i = 0; i < n; ++i) {
        seen_ms.push_back(now);
        seen.emplace_back(reinterpret_cast<const char*>(buf.data()) + i * ox::library::kMeasSize,
                          ox::library::kMeasSize);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    dev.Close();
    const Frames f = ReadTrace();
    // Records keep frame order; each is matched to the next frame with the same bytes.
    std::vector<double> delays;
    std::size_t j = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      std::size_t k = j;
      while (k < f.payload.size() && f.payload[k] != seen[i]) ++k;
      if (k == f.payload.size()) continue;
      delays.push_back(seen_ms[i] - f.end_ms[k]);
      j = k + 1;
    }
    const std::size_t n = delays.size();
    const double median = Percentile(delays, 0.5), p99 = Percentile(delays, 0.99);
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    state.counters["median_vs_goal"] = median / kDelayGoalMs;
    state.counters["records"] = double(n);
    g_summary.push_back({"frame-to-drain median, ms (goal < 2)", median});
    g_summary.push_back({"frame-to-drain 99th percentile, ms", p99});
    g_summary.push_back({"frame-to-drain median / goal", median / kDelayGoalMs});
  }
}
BENCHMARK(BM_FrameToDrain)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n");
  for (const auto& [label, value] : g_summary) std::printf("%-52s %10.3f\n", label.c_str(), value);
  std::filesystem::remove(TracePath());
  return 0;
}
