// The real USB path on FT232R bridges emulated under umockdev (tools/usb-bridge), wired to the
// simulated bus; runs under umockdev's preload (tools/bench sets LD_PRELOAD). Three figures:
//  - records the library delivers through its C API while the unit streams back to back at
//    250000 baud, against the measurement frames that crossed the emulated wire before the last
//    drain (60 s; --seconds N for a shorter run);
//  - CPU time of an idle open bridge per second of wall time: the backend's reader thread
//    alone, and the whole process with the emulated bridge answering it;
//  - the time to open the unit through libftdi, set the unit's line and have its version.
// A plain program: each figure is one long run, not a repeated micro-benchmark.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/goals.h"
#include "ordavex.h"
#include "platform/clock.h"
#include "platform/d2xx.h"
#include "platform/ftdi/ftdi_backend.h"
#include "protocol/frame.h"
#include "sim/bus.h"
#include "sim/scenario.h"
#include "tools/usb-bridge/emulated_bus.h"

namespace {

namespace d = ox::d2xx;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The simulated bus of one scenario, its emulated bridges, and a libftdi backend on them.
struct Rig {
  explicit Rig(const std::string& scenario, const std::string& trace = {}) {
    ox::sim::Scenario s;
    std::string error;
    if (!ox::sim::ParseScenario(scenario, &s, &error)) Fail("scenario: " + error);
    origin = clock.NowMs();
    bus = std::make_unique<ox::sim::Bus>(clock, s, trace);
    usb = ox::usbemu::EmulatedBus::Start(*bus, clock, &error);
    if (!usb) Fail(error);
    ftdi = d::ftdi::MakeFtdiBackend(&d::ftdi::MakeLibFtdi, clock);
  }
  ~Rig() {
    ftdi.reset();
    usb.reset();
    bus.reset();
  }
  [[noreturn]] static void Fail(const std::string& why) {
    std::fprintf(stderr, "bench_usb: %s\n", why.c_str());
    std::exit(1);
  }

  ox::RealClock clock;
  double origin = 0;
  std::unique_ptr<ox::sim::Bus> bus;
  std::unique_ptr<ox::usbemu::EmulatedBus> usb;
  std::unique_ptr<d::Backend> ftdi;
};

double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}
std::set<int> Tasks() {
  std::set<int> t;
  for (auto& e : fs::directory_iterator("/proc/self/task")) t.insert(std::stoi(e.path().filename()));
  return t;
}
double TaskCpuMs(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e6;
}

struct Traced {
  double at_ms;
  std::string record;
};

// The measurement records that crossed the emulated wire, in order.
std::vector<Traced> FramesOnTheWire(const std::string& trace) {
  std::vector<Traced> frames;
  std::ifstream in(trace);
  std::string line;
  ox::protocol::FrameReceiver rx;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string time, serial, dir, hex;
    if (!(words >> time >> serial >> dir) || dir != "<") continue;
    while (words >> hex) {
      if (!rx.Feed(std::uint8_t(std::stoul(hex, nullptr, 16)))) continue;
      const ox::protocol::Frame f = rx.Current();
      if (f.command == 0x4D && f.length >= OX_MEAS_SIZE) {
        frames.push_back({std::stod(time), std::string(reinterpret_cast<const char*>(f.payload), OX_MEAS_SIZE)});
      }
    }
  }
  return frames;
}

void RecordsAtLineRate(double seconds) {
  char dir[] = "/tmp/bench_usb_XXXXXX";  // private folder: a fixed name could be planted
  if (!mkdtemp(dir)) Rig::Fail("mkdtemp failed");
  const std::string trace = std::string(dir) + "/trace";
  std::vector<std::string> records;
  double last_drain = 0;
  {
    Rig rig("[bus]\nline_timing = 1\n[device]\nframe_period_ms = 0\n", trace);
    setenv("ORDAVEX_BACKEND", "ftdi", 1);
    if (ox_Open() != 1) Rig::Fail("ox_Open failed on the emulated bridge");
    std::vector<std::uint8_t> buf(std::size_t(OX_QUEUE_RECORDS) * OX_MEAS_SIZE);
    for (const double end = rig.clock.NowMs() + seconds * 1e3; rig.clock.NowMs() < end;) {
      std::this_thread::sleep_for(20ms);
      last_drain = rig.clock.NowMs() - rig.origin;
      const int n = ox_GetData(buf.data());
      for (int i = 0; i < n; ++i) {
        records.emplace_back(reinterpret_cast<char*>(buf.data()) + i * OX_MEAS_SIZE, OX_MEAS_SIZE);
      }
    }
    ox_Close();
  }
  const std::vector<Traced> frames = FramesOnTheWire(trace);
  fs::remove_all(dir);
  // The records start with the first frame after the open's purge: where the first few match
  // in a row (readings repeat now and then). From there every frame is owed that reached the
  // host before the last drain, less a latency period and a USB transfer of it.
  const std::size_t run = std::min<std::size_t>(records.size(), 16);
  std::size_t first = 0;
  for (; first + run <= frames.size(); ++first) {
    std::size_t k = 0;
    while (k < run && frames[first + k].record == records[k]) ++k;
    if (k == run) break;
  }
  long owed = 0, delivered = 0;
  for (std::size_t i = first; run > 0 && i < frames.size() && frames[i].at_ms < last_drain - 50; ++i) {
    ++owed;
    const std::size_t r = i - first;
    if (r < records.size() && records[r] == frames[i].record) ++delivered;
  }
  char what[96], ours[32], peer[32];
  std::snprintf(what, sizeof what, "USB: records at line rate, %.0f s, delivered in order", seconds);
  std::snprintf(ours, sizeof ours, "%ld", delivered);
  std::snprintf(peer, sizeof peer, "%ld sent", owed);
  ox::bench::GoalRow(what, ours, peer, owed > 0 ? double(delivered) / double(owed) : 0, 1.0, true);
}

void IdleBridgeCpu() {
  Rig rig("[device]\nsilent = 1\n");
  const std::set<int> before = Tasks();
  d::FT_HANDLE h = nullptr;
  if (rig.ftdi->Open(0, &h) != d::FT_OK) Rig::Fail("open failed");
  rig.ftdi->SetBaudRate(h, 250000);
  rig.ftdi->SetLatencyTimer(h, 16);
  std::vector<int> reader;
  for (int t : Tasks()) {
    if (!before.count(t)) reader.push_back(t);
  }
  std::this_thread::sleep_for(500ms);  // settled
  const auto host = [&] {
    double ms = 0;
    for (int t : reader) ms += TaskCpuMs(t);
    return ms;
  };
  const double host0 = host(), all0 = ProcessCpuMs(), wall0 = rig.clock.NowMs();
  const auto c0 = rig.usb->Count();
  std::this_thread::sleep_for(10s);
  const auto c1 = rig.usb->Count();
  // One empty reap per transfer is libusb reaping until EAGAIN; more would be a client spinning.
  std::printf("idle: %.1f transfers/s, %.1f empty reaps/s\n", (c1.reaps - c0.reaps) / 10.0,
              (c1.empty_reaps - c0.empty_reaps) / 10.0);
  const double wall = rig.clock.NowMs() - wall0;
  const double host_ms = host() - host0, all_ms = ProcessCpuMs() - all0;
  rig.ftdi->Close(h);
  char ours[32];
  std::snprintf(ours, sizeof ours, "%.2f %%", 100 * host_ms / wall);
  ox::bench::GoalRow("USB: idle open bridge, reader thread CPU", ours, "goal 2 %", host_ms / wall / 0.02, 1.0);
  std::snprintf(ours, sizeof ours, "%.2f %%", 100 * all_ms / wall);
  ox::bench::GoalRow("USB: idle open bridge, with the emulated chip", ours, "goal 2 %", all_ms / wall / 0.02, 1.0);
}

void OpenAndVersion() {
  Rig rig("[device]\n");
  const std::vector<std::uint8_t> request = ox::protocol::EncodeFrame(0x48, {});
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    const double start = rig.clock.NowMs();
    d::FT_HANDLE h = nullptr;
    if (rig.ftdi->Open(0, &h) != d::FT_OK) Rig::Fail("open failed");
    rig.ftdi->SetBaudRate(h, 250000);
    rig.ftdi->SetDataCharacteristics(h, d::FT_BITS_8, d::FT_STOP_BITS_1, d::FT_PARITY_NONE);
    rig.ftdi->SetFlowControl(h, d::FT_FLOW_NONE, 0, 0);
    rig.ftdi->SetLatencyTimer(h, 2);
    rig.ftdi->SetTimeouts(h, 50, 100);
    rig.ftdi->Purge(h, d::FT_PURGE_RX | d::FT_PURGE_TX);
    std::uint32_t n = 0;
    rig.ftdi->Write(h, request.data(), std::uint32_t(request.size()), &n);
    std::string got;
    while (got.find("Ver.") == std::string::npos && rig.clock.NowMs() - start < 5000) {
      char buf[256];
      if (rig.ftdi->Read(h, buf, sizeof buf, &n) != d::FT_OK) break;
      got.append(buf, n);
    }
    const double took = rig.clock.NowMs() - start;
    rig.ftdi->Close(h);
    if (got.find("Ver.") == std::string::npos) Rig::Fail("no version reply");
    times.push_back(took);
  }
  constexpr double kGoalMs = 500;
  const double t = ox::bench::Median(times);
  ox::bench::GoalRow("USB: open the unit through libftdi, read its version", ox::bench::Ms(t), "goal 500 ms",
                     t / kGoalMs, 1.0);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_usb [--seconds N]   (line-rate run, default 60)\n");
      return 2;
    }
  }
  if (seconds <= 0) seconds = 60;
  OpenAndVersion();
  IdleBridgeCpu();
  RecordsAtLineRate(seconds);
  return 0;
}
