// Records delivered at line rate: the simulated unit streams measurement frames back to back at
// 250000 baud (check bytes raw, as the unit sends them) and FrameReceiver is fed as the library's
// receive thread feeds it: every millisecond, whatever the bridge holds, in reads of at most
// kReadChunk bytes, each frame dispatched by the library's rule (code 0x4D, at least a record's
// length). The figure is the records delivered, byte for byte, over the frames the stream holds,
// counted by a plain splitter that knows the stream is nothing but whole measurement frames.
// The bus runs on a clock stepped by hand, so the run is exact and takes seconds, not minutes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bench/goals.h"
#include "library/device.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/d2xx.h"
#include "protocol/commands.h"
#include "protocol/frame.h"
#include "sim/bus.h"
#include "sim/sim.h"
#include "tests/support/manual_clock.h"

namespace {

namespace d = ox::d2xx;
namespace p = ox::protocol;

constexpr std::size_t kFrames = 100000;  // at least this many frames in the stream

using Record = std::string;

// The stream's frames by its known shape: C0 4D 26, 38 escaped record bytes, one raw check
// byte, and again. Bytes before the first such start (a frame cut by the open) and a last frame
// not yet whole are left out.
std::vector<Record> SplitStream(const std::vector<std::uint8_t>& s) {
  std::vector<Record> out;
  std::size_t i = 0;
  while (i + 2 < s.size() && !(s[i] == 0xC0 && s[i + 1] == p::cmd::kMeasurement && s[i + 2] == ox::library::kMeasSize)) ++i;
  while (i + 3 <= s.size()) {
    if (s[i] != 0xC0 || s[i + 1] != p::cmd::kMeasurement || s[i + 2] != ox::library::kMeasSize) {
      std::fprintf(stderr, "stream is not whole measurement frames at byte %zu\n", i);
      std::exit(1);
    }
    std::size_t j = i + 3;
    Record r;
    while (r.size() < ox::library::kMeasSize && j < s.size()) {
      if (s[j] == 0xDB) {
        if (j + 1 >= s.size()) break;
        r.push_back(char(s[j + 1] == 0xDD ? 0xDB : 0xC0));
        j += 2;
      } else {
        r.push_back(char(s[j++]));
      }
    }
    if (r.size() < ox::library::kMeasSize || j >= s.size()) break;  // not whole yet
    out.push_back(std::move(r));
    i = j + 1;  // past the raw check byte
  }
  return out;
}

}  // namespace

int main() {
  // Time passes only when the bench steps it (or a bounded wait lets it pass at once).
  ox::test::ManualClock clock;
  ox::sim::Bus bus{clock};
  std::string error;
  if (!ox::sim::LoadScenarioText(bus, "[bus]\nlatency_ms = 0\n[device]\nframe_period_ms = 0\n", &error)) {
    std::fprintf(stderr, "scenario: %s\n", error.c_str());
    return 1;
  }
  const d::Bridge ft(&bus);
  d::FT_HANDLE h = nullptr;
  if (ft.Open(0, &h) != d::FT_OK || ft.SetBaudRate(h, 250000) != d::FT_OK ||
      ft.SetDataCharacteristics(h, d::FT_BITS_8, d::FT_STOP_BITS_1, d::FT_PARITY_NONE) != d::FT_OK) {
    std::fprintf(stderr, "open failed\n");
    return 1;
  }
  ft.Purge(h, d::FT_PURGE_RX);

  std::vector<std::uint8_t> stream;
  stream.reserve(kFrames * 48);
  std::vector<Record> records;
  records.reserve(kFrames + 1000);
  p::FrameReceiver rx;
  std::uint8_t buffer[ox::library::kReadChunk];
  // Somewhat more bytes than kFrames frames need (about 44 wire bytes each).
  const std::size_t want_bytes = kFrames * 46;
  while (stream.size() < want_bytes) {
    clock.Advance(1);
    for (;;) {
      std::uint32_t queued = 0, got = 0;
      if (ft.GetQueueStatus(h, &queued) != d::FT_OK || queued == 0) break;
      const auto ask = std::uint32_t(std::min<std::size_t>(queued, sizeof buffer));
      if (ft.Read(h, buffer, ask, &got) != d::FT_OK || got == 0) break;
      stream.insert(stream.end(), buffer, buffer + got);
      rx.Feed(buffer, got, [&](const p::Frame& f) {
        if (f.command == p::cmd::kMeasurement && f.length >= ox::library::kMeasSize)
          records.emplace_back(reinterpret_cast<const char*>(f.payload), ox::library::kMeasSize);
      });
    }
  }
  ft.Close(h);

  const std::vector<Record> sent = SplitStream(stream);
  // Records in order: each matched to the next frame that carries the same bytes.
  std::size_t delivered = 0, j = 0;
  for (const Record& r : records) {
    std::size_t k = j;
    while (k < sent.size() && sent[k] != r) ++k;
    if (k == sent.size()) continue;
    ++delivered;
    j = k + 1;
  }
  std::size_t c0 = 0, db = 0;  // frames whose raw check byte is one of the two
  for (std::size_t i = 1; i < stream.size(); ++i) {
    if (stream[i] == 0xC0 && (i + 1 >= stream.size() || stream[i + 1] == 0xC0)) ++c0;
    if (stream[i] == 0xDB && i + 1 < stream.size() && stream[i + 1] == 0xC0) ++db;
  }
  if (sent.size() < kFrames) {
    std::fprintf(stderr, "only %zu frames in the stream\n", sent.size());
    return 1;
  }
  const double ratio = double(delivered) / double(sent.size());
  std::printf("%zu measurement frames in %.1f s of bus time (%zu wire bytes), %zu with check byte C0, %zu with DB\n",
              sent.size(), clock.NowMs() / 1000, stream.size(), c0, db);
  std::printf("%-56s %zu\n", "records delivered", delivered);
  std::printf("%-56s %10.5f\n", "records delivered / frames sent", ratio);
  char ours[64], peer[64];
  std::snprintf(ours, sizeof ours, "%.3f %% delivered", 100 * ratio);
  std::snprintf(peer, sizeof peer, "%zu frames sent", sent.size());
  ox::bench::GoalRow("Records over 100,000 frames at line rate", ours, peer, ratio, 1.0, true);
  return 0;
}
