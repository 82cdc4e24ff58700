// The receive path at 250000 baud with measurement frames back to back (simulated unit,
// latency 0): records delivered against the frames the unit sent before the last drain, the
// receive thread's CPU time per second of traffic against a bare reader that waits as the library
// waits and only empties the bridge (side by side, on a second unit), and the delay from a frame's last byte to its record being
// visible to a drain. Medians over repetitions (--benchmark_repetitions).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <pthread.h>
#include <unistd.h>
#include <vector>

#include "bench/goals.h"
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

// Loads `units` line-rate units; returns the process-clock time of the bus's trace origin.
double LoadLineRate(bool trace, int units = 1) {
  std::filesystem::remove(TracePath());
  std::string text = "[bus]\nlatency_ms = 0\n";
  if (trace) text += "trace = " + TracePath() + "\n";
  for (int i = 0; i < units; ++i) text += "[device]\nkind = unit\nframe_period_ms = 0\n";
  const double before = S().ctx.NowMs();
  std::string error;
  if (!ox::sim::LoadScenarioText(S().bus, text, &error)) {
    std::fprintf(stderr, "scenario: %s\n", error.c_str());
    std::exit(1);
  }
  return (before + S().ctx.NowMs()) / 2;
}

// The thread of this process with the given name, or -1. Found by name: opening a bridge on the
// simulated bus may start the bus's own worker thread alongside the receive thread.
int TaskNamed(const std::string& name) {
  for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::ifstream(e.path() / "comm") >> comm;
    if (comm == name) return std::stoi(e.path().filename());
  }
  return -1;
}

// CPU time of one thread of this process, in ms (scheduler statistics, nanosecond resolution).
double ThreadCpuMs(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e6;
}

// Waits (bounded) for the named thread to appear.
int WaitTask(const std::string& name) {
  for (int i = 0; i < 1000; ++i) {
    if (int t = TaskNamed(name); t >= 0) return t;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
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

// Figures of every repetition, summarised (medians) after the runs.
std::vector<double> g_bare_cpu, g_ours_cpu, g_cpu_ratio, g_delivered, g_rate, g_delay_median, g_delay_p99;

// Baseline: the least a receive thread can do, waiting as the library waits and reading the
// bridge empty without decoding anything. Runs on unit `index` in a thread named "bare-reader".
class BareReader {
 public:
  explicit BareReader(int index) {
    const d::Bridge& ft = S().ctx.bridge;
    if (ft.Open(index, &h_) != d::FT_OK) return;
    ft.SetBaudRate(h_, 250000);
    ft.SetDataCharacteristics(h_, d::FT_BITS_8, d::FT_STOP_BITS_1, d::FT_PARITY_NONE);
    ft.SetEventNotification(h_, d::FT_EVENT_RXCHAR, &rx_);
    thread_ = std::thread([this, &ft] {
      pthread_setname_np(pthread_self(), "bare-reader");
      std::uint8_t buf[1024];
      while (ox::Event::WaitAny(rx_, stop_, S().clock, 1) != 1) {
        std::uint32_t q = 0, got = 0;
        if (ft.GetQueueStatus(h_, &q) != d::FT_OK || q == 0) continue;
        ft.Read(h_, buf, std::min<std::uint32_t>(q, sizeof buf), &got);
      }
    });
  }
  ~BareReader() {
    stop_.Set();
    if (thread_.joinable()) thread_.join();
    if (h_) S().ctx.bridge.Close(h_);
  }
  bool Running() const { return thread_.joinable(); }

 private:
  d::FT_HANDLE h_ = nullptr;
  ox::Event rx_, stop_;
  std::thread thread_;
};

// Drains `dev` every 20 ms, as a measurement program does, for kSeconds; returns the records.
std::vector<std::string> DrainFor(Device& dev, double* last_drain = nullptr, double origin = 0) {
  std::vector<std::uint8_t> buf(ox::library::kQueueRecords * ox::library::kMeasSize);
  std::vector<std::string> records;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(kSeconds)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (last_drain) *last_drain = S().ctx.NowMs() - origin;
    const int n = dev.GetData(buf.data(), false);
    for (int i = 0; i < n; ++i)
      records.emplace_back(reinterpret_cast<const char*>(buf.data()) + i * ox::library::kMeasSize,
                           ox::library::kMeasSize);
  }
  return records;
}

// The receive thread and the bare reader side by side, each on its own unit at line rate, over the
// same seconds: whatever else loads the machine loads both alike.
void BM_ReceiveCpuVsBare(benchmark::State& state) {
  for (auto _ : state) {
    LoadLineRate(false, 2);
    BareReader bare(1);
    Device dev(S().ctx);
    if (!bare.Running() || !dev.Open()) {
      state.SkipWithError("open failed");
      return;
    }
    const int ours_tid = WaitTask("ox-receive"), bare_tid = WaitTask("bare-reader");
    const double ours0 = ThreadCpuMs(ours_tid), bare0 = ThreadCpuMs(bare_tid);
    DrainFor(dev);
    const double ours = (ThreadCpuMs(ours_tid) - ours0) / kSeconds, bare_ms = (ThreadCpuMs(bare_tid) - bare0) / kSeconds;
    dev.Close();
    g_ours_cpu.push_back(ours);
    g_bare_cpu.push_back(bare_ms);
    if (bare_ms > 0) g_cpu_ratio.push_back(ours / bare_ms);
    state.counters["ours_cpu_ms_per_s"] = ours;
    state.counters["bare_cpu_ms_per_s"] = bare_ms;
    state.counters["ratio"] = bare_ms > 0 ? ours / bare_ms : 0;
  }
}
BENCHMARK(BM_ReceiveCpuVsBare)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Records are matched to the unit's frames by their bytes, in order; returns for each frame whether
// a record carried it.
std::vector<bool> Delivered(const Frames& f, const std::vector<std::string>& records) {
  std::vector<bool> got(f.payload.size(), false);
  std::size_t j = 0;
  for (const std::string& r : records) {
    std::size_t k = j;
    while (k < f.payload.size() && f.payload[k] != r) ++k;
    if (k == f.payload.size()) continue;
    got[k] = true;
    j = k + 1;
  }
  return got;
}


// The library as a measurement program drives it: drained every 20 ms.
void BM_ReceiveAtLineRate(benchmark::State& state) {
  for (auto _ : state) {
    const double origin = LoadLineRate(true);
    Device dev(S().ctx);
    if (!dev.Open()) {
      state.SkipWithError("open failed");
      return;
    }
    double last_drain = 0;  // trace time
    const std::vector<std::string> records = DrainFor(dev, &last_drain, origin);
    dev.Close();
    const Frames f = ReadTrace();
    // The frames sent before the last drain: each was delivered, or lost (a gap before a delivered
    // one), or still on its way (the unit's last frames, which the receive thread had not yet
    // handed on; on a busy machine the thread can wait for the processor for some ms).
    const std::vector<bool> got = Delivered(f, records);
    std::size_t before = 0;
    while (before < f.end_ms.size() && f.end_ms[before] <= last_drain) ++before;
    std::size_t last = 0, delivered = 0;  // one past the last delivered frame
    for (std::size_t k = 0; k < before; ++k)
      if (got[k]) ++delivered, last = k + 1;
    const double lost = double(last - delivered), in_flight = double(before - last);
    const double in_flight_ms = before > last ? last_drain - f.end_ms[last] : 0;
    const double sent = double(f.end_ms.size());
    const double frame_bytes = sent > 0 ? f.bytes / sent : 1;
    const double seconds = sent > 1 ? (f.end_ms.back() - f.end_ms.front()) / 1000 : kSeconds;
    const double line_max = kBytesPerSecond / frame_bytes;
    state.counters["records_per_s"] = double(records.size()) / seconds;
    state.counters["line_max_per_s"] = line_max;
    state.counters["lost"] = lost;
    state.counters["in_flight"] = in_flight;
    state.counters["in_flight_ms"] = in_flight_ms;
    g_delivered.push_back(last > 0 ? double(delivered) / double(last) : 0);
    g_rate.push_back(sent > 0 ? sent / seconds / line_max : 0);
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
    g_delay_median.push_back(median);
    g_delay_p99.push_back(p99);
  }
}
BENCHMARK(BM_FrameToDrain)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using ox::bench::Median;
  const double bare = Median(g_bare_cpu), ours = Median(g_ours_cpu), ratio = Median(g_cpu_ratio);
  const double delay = Median(g_delay_median);
  std::printf("\nmedians over %zu repetitions\n", g_ours_cpu.size());
  std::printf("%-56s %10.3f\n", "unit's frames per second / line-rate maximum", Median(g_rate));
  std::printf("%-56s %10.3f\n", "records delivered / frames sent before the last drain", Median(g_delivered));
  std::printf("%-56s\n", "  (frames still on their way at the last drain left out)");
  std::printf("%-56s %10.3f\n", "receive thread CPU, % of one core", ours / 10);
  std::printf("%-56s %10.3f\n", "bare 1 ms wait-and-read loop CPU, % of one core", bare / 10);
  std::printf("%-56s %10.3f\n", "receive thread CPU / bare loop's, same seconds", ratio);
  std::printf("%-56s %10.3f\n", "frame-to-drain median, ms", delay);
  std::printf("%-56s %10.3f\n", "frame-to-drain 99th percentile, ms", Median(g_delay_p99));
  char o[48], p[48], d[48];
  std::snprintf(o, sizeof o, "%.2f %% of a core", ours / 10);
  std::snprintf(p, sizeof p, "bare 1 ms wait-and-read %.2f %%", bare / 10);
  ox::bench::GoalRow("Receive thread CPU at line rate", o, p, ratio, 1.2);
  std::snprintf(o, sizeof o, "%.2f %% delivered", 100 * Median(g_delivered));
  ox::bench::GoalRow("Records sent before the last drain", o, "all sent", Median(g_delivered), 1.0, true);
  std::snprintf(d, sizeof d, "%.2f ms", delay);
  ox::bench::GoalRow("Frame to drain, median delay", d, "goal 2 ms", delay > 0 ? delay / kDelayGoalMs : 0, 1.0);
  std::filesystem::remove(TracePath());
  return 0;
}
