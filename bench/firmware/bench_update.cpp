// A full update of the 63,488-byte application area on the simulated unit with line timing on
// (every byte paced at 250000 baud 8N2, replies after the 2 ms latency timer), on the real clock.
// Prints the time of erase + programming + restart as a ratio to the line's floor: 248 fills of
// 259 bytes plus one reply per page at the latency timer, 3.32 s. Goal: 1.3 or less.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "firmware/core/bootclient.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "protocol/link.h"
#include "sim/bus.h"
#include "sim/sim.h"

namespace {

constexpr double kPages = 248, kFillBytes = 259, kBitsPerByte = 11, kBaud = 250000, kLatencyMs = 2;
constexpr double kFloorMs = kPages * (kFillBytes * kBitsPerByte * 1000 / kBaud + kLatencyMs);
constexpr double kGoal = 1.3;

// Every byte of the application area, in records of 16 bytes.
std::string FullImage() {
  std::string text;
  char line[64];
  for (unsigned a = 0; a < 0xF800; a += 16) {
    unsigned sum = 16 + (a >> 8) + (a & 0xFF);
    int n = std::snprintf(line, sizeof line, ":10%04X00", a);
    for (unsigned k = 0; k < 16; ++k) {
      const unsigned b = (a * 31 + k * 7 + 3) & 0xFF;
      sum += b;
      n += std::snprintf(line + n, sizeof line - std::size_t(n), "%02X", b);
    }
    std::snprintf(line + n, sizeof line - std::size_t(n), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += line;
  }
  return text + ":00000001FF\r\n";
}

void BM_FullUpdate(benchmark::State& state) {
  ox::RealClock clock;
  ox::sim::Bus bus(clock);
  std::string error;
  if (!ox::sim::LoadScenarioText(bus, "[bus]\nline_timing = 1\n[device]\n", &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  ox::Context ctx{&clock, ox::d2xx::Bridge(&bus), {}};
  ox::protocol::UnitLink link(ctx);
  const std::string image = FullImage();
  double update_ms = 0, capture_ms = 0;
  for (auto _ : state) {
    const double t0 = clock.NowMs();
    (void)link.GetFTDevice();
    ox::protocol::PortByteChannel channel(link.port());
    ox::firmware::BootClient client(ctx, channel, link.boot().init);
    if (!link.IsOpen() || !client.CaptureBootloader() || !client.PrepareImage(image, ox::firmware::HexSource::File, &error)) {
      state.SkipWithError("capture or image failed");
      return;
    }
    const double t1 = clock.NowMs();
    const auto none = [](int) {};
    if (!client.EraseFlash(none) || !client.ProgramFlash(none, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    client.RebootUnit();
    const double t2 = clock.NowMs();
    link.CloseUnitLink();
    capture_ms = t1 - t0;
    update_ms = t2 - t1;
    state.SetIterationTime(update_ms / 1000);
    clock.SleepMs(300);  // the unit starts its application before the next capture
  }
  state.counters["update_ms"] = update_ms;
  state.counters["capture_ms"] = capture_ms;
  state.counters["ratio_to_floor"] = update_ms / kFloorMs;
  std::printf("full update: %.0f ms, floor %.0f ms, ratio %.3f (goal <= %.1f); capture %.0f ms\n", update_ms,
              kFloorMs, update_ms / kFloorMs, kGoal, capture_ms);
}
BENCHMARK(BM_FullUpdate)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
