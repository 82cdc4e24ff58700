// Encoding and decoding a realistic stream (the unit's measurement frames, escapes included)
// against memcpy of the same bytes in the same run. Prints each codec's rate as a fraction of
// memcpy's (higher is better; the decoder's goal is at least 0.25).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/goals.h"
#include "protocol/frame.h"
#include "protocol/records.h"

namespace p = ox::protocol;

namespace {

constexpr int kFrames = 1000;

// Bodies of measurement records with the readings a unit sends: negative voltages and the like
// put 0xC0 bytes (and now and then 0xDB) into the payload.
const std::vector<std::vector<std::uint8_t>>& Bodies() {
  static const auto bodies = [] {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0, 1);
    std::vector<std::vector<std::uint8_t>> out;
    for (int i = 0; i < kFrames; ++i) {
      p::TMeasData m;
      m.I1 = 1e-4f + 1e-7f * noise(rng);
      m.U1 = -2.0f;  // exactly C0 in its top byte
      m.I2 = -3e-5f + 1e-7f * noise(rng);
      m.U2 = 5.0f + 1e-3f * noise(rng);
      m.P = 1000 + noise(rng);
      m.T = 204.3f + 0.01f * noise(rng);
      m.R = float(20000 + int(noise(rng)));
      m.BATP = std::uint16_t(2870 + int(noise(rng)));
      m.BATN = std::uint16_t(2815 + int(noise(rng)));
      m.HEATER = 2 + 1e-3f * noise(rng);
      m.STATUS = 0x80;
      std::vector<std::uint8_t> b(p::TMeasData::kSize);
      p::EncodeMeas(m, b.data());
      out.push_back(std::move(b));
    }
    return out;
  }();
  return bodies;
}

const std::vector<std::uint8_t>& Wire() {
  static const auto wire = [] {
    std::vector<std::uint8_t> w;
    for (const auto& b : Bodies()) {
      const auto f = p::EncodeFrame(0x4D, b);
      w.insert(w.end(), f.begin(), f.end());
    }
    return w;
  }();
  return wire;
}

void BM_Memcpy(benchmark::State& st) {
  const auto& wire = Wire();
  std::vector<std::uint8_t> out(wire.size());
  for (auto _ : st) {
    std::memcpy(out.data(), wire.data(), wire.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(wire.size()));
}

void BM_Decode(benchmark::State& st) {
  const auto& wire = Wire();
  p::FrameReceiver rx;
  std::size_t frames = 0;
  for (auto _ : st) {
    rx.Feed(wire.data(), wire.size(), [&](const p::Frame& f) { frames += f.length; });
    benchmark::DoNotOptimize(frames);
  }
  st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(wire.size()));
}

// The same stream one byte at a time (what a receiver without the block path does).
void BM_DecodeBytewise(benchmark::State& st) {
  const auto& wire = Wire();
  p::FrameReceiver rx;
  std::size_t frames = 0;
  for (auto _ : st) {
    for (std::uint8_t b : wire) {
      if (rx.Feed(b)) frames += rx.Current().length;
    }
    benchmark::DoNotOptimize(frames);
  }
  st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(wire.size()));
}

void BM_Encode(benchmark::State& st) {
  const auto& bodies = Bodies();
  std::vector<std::uint8_t> out(Wire().size() + p::kMaxWireFrame);
  for (auto _ : st) {
    std::size_t n = 0;
    for (const auto& b : bodies) n += p::EncodeFrame(0x4D, b.data(), std::uint8_t(b.size()), out.data() + n);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(Wire().size()));
}

// Keeps each benchmark's time per iteration; every benchmark handles the same stream.
class Times : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // CPU time: steadier than wall time on a busy machine; the median over repetitions.
      if (r.run_type == Run::RT_Iteration) time_[r.run_name.function_name].push_back(r.GetAdjustedCPUTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRate(const char* label, const std::string& name) const {
    const double a = Time(name), base = Time("BM_Memcpy");
    if (a <= 0 || base <= 0) {
      std::printf("%-40s n/a\n", label);
      return;
    }
    std::printf("%-40s %8.3f\n", label, base / a);
  }
  // Time per pass over the stream, in ns (0 when missing).
  double Time(const std::string& name) const {
    auto a = time_.find(name);
    return a == time_.end() ? 0 : ox::bench::Median(a->second);
  }

 private:
  std::map<std::string, std::vector<double>> time_;
};

}  // namespace

BENCHMARK(BM_Memcpy)->MinTime(0.2);
BENCHMARK(BM_Decode)->MinTime(0.2);
BENCHMARK(BM_DecodeBytewise)->MinTime(0.2);
BENCHMARK(BM_Encode)->MinTime(0.2);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Times times;
  benchmark::RunSpecifiedBenchmarks(&times);
  std::printf("\n%zu measurement frames, %zu wire bytes; rate as a fraction of memcpy's\n", Bodies().size(),
              Wire().size());
  times.PrintRate("decode (FrameReceiver::Feed), goal 0.25", "BM_Decode");
  times.PrintRate("decode one byte at a time", "BM_DecodeBytewise");
  times.PrintRate("encode (EncodeFrame)", "BM_Encode");
  // The rate as a fraction of memcpy's: memcpy's time over the decoder's.
  const double dec = times.Time("BM_Decode"), mem = times.Time("BM_Memcpy");
  const double mb = double(Wire().size()) / 1e6;
  char ours[48], peer[48];
  std::snprintf(ours, sizeof ours, "%.0f MB/s", dec > 0 ? mb / (dec * 1e-9) : 0);
  std::snprintf(peer, sizeof peer, "memcpy %.0f MB/s", mem > 0 ? mb / (mem * 1e-9) : 0);
  ox::bench::GoalRow("Frame decoding rate", ours, peer, dec > 0 ? mem / dec : 0, 0.25, true);
  return 0;
}
